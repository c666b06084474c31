#pragma once

// The adaptive arithmetic coder's models and registers, shared by its encoder and decoder: a
// binary model (probability of 0 in units of 2^-13) and a multi-symbol model (cumulative
// distribution in units of 2^-15, with a lookup table for the decoder above 16 symbols). All
// arithmetic is unsigned 32-bit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quenlo {

class ACBase {
public:
    static constexpr uint32_t kMinLength = 0x01000000u;
    static constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
    static constexpr int kBitLengthShift = 13;
    static constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
    static constexpr int kDataLengthShift = 15;
    static constexpr uint32_t kDataMaxCount = 1u << kDataLengthShift;
    // Larger alphabets leave symbols of no width in a distribution of 2^15 units.
    static constexpr uint32_t kMaxSymbols = 1u << 11;

    class BitModel {
    public:
        BitModel() { reset(); }
        void reset();
        void update();

        uint32_t updateCycle;
        uint32_t bitsUntilUpdate;
        uint32_t bit0Prob;
        uint32_t bit0Count;
        uint32_t bitCount;
    };

    class DataModel {
    public:
        DataModel() = default;
        // n from 2 to kMaxSymbols, else 40007 "bad alphabet size".
        void setAlphabet(uint32_t n);
        void reset();
        void update(bool fromEncoder);

        uint32_t getAlphabet() const { return m_symbols; }

        std::vector<uint32_t> distribution;
        std::vector<uint32_t> counts;
        std::vector<uint32_t> table;  // decoder lookup, entries 0 .. tableSize + 1
        uint32_t totalCount = 0;
        uint32_t updateCycle = 0;
        uint32_t symbolsUntilUpdate = 0;
        uint32_t lastSymbol = 0;
        uint32_t tableSize = 0;
        uint32_t tableShift = 0;

    private:
        uint32_t m_symbols = 0;
    };

protected:
    uint32_t m_base = 0;
    uint32_t m_length = 0;
};

}  // namespace Quenlo
