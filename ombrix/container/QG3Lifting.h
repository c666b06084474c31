#pragma once

#include <cstdint>

namespace Quenlo {

// Rounding of the reversible 5/3 lifting: t/2 and t/4 rounded half to even, with floor
// division so negative sums round the same way. Sums are formed in 64 bits so no input can
// overflow; results outside 32 bits (only corrupt coefficients give them) wrap.
struct QG3Lifting {
    static int64_t rhe2(int64_t t) { return (t + ((t >> 1) & 1)) >> 1; }
    static int64_t rhe4(int64_t t) { return (t + 1 + ((t >> 2) & 1)) >> 2; }
    static int narrow(int64_t v) { return int(int32_t(uint32_t(uint64_t(v)))); }
    static int add(int a, int b) { return int(int32_t(uint32_t(a) + uint32_t(b))); }
    static int sub(int a, int b) { return int(int32_t(uint32_t(a) - uint32_t(b))); }
    // rhe4(a + b) and rhe2(a + b) in 32 bits, exactly: the quotients and remainders of a and b
    // are added apart, so nothing overflows, and loops over rows vectorise.
    static int rhe4Sum(int a, int b) {
        const int r = (a & 3) + (b & 3);
        const int q = (a >> 2) + (b >> 2) + (r >> 2);
        return q + (((r & 3) + 1 + (q & 1)) >> 2);
    }
    static int rhe2Sum(int a, int b) {
        const int r = (a & 1) + (b & 1);
        const int q = (a >> 1) + (b >> 1) + (r >> 1);
        return q + (r & q & 1);
    }
};

}  // namespace Quenlo
