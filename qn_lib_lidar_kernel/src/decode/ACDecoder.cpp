/*
 * Narrows an interval of m_length around m_value with each symbol or group of raw bits. begin must
 * come first and primes m_value from four bytes; each later call picks the part holding m_value
 * and renormalises once the interval is too short. Models adapt to the decoded symbols, so calls
 * must follow the order of the stream.
 */
#include "ACDecoder.h"

#include <algorithm>

namespace Quenlo {

void ACDecoder::begin(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_end = bytes + length;
    // nextByte steps before it reads, so the cursor starts one byte early.
    m_cursor = bytes - 1;
    m_value = 0;
    for (int i = 0; i < 4; ++i) m_value = (m_value << 8) | nextByte();
    m_length = kMaxLength;
}

uint32_t ACDecoder::decode(DataModel& model) {
    uint32_t s, x, y = m_length;
    if (model.tableSize) {
        const uint32_t dv = m_value / (m_length >>= kDataLengthShift);
        // Only a damaged stream points past the table.
        const uint32_t t = std::min(dv >> model.tableShift, model.tableSize);
        s = model.table[t];
        uint32_t n = model.table[t + 1] + 1;
        // The two table entries bracket the symbol; bisection narrows them to the last one whose
        // distribution does not exceed dv.
        while (n > s + 1) {
            const uint32_t m = (s + n) >> 1;
            if (model.distribution[m] > dv)
                n = m;
            else
                s = m;
        }
        x = model.distribution[s] * m_length;
        // The last symbol keeps y at the length before the shift, so it also takes what the shift
        // rounded off.
        if (s != model.lastSymbol) y = model.distribution[s + 1] * m_length;
    } else {
        x = s = 0;
        m_length >>= kDataLengthShift;
        uint32_t n = model.getAlphabet();
        uint32_t m = n >> 1;
        do {
            const uint32_t z = m_length * model.distribution[m];
            if (z > m_value) {
                n = m;
                y = z;
            } else {
                s = m;
                x = z;
            }
        } while ((m = (s + n) >> 1) != s);
    }
    m_value -= x;
    m_length = y - x;
    if (m_length < kMinLength) renormalise();
    ++model.counts[s];
    if (--model.symbolsUntilUpdate == 0) model.update(false);
    return s;
}

int ACDecoder::getBit() {
    m_length >>= 1;
    const int bit = m_value >= m_length;
    if (bit) m_value -= m_length;
    if (m_length < kMinLength) renormalise();
    return bit;
}

uint32_t ACDecoder::getBits(int n) {
    // With length 0x1000000 and n = 3 a slot is 0x200000; value 0x500000 then yields 2 and leaves
    // 0x100000.
    const uint32_t s = m_value / (m_length >>= n);
    m_value -= m_length * s;
    if (m_length < kMinLength) renormalise();
    return s;
}

}  // namespace Quenlo
