#pragma once

#include <cstdint>

#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// Reads fields of a fixed byte order (true: big-endian) from a borrowed, open stream, one field
// at a time. Each read returns 0 when the whole width arrived and 1 otherwise; callers replace
// the failure by their own code.
template <bool BigEndian>
class QNIOStreamReader {
public:
    explicit QNIOStreamReader(QNIOStreamInf& stream) : stream_(stream) {}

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

    // Raw bytes, no conversion.
    QNStatus readBytes(void* buffer, uint32_t count) {
        return stream_.read(buffer, count) == count ? QN_STS_SUCCESS : QN_STS_FAILURE;
    }

    QNIOStreamInf& getStream() const { return stream_; }

private:
    template <typename T>
    QNStatus readField(T& value) {
        uint8_t bytes[sizeof(T)];
        if (stream_.read(bytes, sizeof(T)) != sizeof(T)) return QN_STS_FAILURE;
        value = QNIOByteOrder::fromBytes<BigEndian, T>(bytes);
        return QN_STS_SUCCESS;
    }

    QNIOStreamInf& stream_;
};

}  // namespace Quenlo
