#pragma once

#include <cstdint>

#include "QNIOStreamInf.h"

namespace Quenlo {

// The start of a stored subband: marker FF AC, the two dither offsets and the block count.
class QG2SubbandHeader {
public:
    static constexpr uint32_t Size = 8;

    // 8101 short read, 8106 wrong marker.
    QNStatus read(QNIOStreamInf& stream);
    QNStatus write(QNIOStreamInf& stream) const;
    // Position of block header i from the subband start.
    static uint64_t getBlockOffset(uint32_t bands, uint64_t index) {
        return (4 * uint64_t(bands) + 16) * index + Size;
    }
    // Block headers of 0xFF bytes, placeholders to be overwritten once the offsets are known.
    static QNStatus writeFakeBlocks(uint32_t bands, uint32_t count, QNIOStreamInf& stream);

    uint32_t m_numBlocks = 0;
    uint8_t m_dither[2] = {0, 0};
};

}  // namespace Quenlo
