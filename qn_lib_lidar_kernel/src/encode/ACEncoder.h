#pragma once

// The adaptive arithmetic encoder into a caller's buffer, the exact counterpart of ACDecoder.
// Bytes past the buffer are counted, not written: `end` then returns more than its size.

#include "ACBase.h"

namespace Quenlo {

class ACEncoder : public ACBase {
public:
    void begin(void* buffer, size_t size);
    void encode(int bit, BitModel& model);
    void encode(uint32_t symbol, DataModel& model);
    void putBit(int bit);
    // n of 1 to 16 bits, most significant first.
    void putBits(uint32_t value, int n);
    // Returns the number of bytes written.
    size_t end();

private:
    void propagateCarry();
    void renormalise();
    void add(uint32_t x) {
        const uint32_t before = m_base;
        m_base += x;
        if (m_base < before) propagateCarry();
    }

    uint8_t* m_start = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

}  // namespace Quenlo
