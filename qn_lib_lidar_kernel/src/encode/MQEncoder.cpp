/*
 * Codes bits into an interval with base m_c and width m_a, using the adaptive state of the given
 * context. encode narrows the interval, renormalise doubles it until the width has bit 15 set
 * again, and byteOut moves finished bits to the buffer each time m_ct runs down to zero. begin
 * resets all contexts, and end flushes what is left.
 */
#include "MQEncoder.h"

namespace Quenlo {

void MQEncoder::begin(void* buffer, size_t size) {
    m_buffer = static_cast<uint8_t*>(buffer);
    m_size = size;
    m_position = -1;
    m_b = 0;
    m_c = 0;
    m_a = 0x8000;
    m_ct = 12;
    resetContexts();
}

void MQEncoder::setByte(uint8_t value) {
    // Kept even when the byte falls outside the buffer, because byteOut tests it for 0xFF and may
    // still add a carry.
    m_b = value;
    if (m_position >= 0 && uint64_t(m_position) < m_size) m_buffer[m_position] = value;
}

void MQEncoder::byteOut() {
    // After 0xFF only 7 new bits go out, leaving the next byte's top bit free to absorb a carry.
    if (m_b == 0xFF) {
        ++m_position;
        setByte(uint8_t(m_c >> 20));
        m_c &= 0xFFFFF;
        m_ct = 7;
        return;
    }
    // Bit 27 is the carry out of the pending byte.
    if (m_c < 0x8000000) {
        ++m_position;
        setByte(uint8_t(m_c >> 19));
        m_c &= 0x7FFFF;
        m_ct = 8;
        return;
    }
    setByte(uint8_t(m_b + 1));
    if (m_b == 0xFF) {
        m_c &= 0x7FFFFFF;
        ++m_position;
        setByte(uint8_t(m_c >> 20));
        m_c &= 0xFFFFF;
        m_ct = 7;
    } else {
        ++m_position;
        // The cast drops the carry bit, which m_b has already taken.
        setByte(uint8_t(m_c >> 19));
        m_c &= 0x7FFFF;
        m_ct = 8;
    }
}

void MQEncoder::renormalise() {
    do {
        m_a <<= 1;
        m_c <<= 1;
        if (--m_ct == 0) byteOut();
    } while ((m_a & 0x8000) == 0);
}

void MQEncoder::encode(int bit, int context) {
    uint8_t& cx = m_contexts[context];
    const Entry& e = entry(cx);
    const uint32_t qe = e.qe;
    m_a -= qe;
    if (bit == e.mps) {
        if (m_a & 0x8000) {
            m_c += qe;
            return;
        }
        // The more probable symbol gets the larger part, so the two parts swap when the remainder
        // is smaller than qe.
        if (m_a < qe)
            m_a = qe;
        else
            m_c += qe;
        cx = e.nmps;
    } else {
        if (m_a < qe)
            m_c += qe;
        else
            m_a = qe;
        cx = e.nlps;
    }
    renormalise();
}

size_t MQEncoder::end() {
    // Set as many trailing bits of C to 1 as the interval allows.
    const uint32_t top = m_c + m_a;
    m_c |= 0xFFFF;
    if (m_c >= top) m_c -= 0x8000;
    m_c <<= m_ct;
    byteOut();
    m_c <<= m_ct;
    byteOut();
    return m_b == 0xFF ? size_t(m_position) : size_t(m_position + 1);
}

}  // namespace Quenlo
