/*
 * Primes the decoder's registers from the first bytes and feeds in later ones, adding 0xFF00 once
 * the data run out.
 */
#include "MQDecoder.h"

namespace Quenlo {

void MQDecoder::begin(const void* data, size_t length) {
    m_start = m_cursor = static_cast<const uint8_t*>(data);
    m_end = m_start + length;
    resetContexts();
    m_b = m_cursor < m_end ? *m_cursor++ : 0xFF;
    m_c = uint32_t(m_b) << 16;
    if (length == 1) {
        m_c += 0xFF00;
        m_ct = 8;
    } else {
        byteIn();
    }
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
}

void MQDecoder::byteIn() {
    if (m_cursor >= m_end) {
        m_c += 0xFF00;
        m_ct = 8;
        return;
    }
    const uint8_t byte = *m_cursor++;
    if (m_b != 0xFF) {
        m_c += uint32_t(byte) << 8;
        m_ct = 8;
    } else if (byte < 0x90) {
        // After 0xFF such a byte supplies seven bits, so it enters one place higher: 0x7F adds
        // 0xFE00 and m_ct becomes 7.
        m_c += uint32_t(byte) << 9;
        m_ct = 7;
    } else {
        m_c += 0xFF00;
        m_ct = 8;
    }
    m_b = byte;
}

}  // namespace Quenlo
