/*
 * Keeps one malloc block for reuse, so that safeResize() reaches the allocator just when a request
 * passes the capacity, and the destructor releases whatever block is left.
 */
#include "QNReusableBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Quenlo {

QNReusableBuffer::QNReusableBuffer()
    : m_capacity(0), m_size(0), m_data(nullptr), m_didRealloc(false) {}

QNReusableBuffer::QNReusableBuffer(uint64_t size)
    : m_capacity(0), m_size(0), m_data(nullptr), m_didRealloc(false) {
    if (size == 0) return;
    m_didRealloc = true;
    m_data = static_cast<uint8_t*>(std::malloc(size));
    if (m_data) m_capacity = m_size = size;
}

QNReusableBuffer::~QNReusableBuffer() { std::free(m_data); }

bool QNReusableBuffer::safeResize(uint64_t size) {
    if (m_capacity >= size) {
        // A size of 40 in a block of 100 leaves the capacity at 100.
        m_size = size;
        m_didRealloc = false;
        return m_data != nullptr;
    }
    m_didRealloc = true;
    void* grown = std::realloc(m_data, size);
    if (!grown) {
        // A failed realloc leaves the old block allocated, so it is freed before its pointer is
        // dropped.
        std::free(m_data);
        m_data = nullptr;
        m_capacity = m_size = 0;
        return false;
    }
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = m_size = size;
    return true;
}

void QNReusableBuffer::memset(uint8_t byte) {
    if (m_data) std::memset(m_data, byte, m_size);
}

}  // namespace Quenlo
