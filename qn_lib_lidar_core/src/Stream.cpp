/*
 * Buffers reads from an IO that several streams may share. Unread bytes lie between m_cursor and
 * m_end, and m_filePos is the file position just after m_end, so reads and seeks must keep these
 * in step. A non-null m_start means that the stream holds the IO open, which is why opening and
 * closing test it. Reading moves from the buffer to the IO only when the buffered bytes run out.
 */
#include "Stream.h"

#include <algorithm>

namespace Quenlo {

void Stream::setIO(IO* io) {
    if (io) io->retain();
    if (m_io) m_io->release();
    m_io = io;
}

void Stream::freeBuffer() {
    XDEALLOC(m_start);
    m_start = m_cursor = m_end = nullptr;
}

void Stream::openBuffer(size_t size) {
    // At least one byte, so that a refill always has room to make progress.
    if (size == 0) size = 1;
    m_start = static_cast<uint8_t*>(XALLOC(size));
    m_cursor = m_end = m_start;
    m_bufferSize = size;
    try {
        m_io->open();
    } catch (...) {
        // Without this, m_start would claim an open IO and a later close would close one that
        // never opened.
        freeBuffer();
        throw;
    }
}

void Stream::detach() noexcept {
    if (m_start) {
        try {
            m_io->close();
        } catch (const Error&) {
            // A destructor cannot report; the descriptor is the IO's to clean up.
        }
        freeBuffer();
    }
    setIO(nullptr);
}

StreamReader::~StreamReader() { detach(); }

void StreamReader::init(IO* io, bool open, size_t size) {
    // Closing must come before setIO, while m_io is still the IO that was opened.
    close();
    setIO(io);
    m_filePos = 0;
    if (open) this->open(size);
}

void StreamReader::init(const IO::Location& location, size_t size) {
    const int64_t length = location.getLength();
    // A location of 100 bytes needs no 4096-byte buffer; a length of 0 or less keeps the requested
    // size.
    if (length > 0 && uint64_t(length) < size) size = size_t(length);
    init(location.getIO(), true, size);
    seek(location.getOffset(), BEGIN);
}

void StreamReader::open(size_t size) {
    if (!m_start) openBuffer(size);
}

void StreamReader::close() {
    if (!m_start) return;
    m_io->close();
    freeBuffer();
}

// Overwrites the buffer, so unread bytes must have been used up first. Returns 0 at the end of the
// data.
size_t StreamReader::refill() {
    const size_t count = m_io->pread(m_filePos, m_start, m_bufferSize);
    m_cursor = m_start;
    m_end = m_start + count;
    m_filePos += int64_t(count);
    return count;
}

// Returns fewer bytes than asked for when the data ends. With 10 bytes buffered, a read of 28
// copies those 10, refills and takes 18 more.
size_t StreamReader::read(void* destination, size_t length) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t buffered = size_t(m_end - m_cursor);
    if (length < buffered) {
        std::memcpy(out, m_cursor, length);
        m_cursor += length;
        return length;
    }
    if (buffered) std::memcpy(out, m_cursor, buffered);
    const size_t rest = length - buffered;
    // The buffer is empty from here; a large rest goes straight to the caller's memory.
    m_cursor = m_end = m_start;
    if (rest >= m_bufferSize) {
        const size_t count = m_io->pread(m_filePos, out + buffered, rest);
        m_filePos += int64_t(count);
        return buffered + count;
    }
    const size_t count = refill();
    const size_t taken = std::min(rest, count);
    std::memcpy(out + buffered, m_cursor, taken);
    m_cursor += taken;
    return buffered + taken;
}

void StreamReader::seek(int64_t offset, Mode mode) {
    int64_t target = offset;
    if (mode == CURRENT)
        target = tell() + offset;
    else if (mode != BEGIN)
        target = m_io->size() + offset;
    const int64_t bufferStart = m_filePos - (m_end - m_start);
    // A target inside the buffered range only moves the cursor: with bytes 0 to 4095 buffered, a
    // seek to 100 reads nothing.
    if (target >= bufferStart && target < m_filePos) {
        m_cursor = m_start + (target - bufferStart);
        return;
    }
    m_cursor = m_end = m_start;
    m_filePos = target;
}

void StreamReader::flush() {
    // The position must be taken before the buffer is dropped, since unread bytes put it behind
    // m_filePos.
    m_filePos = tell();
    m_cursor = m_end = m_start;
}

// Reads one line including its newline, in pieces if it spans refills; a last line without one
// still counts. The buffer must be null or XALLOC memory, as it may be freed and replaced.
bool StreamReader::get_str(char*& buffer, size_t& capacity) {
    size_t collected = 0;
    for (;;) {
        if (m_cursor == m_end && refill() == 0) return collected > 0;
        const void* feed = std::memchr(m_cursor, '\n', size_t(m_end - m_cursor));
        const size_t taken = feed ? size_t(static_cast<const uint8_t*>(feed) - m_cursor) + 1
                                  : size_t(m_end - m_cursor);
        if (!buffer || capacity < collected + taken + 1) {
            // Rounds up to a multiple of 1024 with room for the terminator: 1023 characters need
            // 1024 bytes, 1024 need 2048.
            const size_t newCapacity = (collected + taken + 1024) / 1024 * 1024;
            char* grown = static_cast<char*>(XALLOC(newCapacity));
            if (buffer && collected) std::memcpy(grown, buffer, collected);
            XDEALLOC(buffer);
            buffer = grown;
            capacity = newCapacity;
        }
        std::memcpy(buffer + collected, m_cursor, taken);
        m_cursor += taken;
        collected += taken;
        buffer[collected] = '\0';
        if (buffer[collected - 1] == '\n') return true;
    }
}

}  // namespace Quenlo
