#include "QNIOMemStream.h"

#include <cstring>
#include <new>
#include <utility>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

QNIOMemStream::~QNIOMemStream() {
    close();
    releaseBlock();
}

void QNIOMemStream::resetWindow() {
    // A position past the block (or the closed marker) leaves no window; reads there take the
    // slow path, which reports the end.
    // A stale end-of-data flag (kept over a reopen) must be cleared by a real read first.
    if (m_buffer != nullptr && m_position < m_size && !m_endOfData) {
        m_window.m_cursor = m_buffer + m_position;
        m_window.m_limit = m_buffer + m_size;
    } else {
        m_window.clear();
    }
}

void QNIOMemStream::releaseBlock() {
    m_window.clear();
    m_owned.reset();
    m_buffer = nullptr;
}

QNStatus QNIOMemStream::initialize(void* block, uint64_t size) {
    if (block == nullptr) return initialize(size);
    if (m_open) return QN_STS_IO_INVALID_STATE;
    releaseBlock();
    m_buffer = static_cast<uint8_t*>(block);
    m_size = size;
    m_position = 0;
    m_endOfData = size == 0;
    resetWindow();
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::initialize(uint64_t size) {
    if (m_open) return QN_STS_IO_INVALID_STATE;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    releaseBlock();
    m_owned = std::move(block);
    m_buffer = m_owned.get();
    m_size = size;
    m_position = 0;
    m_endOfData = size == 0;
    resetWindow();
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::open() {
    if (!m_open) {
        m_open = true;
        m_position = 0;
        resetWindow();
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::close() {
    if (m_open) {
        m_open = false;
        m_position = kClosedPosition;
        resetWindow();
    }
    return QN_STS_SUCCESS;
}

uint32_t QNIOMemStream::read(void* buffer, uint32_t count) {
    const uint32_t n = transfer(buffer, nullptr, count);
    resetWindow();
    return n;
}

uint32_t QNIOMemStream::write(const void* buffer, uint32_t count) {
    // Inside the window a write only copies and moves the cursor: it is inside the block, so
    // the end-of-data flag stays clear, as the full rule would leave it.
    if (count <= m_window.available() && m_window.active()) {
        std::memcpy(m_buffer + (m_window.m_cursor - m_buffer), buffer, count);
        m_window.m_cursor += count;
        return count;
    }
    const uint32_t n = transfer(nullptr, buffer, count);
    resetWindow();
    return n;
}

// Copies out of the block into `to`, or into the block from `from`, by the same rule.
uint32_t QNIOMemStream::transfer(void* to, const void* from, uint32_t count) {
    syncPosition();
    if (m_position >= m_size) {
        m_endOfData = true;
        return 0;
    }
    const uint64_t left = m_size - m_position;
    const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    if (n > 0) {
        if (to != nullptr) {
            std::memcpy(to, m_buffer + m_position, n);
        } else {
            std::memcpy(m_buffer + m_position, from, n);
        }
    }
    m_position += n;
    m_endOfData = count > left;
    return n;
}

QNStatus QNIOMemStream::seek(int64_t offset, QNIOSeekDir direction) {
    syncPosition();
    uint64_t base;
    if (!seekBase(direction, m_position, m_size, base)) return QN_STS_BAD_PARAMETER;
    m_position = base + static_cast<uint64_t>(offset);
    m_endOfData = m_position > m_size;
    resetWindow();
    return QN_STS_SUCCESS;
}

QNIOStreamInf* QNIOMemStream::duplicate() {
    if (m_buffer == nullptr || m_size == 0) return nullptr;
    QNIOMemStream* copy = new QNIOMemStream();
    copy->initialize(m_buffer, m_size);
    return copy;
}

}  // namespace Quenlo
