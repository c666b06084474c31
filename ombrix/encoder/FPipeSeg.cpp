#include "FPipeSeg.h"

#include <algorithm>

namespace Quenlo {

namespace {

inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

}  // namespace

// Rounded halves and quarters of a + b, halves to even, in wrapping 32-bit arithmetic.
int32_t FPipeSeg::roundHalf(int32_t a, int32_t b) {
    const int32_t s = wrapAdd(a, b);
    return (s >> 1) + (s & (s >> 1) & 1);
}

int32_t FPipeSeg::roundQuarter(int32_t a, int32_t b) {
    const int32_t s = wrapAdd(a, b);
    return (s >> 2) + ((s | (s >> 2)) & (s >> 1) & 1);
}

void FPipeSeg::horizontal(const int32_t* x, uint32_t w, int32_t* low, int32_t* high) {
    if (w == 1) {
        low[0] = x[0];
        return;
    }
    const uint32_t nh = w / 2, nl = (w + 1) / 2;
    for (uint32_t k = 0; k < nh; ++k) {
        const uint32_t right = 2 * k + 2 < w ? 2 * k + 2 : 2 * k;
        high[k] = wrapSub(x[2 * k + 1], roundHalf(x[2 * k], x[right]));
    }
    for (uint32_t k = 0; k < nl; ++k) {
        const int32_t left = k == 0 ? high[0] : high[k - 1];
        const int32_t right = k < nh ? high[k] : high[k - 1];
        low[k] = wrapAdd(x[2 * k], roundQuarter(left, right));
    }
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
    for (uint32_t i = 0; i < w; ++i) st.d[i] = wrapSub(st.odd[i], roundHalf(st.even[i], next[i]));
    const std::vector<int32_t>& left = st.haveD ? st.dPrev : st.d;
    for (uint32_t i = 0; i < w; ++i) st.s[i] = wrapAdd(st.even[i], roundQuarter(left[i], st.d[i]));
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
