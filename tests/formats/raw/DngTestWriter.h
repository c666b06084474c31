#pragma once

// A DNG file of a CFA image written through libtiff, for the camera-raw tests and benchmark.

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlo::test {

// An RGGB CFA image of 16-bit samples in one strip, with Make, Model, Orientation 6, a colour
// matrix and an as-shot neutral; false when the file cannot be written.
inline bool writeCfaDng(const std::string& path, uint32_t w, uint32_t h) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t repeat[2] = {2, 2};
    const uint8_t pattern[4] = {0, 1, 1, 2};
    const float matrix[9] = {1.0f, -0.3f, -0.1f, -0.2f, 1.1f, 0.1f, 0.0f, 0.2f, 0.7f};
    const float neutral[3] = {0.5f, 1.0f, 0.6f};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, 6);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Quenlo");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Quenlo Test Camera");
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    std::vector<uint16_t> row(w);
    bool written = true;
    for (uint32_t r = 0; r < h && written; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            row[c] = uint16_t((c * 977 + r * 1531 + (c ^ r) * 61) % 65536);
        }
        written = TIFFWriteScanline(tiff, row.data(), r, 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

}  // namespace Quenlo::test
