/*
 * Decodes a number of up to eight bytes from bounded memory, keeping the raw bytes for the flag
 * bits.
 */
#include "QG3Multibyte64.h"

#include "QG3Status.h"

namespace Quenlo {

QNStatus QG3Multibyte64::read(unsigned char*& cursor, const unsigned char* end) {
    m_byteCount = 0;
    m_value = 0;
    if (cursor >= end) return QN_STS_QG3_FORMAT;
    const int lowBits = 7 - m_flagBits;
    uint8_t byte = *cursor++;
    m_bytes[m_byteCount++] = byte;
    m_value = byte & ((1u << lowBits) - 1);
    bool more = (byte >> lowBits) & 1;
    int shift = lowBits;
    while (more) {
        if (m_byteCount == kMaxBytes) return QN_STS_QG3_BAD_CONTEXT;
        if (cursor >= end) return QN_STS_QG3_FORMAT;
        byte = *cursor++;
        m_bytes[m_byteCount++] = byte;
        // Without flag bits, 0x85 0x02 gives 5 + (2 << 7) = 261; the first byte's top bit asked
        // for the second.
        m_value |= uint64_t(byte & 0x7F) << shift;
        shift += 7;
        more = (byte & 0x80) != 0;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
