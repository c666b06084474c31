/*
 * Loads one block header from the stream, first a data offset per band and then the rectangle's
 * four corners, and refuses a rectangle that is not ordered and inside the subband.
 */
#include "QG2BlockHeader.h"

#include "QG2Status.h"
#include "QNIOStreamReader.h"

namespace Quenlo {

QNStatus QG2BlockHeader::read(QNIOStreamInf& stream, uint32_t subbandWidth,
                              uint32_t subbandHeight) {
    QNIOStreamReader<true> in(stream);
    for (uint32_t& offset : m_offsets)
        if (in.read(offset)) return qg2Refuse(QN_STS_QG2_READ, "qg2 block header");
    int32_t v[4];
    for (int32_t& value : v)
        if (in.read(value)) return qg2Refuse(QN_STS_QG2_READ, "qg2 block header");
    // Corners are inclusive, so a value equal to the size is already outside. Comparing in 64 bits
    // keeps sizes above INT32_MAX from turning negative.
    const auto inside = [](int32_t value, uint32_t size) {
        return value >= 0 && int64_t(value) < int64_t(size);
    };
    // An inverted rectangle would make negative block sizes further on.
    if (!inside(v[0], subbandWidth) || !inside(v[2], subbandWidth) ||
        !inside(v[1], subbandHeight) || !inside(v[3], subbandHeight) || v[0] > v[2] || v[1] > v[3])
        return qg2Refuse(QN_STS_QG2_BLOCK_OUTSIDE_SUBBAND, "qg2 block rectangle");
    m_rect = {v[0], v[1], v[2], v[3]};
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
