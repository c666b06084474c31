#pragma once

#include <cstdint>

#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// Writes fields of a fixed byte order (true: big-endian) to a borrowed, open stream, one field
// at a time. Each write returns 0 when the stream took the whole width and 1 otherwise; callers
// replace the failure by their own code.
template <bool BigEndian>
class QNIOStreamWriter {
public:
    explicit QNIOStreamWriter(QNIOStreamInf& stream) : m_stream(stream) {}

    QNStatus write(uint8_t value) { return writeField(value); }
    QNStatus write(int8_t value) { return writeField(value); }
    QNStatus write(uint16_t value) { return writeField(value); }
    QNStatus write(int16_t value) { return writeField(value); }
    QNStatus write(uint32_t value) { return writeField(value); }
    QNStatus write(int32_t value) { return writeField(value); }
    QNStatus write(uint64_t value) { return writeField(value); }
    QNStatus write(int64_t value) { return writeField(value); }
    QNStatus write(float value) { return writeField(value); }
    QNStatus write(double value) { return writeField(value); }

    // Raw bytes, no conversion.
    QNStatus writeBytes(const void* buffer, uint32_t count) {
        return m_stream.write(buffer, count) == count ? QN_STS_SUCCESS : QN_STS_FAILURE;
    }

    QNIOStreamInf& getStream() const { return m_stream; }

private:
    template <typename T>
    QNStatus writeField(T value) {
        uint8_t bytes[sizeof(T)];
        QNIOByteOrder::toBytes<BigEndian, T>(value, bytes);
        return m_stream.write(bytes, sizeof(T)) == sizeof(T) ? QN_STS_SUCCESS : QN_STS_FAILURE;
    }

    QNIOStreamInf& m_stream;
};

}  // namespace Quenlo
