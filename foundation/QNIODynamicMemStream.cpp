/*
 * Keeps a byte stream in one heap block, described by the bytes allocated, the bytes written and a
 * position that may lie past the written data. Calls that move or report the position hold a
 * WindowGuard, which first collects what a reader took straight from the window and reopens the
 * window on return; the Unsynced helpers count on their caller holding it. Writes reach the block
 * through grow() and defaultRealloc(), which may move it. initialize() needs a closed stream,
 * open() starts at position 0, and close() keeps the data for another open().
 */
#include "QNIODynamicMemStream.h"

#include <cstring>
#include <new>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

QNIODynamicMemStream::~QNIODynamicMemStream() {
    close();
    releaseBlock();
}

uint32_t QNIODynamicMemStream::read(void* buffer, uint32_t count) {
    const WindowGuard guard(*this);
    return readUnsynced(buffer, count);
}

uint32_t QNIODynamicMemStream::write(const void* buffer, uint32_t count) {
    const WindowGuard guard(*this);
    return writeUnsynced(buffer, count);
}

char* QNIODynamicMemStream::readString(char delimiter) {
    const WindowGuard guard(*this);
    return readStringUnsynced(delimiter);
}

void QNIODynamicMemStream::releaseBlock() {
    m_window.clear();
    if (m_buffer != nullptr) m_release(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
}

QNStatus QNIODynamicMemStream::initialize(uint32_t initialSize, float growthFactor) {
    const WindowGuard guard(*this);
    if (m_open) return QN_STS_IO_INVALID_STATE;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f)) return QN_STS_IO_INVALID_ARGUMENTS;
    releaseBlock();
    m_initialSize = initialSize;
    if (initialSize > 0) {
        m_buffer = static_cast<uint8_t*>(m_allocate(initialSize));
        if (m_buffer == nullptr) return QN_STS_IO_OUT_OF_MEMORY;
    }
    m_capacity = initialSize;
    m_length = 0;
    m_position = 0;
    m_growthFactor = growthFactor;
    m_endOfData = false;
    return QN_STS_SUCCESS;
}

