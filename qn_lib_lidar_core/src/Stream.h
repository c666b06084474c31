#pragma once

// Buffered streams over an IO. Each keeps its own file position and buffer, so several streams
// may work on one IO at once. Every multi-byte value is big-endian.

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "FileIO.h"

namespace Quenlo {

// State shared by both stream kinds. A stream is open exactly when it has a buffer.
class Stream {
public:
    // Origin of a seek; any value other than BEGIN and CURRENT counts as END.
    enum Mode { BEGIN = 0, CURRENT = 1, END = 2 };

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    IO* getIO() const { return m_io; }
    bool isOpen() const { return m_start != nullptr; }
    size_t getBufferSize() const { return m_bufferSize; }

protected:
    void setIO(IO* io);
    // Allocates a buffer of `size` bytes (cursor and end at its start) and opens the IO; when
    // that throws, the buffer is freed again.
    void openBuffer(size_t size);
    void freeBuffer();
    // For destructors: closes the IO if the stream is open, frees the buffer without writing it
    // and releases the IO.
    void detach() noexcept;

    // Byte-order reversal of one value, for the typed transfers.
    template <class T>
    static T swapped(T value) {
        static_assert(std::is_arithmetic_v<T>);
        if constexpr (sizeof(T) == 1) {
            return value;
        } else {
            using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                         std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
            U bits = std::bit_cast<U>(value);
            if constexpr (sizeof(T) == 2)
                bits = __builtin_bswap16(bits);
            else if constexpr (sizeof(T) == 4)
                bits = __builtin_bswap32(bits);
            else
                bits = __builtin_bswap64(bits);
            return std::bit_cast<T>(bits);
        }
    }

    IO* m_io = nullptr;
    size_t m_bufferSize = 0;
    // Reader: the file offset just past the last buffered byte. Writer: that of the first one.
    int64_t m_filePos = 0;
    // Reader: buffer start, read cursor, end of valid data. Writer: start, cursor, limit.
    uint8_t* m_start = nullptr;
    uint8_t* m_cursor = nullptr;
    uint8_t* m_end = nullptr;
};

// Sequential reads with read-ahead over positional preads.
class StreamReader : public Stream {
public:
    StreamReader() = default;
    ~StreamReader();

    // Takes a reference to `io`, and opens with a buffer of `size` bytes when `open` is true.
    void init(IO* io, bool open, size_t size);
    // Opens over the location's IO with a buffer of `size` bytes (or the location's length when
    // that is positive and smaller) and seeks to its offset.
    void init(const IO::Location& location, size_t size);
    void open(size_t size);
    void close();

    // Up to `length` bytes from the current position; fewer only at the end of the data.
    size_t read(void* destination, size_t length);
    void seek(int64_t offset, Mode mode = BEGIN);
    int64_t tell() const { return m_filePos - (m_end - m_cursor); }
    // Drops the read-ahead.
    void flush();

    // Reads one line, with its line feed, into the caller's growable XALLOC block `buffer` of
    // `capacity` bytes (null and 0 at first), replacing (and freeing) it when too small. True
    // when a line was read.
    bool get_str(char*& buffer, size_t& capacity);

    // A big-endian value; returns the count of bytes read (short only at the end of the data).
    template <class T>
    size_t get(T& value) {
        if (size_t(m_end - m_cursor) > sizeof(T)) [[likely]] {
            std::memcpy(&value, m_cursor, sizeof(T));
            m_cursor += sizeof(T);
            value = swapped(value);
            return sizeof(T);
        }
        T raw;
        const size_t count = read(&raw, sizeof(T));
        if (count == sizeof(T)) value = swapped(raw);
        return count;
    }
    // Reads `count` values of T into `values` (big-endian in the data), returning the bytes read.
    template <class T>
    size_t getArray(T* values, size_t count) {
        const size_t bytes = read(values, count * sizeof(T));
        for (size_t i = 0; i < bytes / sizeof(T); ++i) values[i] = swapped(values[i]);
        return bytes;
    }

private:
    size_t refill();
};

// Sequential writes gathered in one buffer and written with positional pwrites. Nothing is
// written before flush(), close(true) or a full buffer: a writer destroyed without them loses
// its buffered bytes.
class StreamWriter : public Stream {
public:
    StreamWriter() = default;
    ~StreamWriter();

    void init(IO* io, bool open, size_t size);
    void open(size_t size);
    void close(bool flush);

    // Buffered write at the current position; returns the count accepted. A failing write of a
    // full buffer throws 40002 and leaves the stream as it was before the call.
    size_t write(const void* data, size_t length);
    // `length` bytes of `text`, or all of it (without its NUL) for SIZE_MAX.
    bool put_str(const char* text, size_t length = SIZE_MAX);
    void flush();
    void seek(int64_t offset, Mode mode = BEGIN);
    int64_t tell() const { return m_filePos + (m_cursor - m_start); }

    // Copies bytes of another IO, a location or a reader to the current position; false when the
    // source ended early.
    bool copy(IO* io, int64_t offset, int64_t length);
    bool copy(const IO::Location& location);
    bool copy(StreamReader& reader, int64_t length);

    // A big-endian value; returns the count of bytes accepted.
    template <class T>
    size_t put(T value) {
        value = swapped(value);
        if (size_t(m_end - m_cursor) > sizeof(T)) [[likely]] {
            std::memcpy(m_cursor, &value, sizeof(T));
            m_cursor += sizeof(T);
            return sizeof(T);
        }
        return write(&value, sizeof(T));
    }

private:
    void writeWhole(const uint8_t* data, size_t length, const char* function);
};

}  // namespace Quenlo
