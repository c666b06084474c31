#pragma once

#include <cstdint>
#include <vector>

#include "QNIGeomRect.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// One stored block header: a band data offset per band (0: no data) and the block rectangle in
// subband coefficients.
class QG2BlockHeader {
public:
    explicit QG2BlockHeader(uint32_t bands) : m_numBands(bands), m_offsets(bands, 0) {}

    // 8101 short read; 8119 when the rectangle leaves the subband or is inverted.
    QNStatus read(QNIOStreamInf& stream, uint32_t subbandWidth, uint32_t subbandHeight);
    QNStatus write(QNIOStreamInf& stream) const;
    void setDataOffset(uint32_t band, uint32_t offset) { m_offsets[band] = offset; }
    void setRect(const QNIGeomRect<int, true>& rect) { m_rect = rect; }

    uint32_t m_numBands;
    QNIGeomRect<int, true> m_rect{0, 1, -1, 0};
    std::vector<uint32_t> m_offsets;
};

}  // namespace Quenlo
