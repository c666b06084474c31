#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;

// What the PNG reader learns from a file before and beside GDAL's PNG driver: a walk over the
// chunk headers that refuses lengths libpng would allocate on trust, and the IHDR and pHYs
// fields read with libpng (one call behind its own jump buffer).
struct PNGFileHeader {
    // Largest iCCP, zTXt or iTXt chunk, stored or inflated, that reaches libpng.
    static constexpr uint64_t kMaxTextBytes = uint64_t(64) << 20;

    uint32_t densityX = 0, densityY = 0;  // pixels per unit
    int densityUnit = 0;                  // 1 metre, 0 unknown
    bool hasDensity = false;
    int bitDepth = 0;
    bool interlaced = false;
    uint32_t width = 0, height = 0;
    // The filtered rows the image data must inflate to (without interlacing), and the bytes of
    // image data the file holds.
    uint64_t rawBytes = 0;
    uint64_t imageDataBytes = 0;

    // Deflate codes at best 258 bytes in two bits: no zlib stream inflates more than about
    // 1032 times its size.
    static constexpr uint64_t kDeflateBestRatio = 1032;
    // Whether the image data could inflate to the declared image, with much room to spare: a
    // file far short of it is cut or lies about its size, while one cut part way still opens
    // and fails at the rows that meet its end.
    bool canHoldImage() const {
        return rawBytes / kDeflateBestRatio <= 8 * imageDataBytes + 65536;
    }

    // QN_STS_CANNOT_OPEN_FILE (with the file) for a chunk other than image data longer than the
    // rest of the file, or an iCCP, zTXt or iTXt chunk whose stored or inflated size passes
    // kMaxTextBytes; success for anything else, a file that is no PNG included (GDAL refuses
    // that one).
    static QNStatus checkChunks(const QNFileSpec& file);
    // The header fields and the image data's size; false when libpng cannot read them.
    bool read(const QNFileSpec& file);
};

}  // namespace Quenlo
