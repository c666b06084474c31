#pragma once

#include <cstdint>

namespace Quenlo {

// The state word of one coefficient during bit-plane coding, kept in an array with a border of
// two words on every side so that neighbour updates need no edge tests. Bits 0 to 7 say which
// neighbours are significant (below-right, below-left, above-right, above-left, right, left,
// above, below), bits 8 to 11 which direct neighbours are significant and positive (right,
// left, above, below).
class QG3CoefficientState {
public:
    QG3CoefficientState() = delete;

    static constexpr int kBorder = 2;
    static constexpr uint32_t REFINED = 1u << 12;
    static constexpr uint32_t SIGNIFICANT = 1u << 13;
    static constexpr uint32_t SIGN = 0x80000000u;  // in the coefficient, while coding
    static constexpr uint32_t MAGNITUDE = 0x7FFFFFFFu;

    static unsigned significanceIndex(uint32_t s) { return s & 0xFF; }
    static unsigned signIndex(uint32_t s) { return (s >> 4) & 0xFF; }

    // Marks the coefficient at `st` significant and tells its neighbours; raw planes tell only
    // the four direct ones.
    template <bool Diagonals>
    static inline void becomeSignificant(uint32_t* st, intptr_t stride, bool negative) {
        st[0] |= SIGNIFICANT;
        st[-1] |= 1u << 4;
        st[1] |= 1u << 5;
        st[-stride] |= 1u << 7;
        st[stride] |= 1u << 6;
        if (Diagonals) {
            st[-stride - 1] |= 1u << 0;
            st[-stride + 1] |= 1u << 1;
            st[stride - 1] |= 1u << 2;
            st[stride + 1] |= 1u << 3;
        }
        if (!negative) {
            st[-1] |= 1u << 8;
            st[1] |= 1u << 9;
            st[-stride] |= 1u << 11;
            st[stride] |= 1u << 10;
        }
    }
};

}  // namespace Quenlo
