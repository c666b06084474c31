/*
 * Reads a number of one to four bytes from a stream, lowest value bits first, and keeps the raw
 * bytes so that the caller's flag bits can be taken from the first one afterwards.
 */
#include "QG3Multibyte32.h"

#include "QG3Status.h"

namespace Quenlo {

QNStatus QG3Multibyte32::read(QNIOStreamInf& stream) {
    m_byteCount = 0;
    m_value = 0;
    const int lowBits = 7 - m_flagBits;
    int shift = 0;
    for (;;) {
        uint8_t byte;
        if (stream.read(&byte, 1) != 1) {
            const QNStatus error = stream.getLastError();
            return error ? error : QN_STS_QG3_READ;
        }
        const uint32_t index = m_byteCount;
        m_bytes[m_byteCount++] = byte;
        if (index == 0) {
            m_value = byte & ((1u << lowBits) - 1);
            shift = lowBits;
            if (!((byte >> lowBits) & 1)) return QN_STS_SUCCESS;
        } else if (index < kMaxBytes - 1) {
            m_value |= uint32_t(byte & 0x7F) << shift;
            shift += 7;
            if (!(byte & 0x80)) return QN_STS_SUCCESS;
        } else {
            // Without flag bits the shift is 21 here, so the eight bits fill bits 21 to 28.
            m_value |= uint32_t(byte) << shift;
            return QN_STS_SUCCESS;
        }
    }
}

}  // namespace Quenlo
