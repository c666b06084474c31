#pragma once

// The LiDAR kernel's MQ encoder into a caller's buffer, ended by the standard FLUSH (a final
// 0xFF is not written). Bytes past the buffer are counted, not written: `end` then returns more
// than the buffer's size.

#include "MQBase.h"

namespace Quenlo {

class MQEncoder : public MQBase {
public:
    void begin(void* buffer, size_t size);
    void encode(int bit, int context);
    // Terminates the segment; returns the number of bytes written.
    size_t end();

private:
    void renormalise();
    void byteOut();
    void setByte(uint8_t value);

    uint8_t* m_buffer = nullptr;
    size_t m_size = 0;
    int64_t m_position = -1;  // of the last byte B; -1 before the first
    uint8_t m_b = 0;
};

}  // namespace Quenlo
