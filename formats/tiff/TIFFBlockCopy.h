#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNStatus.h"

// The TIFF reader's block helpers: which blocks a scene meets, and the copies of a decoded
// block's samples into the bands of a strip.
namespace Quenlo::TIFFBlockCopy {

// Copies one band of an interleaved block row: every `step`-th sample from `first`.
template <typename T>
void copyInterleaved(const uint8_t* src, uint32_t step, uint32_t first, uint32_t count, void* dst) {
    const T* in = reinterpret_cast<const T*>(src) + first;
    T* out = static_cast<T*>(dst);
    for (uint32_t c = 0; c < count; ++c) out[c] = in[uint64_t(c) * step];
}

inline void copySamples(uint32_t bytes, const uint8_t* src, uint32_t step, uint32_t first,
                        uint32_t count, void* dst) {
    switch (bytes) {
        case 1:
            copyInterleaved<uint8_t>(src, step, first, count, dst);
            break;
        case 2:
            copyInterleaved<uint16_t>(src, step, first, count, dst);
            break;
        case 4:
            copyInterleaved<uint32_t>(src, step, first, count, dst);
            break;
        default:
            copyInterleaved<uint64_t>(src, step, first, count, dst);
            break;
    }
}

// Table entries of one colour band for the indexes of a block row (index of 1 or 2 bytes, every
// `step`-th sample); indexes past the table take entry 0.
inline void expandIndexes(uint32_t indexBytes, const uint8_t* src, uint32_t step, uint32_t count,
                          const uint8_t* entries, uint32_t tableSize, uint8_t* dst) {
    for (uint32_t c = 0; c < count; ++c) {
        uint32_t index = 0;
        if (indexBytes == 1) {
            index = src[uint64_t(c) * step];
        } else {
            uint16_t v;
            std::memcpy(&v, src + uint64_t(c) * step * 2, 2);
            index = v;
        }
        dst[c] = entries[index < tableSize ? index : 0];
    }
}

template <typename T>
void invert(QNISceneBuffer& buffer, uint16_t band, uint32_t cols, uint32_t rows, T maximum) {
    for (uint32_t r = 0; r < rows; ++r) {
        T* p = static_cast<T*>(buffer.getSample(0, r, band));
        for (uint32_t c = 0; c < cols; ++c) p[c] = T(maximum - p[c]);
    }
}

// The part of a scene that one block holds, in image coordinates, with the block's first row
// and column and its rows (the last block row holds the remaining image rows).
struct BlockPart {
    uint32_t row, col, rows;
    int64_t top, left, x0, x1, y0, y1;
};

// Visits each block meeting the scene, row by row; stops at the first failure.
template <typename Visit>
QNStatus forEachBlock(const QNIScene& scene, uint32_t width, uint32_t height, uint32_t blockWidth,
                      uint32_t blockHeight, Visit&& visit) {
    const int64_t c0 = std::max<int64_t>(0, scene.getUpperLeftCol());
    const int64_t r0 = std::max<int64_t>(0, scene.getUpperLeftRow());
    const int64_t c1 =
        std::min<int64_t>(width, int64_t(scene.getUpperLeftCol()) + scene.getNumCols());
    const int64_t r1 =
        std::min<int64_t>(height, int64_t(scene.getUpperLeftRow()) + scene.getNumRows());
    if (c0 >= c1 || r0 >= r1) return QN_STS_SUCCESS;
    for (uint32_t by = uint32_t(r0 / blockHeight); by <= uint32_t((r1 - 1) / blockHeight); ++by) {
        BlockPart part{};
        part.row = by;
        part.top = int64_t(by) * blockHeight;
        part.rows = uint32_t(std::min<int64_t>(blockHeight, height - part.top));
        part.y0 = std::max(r0, part.top);
        part.y1 = std::min(r1, part.top + part.rows);
        for (uint32_t bx = uint32_t(c0 / blockWidth); bx <= uint32_t((c1 - 1) / blockWidth); ++bx) {
            part.col = bx;
            part.left = int64_t(bx) * blockWidth;
            part.x0 = std::max(c0, part.left);
            part.x1 = std::min(c1, part.left + blockWidth);
            if (QNStatus status = visit(part)) return status;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo::TIFFBlockCopy
