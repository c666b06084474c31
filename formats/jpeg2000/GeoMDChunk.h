#pragma once

#include <string>

#include "MDChunk.h"

namespace Quenlo {

// The georeferencing chunk: six doubles in world-file order (x resolution, x rotation,
// y rotation, y resolution, x, y of the upper-left pixel's centre).
class GeoMDChunk : public MDChunk {
public:
    static const unsigned char OMX_UUID[16];
    static const unsigned char GeoTIFF_UUID[16];

    explicit GeoMDChunk(int type);
    GeoMDChunk(int type, double x, double y, double xRes, double yRes, double xRot, double yRot);
    // From a world file: the one named, else the one beside the image; problems go to errors.
    GeoMDChunk(int type, const char* imagePath, const char* worldFilePath, std::string& errors);

    bool SerialIn(const unsigned char* chunk, unsigned int length) override;
    bool SerialOut(unsigned char* chunk, unsigned int& length) override;

    bool isValid() const { return m_valid; }
    // Stored value i (1 to 6).
    double value(int i) const { return m_values[i - 1]; }

    // The world file's path for an image: the suffix's first and last characters and "w".
    static std::string worldFilePathOf(const std::string& imagePath);

private:
    double m_values[6] = {0, 0, 0, 0, 0, 0};
    bool m_valid = false;
};

}  // namespace Quenlo
