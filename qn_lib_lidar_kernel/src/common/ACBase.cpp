/*
 * Keeps the adaptive probabilities of an arithmetic coder as scaled counts. update() adds a whole
 * cycle to the total, so the caller must have counted that many symbols since the last update (for
 * bits, just the zeros). Cycles grow by about a quarter up to a cap, so a model adapts quickly at
 * first and costs less later.
 */
#include "ACBase.h"

#include <algorithm>

#include "Base.h"

namespace Quenlo {

void ACBase::BitModel::reset() {
    bit0Count = 1;
    bitCount = 2;
    bit0Prob = 1u << (kBitLengthShift - 1);
    updateCycle = bitsUntilUpdate = 4;
}

void ACBase::BitModel::update() {
    if ((bitCount += updateCycle) > kBitMaxCount) {
        bitCount = (bitCount + 1) >> 1;
        bit0Count = (bit0Count + 1) >> 1;
        // A 1 must keep some probability, so the zeros may not equal the total.
        if (bit0Count == bitCount) ++bitCount;
    }
    const uint32_t scale = 0x80000000u / bitCount;
    bit0Prob = (bit0Count * scale) >> (31 - kBitLengthShift);
    updateCycle = std::min<uint32_t>((5 * updateCycle) >> 2, 64);
    bitsUntilUpdate = updateCycle;
}

void ACBase::DataModel::setAlphabet(uint32_t n) {
    if (n < 2 || n > kMaxSymbols) throw QN_ERROR(LIDAR_BAD_ARGUMENT)("bad alphabet size");
    if (n != m_symbols) {
        m_symbols = n;
        lastSymbol = n - 1;
        distribution.assign(n, 0);
        counts.assign(n, 0);
        if (n > 16) {
            // For 256 symbols bits ends at 6: 64 slots of 512 units, about four symbols a slot.
            uint32_t bits = 3;
            while (n > (1u << (bits + 2))) ++bits;
            tableSize = 1u << bits;
            tableShift = kDataLengthShift - bits;
            table.assign(tableSize + 2, 0);
        } else {
            tableSize = tableShift = 0;
            table.clear();
        }
    }
    reset();
}

void ACBase::DataModel::reset() {
    if (m_symbols == 0) return;
    totalCount = 0;
    // Makes update() arrive at a total of m_symbols, the sum of the counts of 1.
    updateCycle = m_symbols;
    std::fill(counts.begin(), counts.end(), 1u);
    update(false);
    symbolsUntilUpdate = updateCycle = (m_symbols + 6) >> 1;
}

void ACBase::DataModel::update(bool fromEncoder) {
    if ((totalCount += updateCycle) > kDataMaxCount) {
        totalCount = 0;
        // Rounding up keeps every count at 1 or more.
        for (uint32_t& count : counts) totalCount += (count = (count + 1) >> 1);
    }
    const uint32_t scale = 0x80000000u / totalCount;
    uint32_t sum = 0;
    if (fromEncoder || tableSize == 0) {
        for (uint32_t k = 0; k < m_symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kDataLengthShift);
            sum += counts[k];
        }
    } else {
        uint32_t fill = 0;
        for (uint32_t k = 0; k < m_symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kDataLengthShift);
            sum += counts[k];
            // For slot s, table[s] and table[s + 1] become the lowest and highest symbol a decoder
            // has to consider.
            const uint32_t w = distribution[k] >> tableShift;
            while (fill < w) table[++fill] = k - 1;
        }
        table[0] = 0;
        while (fill <= tableSize) table[++fill] = m_symbols - 1;
    }
    updateCycle = std::min((5 * updateCycle) >> 2, (m_symbols + 6) << 3);
    symbolsUntilUpdate = updateCycle;
}

}  // namespace Quenlo
