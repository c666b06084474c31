/*
 * Gathers small writes in one buffer and sends them to the IO in order, at a file position the
 * stream keeps itself. Between calls the buffer holds the bytes that belong at m_filePos, and a
 * write moves that position on only after its pwrite has returned. Seeks and copies therefore
 * flush first: a seek can then change the position, and a copy can use the emptied buffer as its
 * scratch space.
 */
#include <algorithm>

#include "Stream.h"

namespace Quenlo {

StreamWriter::~StreamWriter() { detach(); }

void StreamWriter::init(IO* io, bool open, size_t size) {
    // Must come before setIO(), since close() still needs the old IO; bytes buffered for that IO
    // are dropped.
    close(false);
    setIO(io);
    m_filePos = 0;
    if (open) this->open(size);
}

void StreamWriter::open(size_t size) {
    if (m_start) return;
    openBuffer(size);
    m_end = m_start + m_bufferSize;  // a writer's end is its limit
}

void StreamWriter::close(bool flush) {
    if (!m_start) return;
    // When this throws, the buffer is not freed and the IO not closed, so the stream stays open
    // with its bytes.
    if (flush) this->flush();
    freeBuffer();
    m_io->close();
}

// One pwrite at the file position that must take all of `length`.
void StreamWriter::writeWhole(const uint8_t* data, size_t length, const char* function) {
    if (m_io->pwrite(m_filePos, data, length) < length)
        throw Error(__FILE__, function, __LINE__, LIDAR_WRITE_ERROR)("write error");
    m_filePos += int64_t(length);
}

size_t StreamWriter::write(const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const size_t room = size_t(m_end - m_cursor);
    if (length < room) {
        std::memcpy(m_cursor, in, length);
        m_cursor += length;
        return length;
    }
    std::memcpy(m_cursor, in, room);
    m_cursor = m_end;
    try {
        writeWhole(m_start, m_bufferSize, "write");
    } catch (...) {
        // The bytes of this call were not accepted.
        m_cursor = m_end - room;
        throw;
    }
    m_cursor = m_start;
    const size_t rest = length - room;
    // With an 8-byte buffer holding 5, room is 3: a write of 5 leaves 2 to buffer, while a write
    // of 20 leaves 17, which bypass the buffer in one pwrite.
    if (rest < m_bufferSize) {
        std::memcpy(m_cursor, in + room, rest);
        m_cursor += rest;
        return length;
    }
    // Unlike in writeWhole(), a short write does not throw here; the caller sees it in the
    // returned count.
    const size_t count = m_io->pwrite(m_filePos, in + room, rest);
    m_filePos += int64_t(count);
    return room + count;
}

bool StreamWriter::put_str(const char* text, size_t length) {
    if (length == SIZE_MAX) length = std::strlen(text);
    return write(text, length) == length;
}

void StreamWriter::flush() {
    if (m_cursor > m_start) writeWhole(m_start, size_t(m_cursor - m_start), "flush");
    m_cursor = m_start;
    m_end = m_start + m_bufferSize;
}

void StreamWriter::seek(int64_t offset, Mode mode) {
    flush();
    if (mode == BEGIN)
        m_filePos = offset;
    else if (mode == CURRENT)
        m_filePos += offset;
    else
        m_filePos = m_io->size() + offset;
}

bool StreamWriter::copy(IO* io, int64_t offset, int64_t length) {
    flush();
    io->open();
    try {
        while (length >= int64_t(m_bufferSize)) {
            const size_t count = io->pread(offset, m_start, m_bufferSize);
            if (count == 0) {
                io->close();
                return false;
            }
            writeWhole(m_start, count, "copy");
            offset += int64_t(count);
            length -= int64_t(count);
        }
        // Less than a buffer is left, so the tail fits and stays buffered for a later flush: with
        // 4096 bytes of buffer and full reads, 10000 bytes go out as two blocks and leave 1808
        // here.
        while (length > 0) {
            const size_t count = io->pread(offset, m_cursor, size_t(length));
            if (count == 0) {
                io->close();
                return false;
            }
            m_cursor += count;
            offset += int64_t(count);
            length -= int64_t(count);
        }
    } catch (...) {
        io->close();
        throw;
    }
    io->close();
    return true;
}

bool StreamWriter::copy(const IO::Location& location) {
    return copy(location.getIO(), location.getOffset(), location.getLength());
}

bool StreamWriter::copy(StreamReader& reader, int64_t length) {
    flush();
    while (length >= int64_t(m_bufferSize)) {
        const size_t count = reader.read(m_start, m_bufferSize);
        // The bytes copied so far stay in the output.
        if (count == 0) return false;
        writeWhole(m_start, count, "copy");
        length -= int64_t(count);
    }
    while (length > 0) {
        const size_t count = reader.read(m_cursor, size_t(length));
        if (count == 0) return false;
        m_cursor += count;
        length -= int64_t(count);
    }
    return true;
}

}  // namespace Quenlo
