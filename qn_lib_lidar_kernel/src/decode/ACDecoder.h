#pragma once

// The adaptive arithmetic decoder over a caller's bytes; bytes past the end read as 0.

#include "ACBase.h"

namespace Quenlo {

class ACDecoder : public ACBase {
public:
    void begin(const void* data, size_t length);
    void end() {}

    int decode(BitModel& model) {
        const uint32_t x = model.bit0Prob * (m_length >> kBitLengthShift);
        int bit;
        if (m_value < x) {
            bit = 0;
            m_length = x;
            ++model.bit0Count;
        } else {
            bit = 1;
            m_value -= x;
            m_length -= x;
        }
        if (m_length < kMinLength) renormalise();
        if (--model.bitsUntilUpdate == 0) model.update();
        return bit;
    }
    uint32_t decode(DataModel& model);
    int getBit();
    // n of 1 to 16 bits, most significant first.
    uint32_t getBits(int n);

private:
    uint8_t nextByte() { return ++m_cursor < m_end ? *m_cursor : 0; }
    void renormalise() {
        if (m_length == 0) m_length = 1;  // no valid stream empties the interval: never hang
        do m_value = (m_value << 8) | nextByte();
        while ((m_length <<= 8) < kMinLength);
    }

    const uint8_t* m_cursor = nullptr;
    const uint8_t* m_end = nullptr;
    uint32_t m_value = 0;
};

}  // namespace Quenlo
