#include "QG2ScalarQuantizer.h"

#include <algorithm>
#include <cfloat>

#include "QG2DitherTable.h"

namespace Quenlo {

QG2ScalarQuantizer::QG2ScalarQuantizer(const QNIGeomRect<int, true>& rect, const uint8_t* dither)
    : m_rect(rect), m_dither(dither) {
    const int64_t w = int64_t(rect.x1) - rect.x0 + 1, h = int64_t(rect.y1) - rect.y0 + 1;
    m_count = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;
}

template <typename T>
void QG2ScalarQuantizer::decodeValues(float* out, const T* in, float w) const {
    if (w == 0.0f) {
        for (uint64_t i = 0; i < m_count; ++i) out[i] = 0.0f;
        return;
    }
    const float c = 0.5f * w;
    if (w > 0.0f && w <= FLT_MAX) {
        // The sign as a factor: 0.44 and c times 1 or -1 are exact, adding a negated value rounds
        // as subtracting it does, and 0 comes out as +0 for a positive finite width. No branch,
        // so the loop vectorises.
        for (uint64_t i = 0; i < m_count; ++i) {
            const int32_t q = in[i];
            const float sign = static_cast<float>((q > 0) - (q < 0));
            out[i] = ((static_cast<float>(q) - 0.44f * sign) * w) + c * sign;
        }
    } else {
        for (uint64_t i = 0; i < m_count; ++i) {
            const int32_t q = in[i];
            const float v = static_cast<float>(q);
            out[i] = q == 0 ? 0.0f : q > 0 ? ((v + -0.44f) * w) + c : ((v + 0.44f) * w) - c;
        }
    }
    if (m_dither) applyDither<false>(out, w);
}

void QG2ScalarQuantizer::decode(float* out, const int32_t* in, float binWidth) const {
    decodeValues(out, in, binWidth);
}

void QG2ScalarQuantizer::decode(float* out, const int16_t* in, float binWidth) const {
    decodeValues(out, in, binWidth);
}

template <bool Add>
void QG2ScalarQuantizer::applyDither(float* values, float w) const {
    const int64_t width = int64_t(m_rect.x1) - m_rect.x0 + 1;
    const int64_t height = int64_t(m_rect.y1) - m_rect.y0 + 1;
    if (width <= 0 || height <= 0) return;
    uint32_t r = uint32_t((int64_t(m_rect.y0) + m_dither[1]) & 127);
    const uint32_t c0 = uint32_t((int64_t(m_rect.x0) + m_dither[0]) & 127);
    float* row = values;
    for (int64_t y = 0; y < height; ++y, row += width) {
        const float* pattern = dither_table[r];
        // Runs up to the end of the pattern row, then from its start again.
        int64_t j = 0;
        uint32_t c = c0;
        while (j < width) {
            const int64_t run = std::min<int64_t>(width - j, 128 - c);
            for (int64_t k = 0; k < run; ++k) {
                const float d = pattern[c + k] * w;
                if (Add)
                    row[j + k] += d;
                else
                    row[j + k] -= d;
            }
            j += run;
            c = 0;
        }
        r = (r + 1) & 127;
    }
}

// The writing side adds the pattern with the same walk.
template void QG2ScalarQuantizer::applyDither<true>(float*, float) const;

}  // namespace Quenlo
