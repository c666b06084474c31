#include "FPipeSeg.h"

#include <algorithm>
#include <cstddef>

namespace Quenlo {

namespace {

inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

}  // namespace

// The loops below have no branch in their bodies, so that the compiler keeps them in vector
// registers; the edges are done apart.
void FPipeSeg::horizontal(const int32_t* xIn, uint32_t w, int32_t* lowOut, int32_t* highOut) {
    const int32_t* __restrict x = xIn;
    int32_t* __restrict low = lowOut;
    int32_t* __restrict high = highOut;
    if (w == 1) {
        low[0] = x[0];
        return;
    }
    const uint32_t nh = w / 2, nl = (w + 1) / 2;
    // The last high value of an even width mirrors its right neighbour.
    const uint32_t inner = (w & 1) ? nh : nh - 1;
    for (size_t k = 0; k < inner; ++k) {
        high[k] = wrapSub(x[2 * k + 1], roundHalf(x[2 * k], x[2 * k + 2]));
    }
    if (inner < nh) high[inner] = wrapSub(x[2 * inner + 1], roundHalf(x[2 * inner], x[2 * inner]));
    low[0] = wrapAdd(x[0], roundQuarter(high[0], high[0]));
    for (size_t k = 1; k < nh; ++k) {
        low[k] = wrapAdd(x[2 * k], roundQuarter(high[k - 1], high[k]));
    }
    // An odd width ends on a low value whose right neighbour mirrors its left one.
    if (nl > nh) low[nh] = wrapAdd(x[2 * nh], roundQuarter(high[nh - 1], high[nh - 1]));
}

FPipeSeg::FPipeSeg(uint8_t level, uint32_t width, uint16_t bands, Sink& sink)
    : m_level(level), m_width(width), m_sink(sink), m_bands(bands) {
    for (BandState& st : m_bands) {
        st.even.assign(width, 0);
        st.odd.assign(width, 0);
        st.dPrev.assign(width, 0);
        st.d.assign(width, 0);
        st.s.assign(width, 0);
        st.in.assign(width, 0);
    }
}

// With x(2k) in `even`, x(2k+1) in `odd` and x(2k+2) at `next` (x(2k) mirrored at the bottom):
// d(k) and s(k).
void FPipeSeg::emitPair(BandState& st, uint16_t band, const int32_t* next) {
    const uint32_t w = m_width;
    int32_t* __restrict d = st.d.data();
    int32_t* __restrict s = st.s.data();
    const int32_t* __restrict even = st.even.data();
    const int32_t* __restrict odd = st.odd.data();
    for (uint32_t i = 0; i < w; ++i) d[i] = wrapSub(odd[i], roundHalf(even[i], next[i]));
    const int32_t* left = st.haveD ? st.dPrev.data() : d;
    for (uint32_t i = 0; i < w; ++i) s[i] = wrapAdd(even[i], roundQuarter(left[i], d[i]));
    st.dPrev.swap(st.d);
    st.haveD = true;
    m_sink.row(m_level, band, false, st.s.data());
    m_sink.row(m_level, band, true, st.dPrev.data());
}

void FPipeSeg::push(uint16_t band, const int32_t* samples) {
    BandState& st = m_bands[band];
    horizontal(samples, m_width, st.in.data(), st.in.data() + (m_width + 1) / 2);
    if (st.rows & 1) {
        st.odd.swap(st.in);
    } else {
        if (st.rows > 0) emitPair(st, band, st.in.data());
        st.even.swap(st.in);
    }
    ++st.rows;
}

void FPipeSeg::finish(uint16_t band) {
    BandState& st = m_bands[band];
    if (st.rows == 0) return;
    if (st.rows & 1) {
        // The last row is even: only its low value remains.
        if (st.rows == 1) {
            m_sink.row(m_level, band, false, st.even.data());
            return;
        }
        const uint32_t w = m_width;
        for (uint32_t i = 0; i < w; ++i) {
            st.s[i] = wrapAdd(st.even[i], roundQuarter(st.dPrev[i], st.dPrev[i]));
        }
        m_sink.row(m_level, band, false, st.s.data());
    } else {
        emitPair(st, band, st.even.data());
    }
}

}  // namespace Quenlo
