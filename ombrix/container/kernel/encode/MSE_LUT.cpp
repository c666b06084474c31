/*
 * Tabulates squared-error reductions in units of the coded plane's bit value squared, and computes
 * subband weights separately.
 */
#include "MSE_LUT.h"

#include <cmath>

namespace Quenlo {

MSE_LUT::MSE_LUT() {
    m_values[0] = 1.0f;
    for (int a = 0; a < 128; ++a) {
        const double up = a + 128, down = a - 64;
        m_values[kSignificance + a] = float((up * up - down * down) * std::ldexp(1.0, -14));
        // The gain can be negative: a = 64 gives (0 - 1024) / 4096 = -0.25.
        const double now = a - 64, before = (a % 64) - 32;
        m_values[kRefinement + a] = float((now * now - before * before) * std::ldexp(1.0, -12));
    }
}

float MSE_LUT::band_weight(uint8_t subband) {
    if (subband == 0) return 1.0f;
    // Subband 8 is group 2, position 0: 1/16 · 1/4 = 1/64.
    const int group = (subband + 3) / 4;
    const int position = subband % 4;
    const float kind = position == 1 ? 1.0f : (position == 0 ? 1.0f / 16 : 1.0f / 4);
    return std::ldexp(kind, -2 * (group - 1));
}

}  // namespace Quenlo
