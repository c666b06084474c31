#pragma once

// The optional input image of the benchmarks that compare with a peer codec: the first three
// bands of any image GDAL reads, as 8-bit planes.

#include <gdal.h>

#include <cstdint>
#include <vector>

inline bool loadRgb8WithGdal(const char* path, uint32_t& width, uint32_t& height,
                             std::vector<uint8_t> (&planes)[3]) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path, GA_ReadOnly);
    if (ds == nullptr) return false;
    bool ok = GDALGetRasterCount(ds) >= 3;
    if (ok) {
        width = uint32_t(GDALGetRasterXSize(ds));
        height = uint32_t(GDALGetRasterYSize(ds));
    }
    for (int b = 0; b < 3 && ok; ++b) {
        planes[b].resize(size_t(width) * height);
        ok = GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, int(width), int(height),
                          planes[b].data(), int(width), int(height), GDT_Byte, 0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}
