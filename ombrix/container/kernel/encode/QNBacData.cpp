/*
 * Collects codeword bytes in one owned array that grows on append and can be handed over whole by
 * detach.
 */
#include "QNBacData.h"

#include <cstring>
#include <new>

#include "QNUtilException.h"

namespace Quenlo {

QNBacData::~QNBacData() { delete[] m_buffer; }

void QNBacData::append(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    const uint64_t needed = uint64_t(m_length) + count;
    if (needed > UINT32_MAX) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    if (needed > m_capacity) {
        // Worked out in 64 bits so doubling cannot wrap: from 64 bytes, a need of 200 passes 128
        // and gets exactly 200.
        uint64_t capacity = m_capacity ? uint64_t(m_capacity) * 2 : 64;
        if (capacity < needed) capacity = needed;
        if (capacity > UINT32_MAX) capacity = UINT32_MAX;
        uint8_t* grown = new (std::nothrow) uint8_t[capacity];
        if (grown == nullptr) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        if (m_length) std::memcpy(grown, m_buffer, m_length);
        // Freed only once the new array exists, so a failed growth keeps the contents. `bytes`
        // must not point into this buffer.
        delete[] m_buffer;
        m_buffer = grown;
        m_capacity = uint32_t(capacity);
    }
    std::memcpy(m_buffer + m_length, bytes, count);
    m_length = uint32_t(needed);
}

void QNBacData::truncate(uint32_t length) {
    if (length < m_length) m_length = length;
}

// Null when nothing was ever appended.
uint8_t* QNBacData::detach() {
    uint8_t* bytes = m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
    return bytes;
}

}  // namespace Quenlo