QNStatus QNIODynamicMemStream::initialize(uint32_t initialSize, AllocateFn allocate,
                                          ReleaseFn release, ReallocateFn reallocate,
                                          float growthFactor) {
    // The block of an open stream came from the installed functions and must go back to them.
    if (m_open) return QN_STS_IO_INVALID_STATE;
    if (allocate == nullptr || release == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    // Must come before the new functions are installed, since the old block has to go back to the
    // release function that matches it.
    releaseBlock();
    m_allocate = allocate;
    m_release = release;
    m_reallocate = reallocate;
    return initialize(initialSize, growthFactor);
}

QNStatus QNIODynamicMemStream::open() {
    const WindowGuard guard(*this);
    if (!m_open) {
        m_endOfData = false;
        m_open = true;
        m_position = 0;
    }
    return QN_STS_SUCCESS;
}

// The guard's destructor sees m_open false and leaves the window shut, so nothing can be read
// through it after closing.
QNStatus QNIODynamicMemStream::close() {
    const WindowGuard guard(*this);
    if (m_open) {
        m_position = kClosedPosition;
        m_open = false;
    }
    return QN_STS_SUCCESS;
}

uint32_t QNIODynamicMemStream::readUnsynced(void* buffer, uint32_t count) {
    // QN_STS_FAILURE is the resting value here, not a sign of failure; resetWindow() opens the
    // window only while it is set.
    m_lastError = QN_STS_FAILURE;
    if (!m_open) return 0;
    if (m_length > m_position) {
        const uint32_t left = m_length - m_position;
        const uint32_t n = count < left ? count : left;
        if (n > 0) std::memcpy(buffer, m_buffer + m_position, n);
        m_position += n;
        // Reading exactly up to the end does not raise the flag: with 2 bytes left, read(2) leaves
        // it clear and read(5) returns 2 and sets it.
        m_endOfData = n < count;
        return n;
    }
    m_position = m_length;
    m_endOfData = true;
    return 0;
}

void* QNIODynamicMemStream::defaultRealloc(void* block, uint32_t size) {
    if (m_reallocate != nullptr) return m_reallocate(block, size);
    void* grown = m_allocate(size);
    if (grown == nullptr) return nullptr;
    if (block != nullptr) {
        // m_capacity still holds the old block's size, because grow() updates it only after this
        // returns.
        const uint32_t keep = m_capacity < size ? m_capacity : size;
        if (keep > 0) std::memcpy(grown, block, keep);
        m_release(block);
    }
    return grown;
}

bool QNIODynamicMemStream::grow(uint32_t count) {
    const WindowGuard guard(*this);
    // Summed in 64 bits so that a position near the top of the 32-bit range cannot wrap; a
    // position of kClosedPosition fails the next test.
    const uint64_t need = static_cast<uint64_t>(m_position) + count;
    if (need > kMaxLength) return false;
    if (need <= m_capacity) return true;
    // The product is taken in single precision; capping it keeps the conversion defined.
    const float scaled = static_cast<float>(m_capacity) * m_growthFactor;
    const uint32_t byFactor =
        scaled >= static_cast<float>(kMaxLength) ? kMaxLength : static_cast<uint32_t>(scaled);
    // At capacity 100 and factor 1.5, a need of 120 gives 150 and a need of 400 gives 400. Taking
    // the larger also covers an empty block and truncation, where capacity 1 would stay at 1.
    const uint32_t newCapacity = byFactor > need ? byFactor : static_cast<uint32_t>(need);
    void* grown = defaultRealloc(m_buffer, newCapacity);
    if (grown == nullptr) return false;
    m_buffer = static_cast<uint8_t*>(grown);
    m_capacity = newCapacity;
    return true;
}

uint32_t QNIODynamicMemStream::writeUnsynced(const void* buffer, uint32_t count) {
    m_lastError = QN_STS_FAILURE;
    if (!m_open) return 0;
    m_endOfData = false;
    // Nothing to write changes nothing, as with a file: no growth, no zero fill up to a far
    // position.
    if (count == 0) return 0;
    if (!grow(count)) {
        m_lastError = QN_STS_IO_OUT_OF_MEMORY;
        return 0;
    }
    // Clears the gap left by a seek past the data, as the block's spare bytes are uninitialized:
    // with length 10 and position 16, bytes 10 to 15 become zero.
    if (m_position > m_length) std::memset(m_buffer + m_length, 0, m_position - m_length);
    if (count > 0) std::memcpy(m_buffer + m_position, buffer, count);
    m_position += count;
    if (m_position > m_length) m_length = m_position;
    return count;
}

QNStatus QNIODynamicMemStream::seek(int64_t offset, QNIOSeekDir direction) {
    const WindowGuard guard(*this);
    if (offset < INT32_MIN || offset > INT32_MAX) return QN_STS_IO_INVALID_ARGUMENTS;
    uint32_t base;
    if (!seekBase(direction, m_position, m_length, base)) return QN_STS_FAILURE;
    // Unsigned wraparound applies negative offsets: base 100 with offset -30 gives 70. A target
    // past the length is accepted, and memory grows only when something is written there.
    const uint32_t target = base + static_cast<uint32_t>(offset);
    m_endOfData = false;
    if (target == kClosedPosition) return QN_STS_FAILURE;
    m_position = target;
    return QN_STS_SUCCESS;
}

int64_t QNIODynamicMemStream::tell() {
    const WindowGuard guard(*this);
    m_lastError = QN_STS_FAILURE;
    // Straight after close() this is 4294967295, not a negative number.
    return m_position;
}

QNIOStreamInf* QNIODynamicMemStream::duplicate() {
    QNIODynamicMemStream* copy = new (std::nothrow) QNIODynamicMemStream();
    if (copy == nullptr) {
        m_lastError = QN_STS_IO_OUT_OF_MEMORY;
        return nullptr;
    }
    // Copied before any allocation because the copy's destructor releases its block with
    // m_release, which must match the m_allocate used below.
    copy->m_allocate = m_allocate;
    copy->m_release = m_release;
    copy->m_reallocate = m_reallocate;
    copy->m_initialSize = m_initialSize;
    copy->m_growthFactor = m_growthFactor;
    if (m_capacity > 0) {
        copy->m_buffer = static_cast<uint8_t*>(m_allocate(m_capacity));
        if (copy->m_buffer == nullptr) {
            delete copy;
            return nullptr;
        }
        if (m_length > 0) std::memcpy(copy->m_buffer, m_buffer, m_length);
    }
    copy->m_capacity = m_capacity;
    copy->m_length = m_length;
    return copy;
}

QNStatus QNIODynamicMemStream::detachAndClose(void*& block) {
    const WindowGuard guard(*this);
    // Cleared before close() so that the destructor cannot release a block the caller now owns.
    // The length is lost as well, so read getLength() beforehand; the block is null if none was
    // ever allocated.
    block = m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    return close();
}

char* QNIODynamicMemStream::readStringUnsynced(char delimiter) {
    m_lastError = QN_STS_FAILURE;
    if (!m_open || m_position >= m_length) return nullptr;
    const void* found = std::memchr(m_buffer + m_position, static_cast<unsigned char>(delimiter),
                                    m_length - m_position);
    if (found == nullptr) {
        // Without a delimiter the remaining bytes are skipped, not returned.
        m_position = m_length;
        m_endOfData = true;
        return nullptr;
    }
    // One past the delimiter, which is therefore part of the result: "ab;cd" read from 0 up to ';'
    // yields the 3 bytes "ab;" and leaves the position at 3. No terminator is added.
    const uint32_t end = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - m_buffer) + 1;
    const uint32_t n = end - m_position;
    // Comes from malloc even when other memory functions are installed, so it must be released
    // with free().
    char* text = static_cast<char*>(malloc(n));
    if (text == nullptr) {
        m_lastError = QN_STS_IO_OUT_OF_MEMORY;
    } else {
        std::memcpy(text, m_buffer + m_position, n);
    }
    // Moves on even if the allocation failed, so the next call starts after this delimiter.
    m_position = end;
    m_endOfData = false;
    return text;
}

}  // namespace Quenlo
