/*
 * Holds six georeferencing doubles and moves them between numbers, a world file and a 48-byte
 * payload behind the chunk header. Each value is serialized as eight bytes, lowest first, whatever
 * the machine's own byte order. m_valid turns true when all six values have been supplied, whether
 * by arguments, by a world file or by SerialIn.
 */
#include "GeoMDChunk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quenlo {
namespace {

// Walks from p[7] down to p[0], so p[0] ends as the lowest byte: 00 00 00 00 00 00 F0 3F gives
// 1.0. memcpy moves the bits without breaking the aliasing rules.
double readDouble(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void writeDouble(unsigned char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

constexpr unsigned kGeoPayload = 48;

}  // namespace

const unsigned char GeoMDChunk::OMX_UUID[16] = {0x96, 0xa9, 0xf1, 0xf1, 0xdc, 0x98, 0x40, 0x2d,
                                                0xa7, 0xae, 0xd6, 0x8e, 0x34, 0x45, 0x18, 0x09};
const unsigned char GeoMDChunk::GeoTIFF_UUID[16] = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                                    0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

GeoMDChunk::GeoMDChunk(int type) : MDChunk(type, 1, false) {}

// The arguments start with the position, but m_values starts with the resolutions and rotations,
// so the list reorders them.
GeoMDChunk::GeoMDChunk(int type, double x, double y, double xRes, double yRes, double xRot,
                       double yRot)
    : MDChunk(type, 1, false), m_values{xRes, xRot, yRot, yRes, x, y}, m_valid(true) {}

// No dot, a dot only at the start, or nothing after the last dot gives an empty string. Three
// suffix characters at most are looked at: "a.jp2" gives "a.j2w" and "a.tiff" gives "a.tfw".
std::string GeoMDChunk::worldFilePathOf(const std::string& imagePath) {
    const size_t dot = imagePath.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    const std::string suffix = imagePath.substr(dot + 1, 3);
    if (suffix.empty()) return std::string();
    // A short suffix takes its first and last characters, as the image's world file does.
    std::string built = imagePath.substr(0, dot + 1);
    built += suffix.front();
    built += suffix.back();
    built += 'w';
    return built;
}

GeoMDChunk::GeoMDChunk(int type, const char* imagePath, const char* worldFilePath,
                       std::string& errors)
    : MDChunk(type, 1, false) {
    std::string path;
    std::FILE* file = nullptr;
    if (worldFilePath != nullptr && *worldFilePath != 0) {
        path = worldFilePath;
        file = std::fopen(worldFilePath, "rt");
        if (file == nullptr) {
            errors += "GeoMDChunk: unable to open world file " + path + ".\n\n";
            return;
        }
    } else {
        if (imagePath == nullptr || *imagePath == 0) return;
        path = worldFilePathOf(imagePath);
        if (!path.empty()) file = std::fopen(path.c_str(), "rt");
        if (file == nullptr) {
            errors += "GeoMDChunk: unable to find the constructed world file " + path + ".\n\n";
            return;
        }
    }
    int read = 0;
    // The width of 255 leaves room in token for the terminating zero.
    char token[256];
    while (read < 6 && std::fscanf(file, "%255s", token) == 1) m_values[read++] = std::atof(token);
    std::fclose(file);
    if (read == 6) {
        m_valid = true;
    } else {
        errors += "GeoMDChunk: error attempting to read georeferencing from " + path + ".\n\n";
    }
}

// Any length but the header plus 48 is refused before a member changes, so a rejected chunk leaves
// the object as it was.
bool GeoMDChunk::SerialIn(const unsigned char* chunk, unsigned int length) {
    if (length != kGeoPayload + kHeaderLength) return false;
    m_type = chunk[0];
    m_flag = char(chunk[1]);
    for (int i = 0; i < 6; ++i) m_values[i] = readDouble(chunk + kHeaderLength + 8 * i);
    m_valid = true;
    return true;
}

bool GeoMDChunk::SerialOut(unsigned char* chunk, unsigned int& length) {
    writeHeader(chunk, kGeoPayload);
    for (int i = 0; i < 6; ++i) writeDouble(chunk + kHeaderLength + 8 * i, m_values[i]);
    length = kGeoPayload + kHeaderLength;
    return true;
}

}  // namespace Quenlo
