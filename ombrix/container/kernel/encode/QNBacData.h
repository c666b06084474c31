#pragma once

#include <cstdint>

namespace Quenlo {

// The bytes an MQ encoder produced: a growable buffer made with array new, so that a plane can
// take it over. Growth that cannot be had throws QNUtilException(8).
class QNBacData {
public:
    QNBacData() = default;
    QNBacData(const QNBacData&) = delete;
    QNBacData& operator=(const QNBacData&) = delete;
    ~QNBacData();

    void append(const uint8_t* bytes, uint32_t count);
    // Drops bytes from the end down to `length` (no-op when already shorter).
    void truncate(uint32_t length);
    // Hands the buffer to the caller (free with delete[]) and empties this object.
    uint8_t* detach();

    uint32_t getLength() const { return m_length; }
    const uint8_t* getBytes() const { return m_buffer; }

private:
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    uint8_t* m_buffer = nullptr;
};

}  // namespace Quenlo
