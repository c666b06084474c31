#pragma once

#include <cstdint>

// The context rules of the bit-plane coder, evaluated over the neighbour bits of a coefficient's
// state word. The tables in QG3ContextTables.cpp are printed from these by gen_context_tables,
// and a test recomputes them.
//
// Significance index (state bits 0 to 7): 0 below-right, 1 below-left, 2 above-right,
// 3 above-left, 4 right, 5 left, 6 above, 7 below. Sign index (state bits 4 to 11): 0 right,
// 1 left, 2 above, 3 below significant; 4 right, 5 left, 6 above, 7 below positive.
namespace QG3ContextRules {

inline int bit(unsigned value, int n) { return int((value >> n) & 1u); }

// Neighbour counts of a significance index: horizontal, vertical, diagonal.
inline int horizontal(unsigned index) { return bit(index, 4) + bit(index, 5); }
inline int vertical(unsigned index) { return bit(index, 6) + bit(index, 7); }
inline int diagonal(unsigned index) {
    return bit(index, 0) + bit(index, 1) + bit(index, 2) + bit(index, 3);
}

// Significance of bands low-pass across rows (LL and LH): horizontal neighbours count most.
inline uint8_t significanceLowHigh(int h, int v, int d) {
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : uint8_t(d);
}

inline uint8_t significanceLL(unsigned index) {
    return significanceLowHigh(horizontal(index), vertical(index), diagonal(index));
}

// The HL band: the same rule with the roles of rows and columns exchanged.
inline uint8_t significanceHL(unsigned index) {
    return significanceLowHigh(vertical(index), horizontal(index), diagonal(index));
}

inline uint8_t significanceHH(unsigned index) {
    const int hv = horizontal(index) + vertical(index);
    const int d = diagonal(index);
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    return hv >= 2 ? 2 : uint8_t(hv);
}

// First refinement: whether any neighbour is significant.
inline uint8_t refinement(unsigned index) { return (index & 0xFF) ? 15 : 14; }

// Contribution of one neighbour to a sign context: +1 significant positive, -1 significant
// negative, 0 insignificant.
inline int signContribution(unsigned index, int significantBit, int positiveBit) {
    if (!bit(index, significantBit)) return 0;
    return bit(index, positiveBit) ? 1 : -1;
}

inline int clampUnit(int v) { return v > 1 ? 1 : (v < -1 ? -1 : v); }

inline int signH(unsigned index) {
    return clampUnit(signContribution(index, 0, 4) + signContribution(index, 1, 5));
}
inline int signV(unsigned index) {
    return clampUnit(signContribution(index, 2, 6) + signContribution(index, 3, 7));
}

inline uint8_t signContext(unsigned index) {
    const int h = signH(index);
    const int v = signV(index);
    const int hs = h < 0 ? -h : h;
    if (hs == 1) return uint8_t(12 + h * v);  // 13 same signs, 12 no vertical, 11 opposite
    return uint8_t(v == 0 ? 9 : 10);
}

// The predicted sign: 1 (negative) where the neighbours lean negative.
inline uint8_t signPrediction(unsigned index) {
    const int h = signH(index);
    const int v = signV(index);
    return (h < 0 || (h == 0 && v < 0)) ? 1 : 0;
}

}  // namespace QG3ContextRules
