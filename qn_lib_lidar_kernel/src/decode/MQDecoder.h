#pragma once

// The LiDAR kernel's MQ decoder over a caller's bytes. Past the end it feeds 0xFF00; a byte of
// 0x90 or more after 0xFF is a marker, consumed but fed as 0xFF00. It counts the bytes it read,
// so the raw bits behind an MQ segment can be found.

#include "MQBase.h"

namespace Quenlo {

class MQDecoder : public MQBase {
public:
    void begin(const void* data, size_t length);
    void end() {}

    int decode(int context) {
        uint8_t& cx = m_contexts[context];
        const Entry& e = entry(cx);
        const uint32_t qe = e.qe;
        m_a -= qe;
        int bit;
        if ((m_c >> 16) < qe) {
            // LPS exchange: the lower sub-interval is the LPS's.
            if (m_a < qe) {
                bit = e.mps;
                cx = e.nmps;
            } else {
                bit = 1 - e.mps;
                cx = e.nlps;
            }
            m_a = qe;
        } else {
            m_c -= qe << 16;
            if (m_a & 0x8000) return e.mps;
            // MPS exchange.
            if (m_a < qe) {
                bit = 1 - e.mps;
                cx = e.nlps;
            } else {
                bit = e.mps;
                cx = e.nmps;
            }
        }
        do {
            if (m_ct == 0) byteIn();
            m_a <<= 1;
            m_c <<= 1;
            --m_ct;
        } while ((m_a & 0x8000) == 0);
        return bit;
    }

    // Bytes read so far.
    size_t getReadCount() const { return size_t(m_cursor - m_start); }

private:
    void byteIn();

    const uint8_t* m_start = nullptr;
    const uint8_t* m_cursor = nullptr;
    const uint8_t* m_end = nullptr;
    uint8_t m_b = 0;
};

}  // namespace Quenlo
