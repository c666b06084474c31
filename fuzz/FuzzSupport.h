#pragma once

// Pieces shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzsupport {

// GDAL and PROJ find the data of the installed packages unless told otherwise.
inline void useInstalledGeoData() {
    setenv("GDAL_DATA", "/usr/share/gdal", 0);
    setenv("PROJ_DATA", "/usr/share/proj", 0);
    setenv("PROJ_LIB", "/usr/share/proj", 0);
}

// The input after its first byte (which picks what a target does), up to its first NUL, as a C
// string would end.
inline std::string textAfterFirstByte(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace fuzzsupport
