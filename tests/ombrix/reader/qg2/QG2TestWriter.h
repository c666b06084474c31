#pragma once

#include <cstdint>
#include <vector>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class Encryption;

// A test image: 1 (gray), 3 (RGB) or 4 (CMYK) planes of width * height values.
struct QG2TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<float>> planes;
};

struct QG2TestOptions {
    uint32_t levels = 2;
    int blockSize = 16;
    // Columns of several widths, each cut into rows of its own heights.
    bool irregular = false;
    int recordWidth = 8;
    int recordHeight = 8;
    float binWidth = 0.02f;
    bool dither = false;
    uint8_t ditherX = 5;
    uint8_t ditherY = 7;
    bool metadata = false;
    bool virtualSupport = false;
    QNIGeomRect<int, true> support{0, 0, 0, 0};
    uint32_t virtualLevel = 0;
    // Enciphers the code tables of the band data, as in a locked image.
    Encryption* cipher = nullptr;
    // Locks the image with this key: the metadata block gets the lock records (lock type,
    // stored key, signature) and the band data is enciphered with the content key.
    const char* lockKey = nullptr;
};

// A QG2 file made from a forward 9/7 analysis of the image, and what the analysis gave.
struct QG2TestFile {
    std::vector<uint8_t> bytes;
    // Per level 0..L, the stored planes' low-pass band (unnormalised analysis), per band.
    std::vector<std::vector<std::vector<double>>> lowPass;
    std::vector<uint32_t> lowPassWidth;
    std::vector<uint32_t> lowPassHeight;
    // Records written with coefficients, and records in all.
    uint64_t numRecords = 0;
};

QG2TestFile writeQG2(const QG2TestImage& image, const QG2TestOptions& options);

// A decoded rectangle, band-sequential, and the decoder's record counts.
struct QG2TestDecoded {
    QNStatus status = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<float>> planes;
    uint64_t starts = 0;
    uint64_t resumes = 0;
    uint32_t strips = 0;
};

QG2TestDecoded decodeQG2(const std::vector<uint8_t>& bytes, int level,
                         const QNIGeomRect<int, true>& rect, uint32_t stripHeight, bool cache,
                         QNIDataType type = QNIDataType::FLOAT32, bool dithered = false,
                         Encryption* cipher = nullptr);

// Forward YIQ of RGB and the stored form of CMYK (YIQ plus K), so the decoder's conversions
// give the pixels back.
void rgbToYIQ(double r, double g, double b, double& y, double& i, double& q);
void cmykToStored(double c, double m, double y, double k, double out[4]);

// The colour space of an image of 1, 3 or 4 bands.
QNIColorSpace qg2TestColorSpace(uint32_t bands);

// Test images: smooth gradients with some texture, values in [0, 255].
QG2TestImage makeTestImage(uint32_t width, uint32_t height, uint32_t bands, uint32_t seed = 1);

}  // namespace Quenlo
