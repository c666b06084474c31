#pragma once

#include <cstdint>
#include <type_traits>

#include "QNIOByteOrder.h"
#include "QNIOReadWindow.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// Reads fields of a fixed byte order (true: big-endian) from a borrowed, open stream. Each read
// returns 0 when the whole width arrived and 1 otherwise; callers replace the failure by their
// own code. Fields come straight from the stream's read window when it holds them (memory
// streams, the read-ahead of file streams), so a field costs no call; the stream sees the same
// bytes, position and end-of-data state as if each field had been read by read().
template <bool BigEndian>
class QNIOStreamReader {
public:
    explicit QNIOStreamReader(QNIOStreamInf& stream)
        : m_stream(stream), m_window(stream.readWindow()) {}

    QNStatus read(uint8_t& value) { return readField(value); }
    QNStatus read(int8_t& value) { return readField(value); }
    QNStatus read(uint16_t& value) { return readField(value); }
    QNStatus read(int16_t& value) { return readField(value); }
    QNStatus read(uint32_t& value) { return readField(value); }
    QNStatus read(int32_t& value) { return readField(value); }
    QNStatus read(uint64_t& value) { return readField(value); }
    QNStatus read(int64_t& value) { return readField(value); }
    QNStatus read(float& value) { return readField(value); }
    QNStatus read(double& value) { return readField(value); }

    // `count` values of one type in a row, as `count` reads of it would give them; on a short
    // read the values are meaningless and the position has moved by the bytes that arrived.
    template <typename T>
    QNStatus readArray(T* values, uint32_t count) {
        static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
        auto* out = reinterpret_cast<uint8_t*>(values);
        uint64_t left = static_cast<uint64_t>(count) * sizeof(T);
        // Pieces of at most 2^31 bytes keep every count of read() in range.
        while (left > 0) {
            const uint32_t n = left > (1u << 31) ? (1u << 31) : static_cast<uint32_t>(left);
            if (m_stream.read(out, n) != n) return QN_STS_FAILURE;
            out += n;
            left -= n;
        }
        QNIOByteOrder::convertArray<BigEndian>(values, count);
        return QN_STS_SUCCESS;
    }

    // Raw bytes, no conversion.
    QNStatus readBytes(void* buffer, uint32_t count) {
        return m_stream.read(buffer, count) == count ? QN_STS_SUCCESS : QN_STS_FAILURE;
    }

    QNIOStreamInf& getStream() const { return m_stream; }

private:
    template <typename T>
    bool takeFromWindow(T& value) {
        if (m_window == nullptr || m_window->available() < sizeof(T)) return false;
        value = QNIOByteOrder::fromBytes<BigEndian, T>(m_window->m_cursor);
        m_window->m_cursor += sizeof(T);
        return true;
    }

    template <typename T>
    QNStatus readField(T& value) {
        if (takeFromWindow(value)) return QN_STS_SUCCESS;
        const Slow<T> slow = readFieldSlowly<T>();
        value = slow.value;
        return slow.status;
    }

    template <typename T>
    struct Slow {
        T value;
        QNStatus status;
    };

    // Out of line and returning by value, so the loop around a fast read keeps its values in
    // registers.
    template <typename T>
    [[gnu::noinline, gnu::cold]] Slow<T> readFieldSlowly() {
        T value{};
        if (m_window != nullptr && m_stream.fillReadWindow() && takeFromWindow(value)) {
            return {value, QN_STS_SUCCESS};
        }
        uint8_t bytes[sizeof(T)];
        if (m_stream.read(bytes, sizeof(T)) != sizeof(T)) return {value, QN_STS_FAILURE};
        return {QNIOByteOrder::fromBytes<BigEndian, T>(bytes), QN_STS_SUCCESS};
    }

    QNIOStreamInf& m_stream;
    QNIOReadWindow* m_window;
};

}  // namespace Quenlo
