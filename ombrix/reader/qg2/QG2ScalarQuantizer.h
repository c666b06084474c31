#pragma once

#include <cstdint>

#include "QNIGeomRect.h"

namespace Quenlo {

// Uniform scalar (de)quantiser of one rectangle of subband coefficients, with subtractive dither
// for band 0 of dithered images.
class QG2ScalarQuantizer {
public:
    // dither: the subband's column and row offsets, null for none.
    QG2ScalarQuantizer(const QNIGeomRect<int, true>& rect, const uint8_t* dither);

    // out and in may be the same memory.
    void decode(float* out, const int32_t* in, float binWidth) const;
    void decode(float* out, const int16_t* in, float binWidth) const;
    // The quantising side: dither added first, then bins of width binWidth around the
    // reconstruction points of decode().
    void encode(int16_t* out, float* in, float binWidth) const;
    void doDither(float* values, float binWidth) const;

    uint64_t getCount() const { return m_count; }

private:
    template <typename T>
    void decodeValues(float* out, const T* in, float binWidth) const;
    template <bool Add>
    void applyDither(float* values, float binWidth) const;

    const QNIGeomRect<int, true>& m_rect;
    const uint8_t* m_dither;
    uint64_t m_count;
};

}  // namespace Quenlo
