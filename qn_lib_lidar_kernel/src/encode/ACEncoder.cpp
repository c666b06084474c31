/*
 * Narrows an interval held in m_base and m_length by each symbol's share in its model, and shifts
 * out the base's top byte whenever the length gets small. Between begin and end, an addition that
 * wraps the base carries into bytes already stored. Models adapt as they code, so decoding must
 * repeat the same sequence of calls.
 */
#include "ACEncoder.h"

namespace Quenlo {

void ACEncoder::begin(void* buffer, size_t size) {
    m_start = static_cast<uint8_t*>(buffer);
    m_size = size;
    m_position = 0;
    m_base = 0;
    m_length = kMaxLength;
}

// A run of 0xFF turns to 0x00 and the byte before it takes the carry: 12 FF FF becomes 13 00 00.
void ACEncoder::propagateCarry() {
    size_t p = m_position;
    while (p > 0) {
        --p;
        if (p >= m_size) continue;  // a byte past the buffer was never kept
        if (m_start[p] != 0xFF) {
            ++m_start[p];
            return;
        }
        m_start[p] = 0;
    }
}

void ACEncoder::renormalise() {
    do {
        if (m_position < m_size) m_start[m_position] = uint8_t(m_base >> 24);
        ++m_position;
        m_base <<= 8;
    } while ((m_length <<= 8) < kMinLength);
}

void ACEncoder::encode(int bit, BitModel& model) {
    const uint32_t x = model.bit0Prob * (m_length >> kBitLengthShift);
    if (bit == 0) {
        m_length = x;
        ++model.bit0Count;
    } else {
        add(x);
        m_length -= x;
    }
    if (m_length < kMinLength) renormalise();
    if (--model.bitsUntilUpdate == 0) model.update();
}

void ACEncoder::encode(uint32_t symbol, DataModel& model) {
    uint32_t x;
    // The last symbol takes all that is left of the interval, including what the shift rounds
    // away, so no upper bound is looked up.
    if (symbol == model.lastSymbol) {
        x = model.distribution[symbol] * (m_length >> kDataLengthShift);
        add(x);
        m_length -= x;
    } else {
        x = model.distribution[symbol] * (m_length >>= kDataLengthShift);
        add(x);
        m_length = model.distribution[symbol + 1] * m_length - x;
    }
    if (m_length < kMinLength) renormalise();
    ++model.counts[symbol];
    if (--model.symbolsUntilUpdate == 0) model.update(true);
}

void ACEncoder::putBit(int bit) {
    m_length >>= 1;
    if (bit) add(m_length);
    if (m_length < kMinLength) renormalise();
}

void ACEncoder::putBits(uint32_t value, int n) {
    m_length >>= n;
    add(value * m_length);
    if (m_length < kMinLength) renormalise();
}

size_t ACEncoder::end() {
    // The shortened length makes renormalise emit one byte here and two in the other branch.
    if (m_length > 2 * kMinLength) {
        add(kMinLength);
        m_length = kMinLength >> 1;
    } else {
        add(kMinLength >> 1);
        m_length = kMinLength >> 9;
    }
    renormalise();
    return m_position;
}

}  // namespace Quenlo
