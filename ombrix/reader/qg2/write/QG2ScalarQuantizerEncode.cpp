#include <cmath>

#include "QG2ScalarQuantizer.h"

namespace Quenlo {

void QG2ScalarQuantizer::doDither(float* values, float binWidth) const {
    if (m_dither) applyDither<true>(values, binWidth);
}

void QG2ScalarQuantizer::encode(int16_t* out, float* in, float binWidth) const {
    if (binWidth == 0.0f) {
        for (uint64_t i = 0; i < m_count; ++i) out[i] = 0;
        return;
    }
    doDither(in, binWidth);
    // Bin q > 0 is [q - 0.44, q + 0.56) bin widths, so decode's point sits at its middle.
    for (uint64_t i = 0; i < m_count; ++i) {
        const float a = std::fabs(in[i]) / binWidth;
        float q = std::floor(a + 0.44f);
        if (q > 32767.0f) q = 32767.0f;
        out[i] = int16_t(in[i] < 0 ? -q : q);
    }
}

}  // namespace Quenlo
