/*
 * Supplies the decoder tests with images, their reference wavelet coefficients and a plane store
 * client that serves them. makeImage produces samples, forward splits them level by level into
 * subbands, and MemoryPlaneStoreClient encodes one subblock of those on each fetch. The transform
 * is an integer one that reverses exactly, because analyse and synthesise apply the same rounded
 * terms with opposite signs. The client refers to the Coded it is given, which must therefore
 * outlive it.
 */
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "MSE_LUT.h"
#include "QG3ColorTransformSupport.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneStore.h"
#include "QG3PlaneStoreClient.h"
#include "QG3SubblockData.h"
#include "QNUtilException.h"

namespace Quenlo::decodetest {

using Plane = std::vector<int>;  // one band, row-major
using Image = std::vector<Plane>;

// C++ division truncates towards zero, so a quotient with a remainder and operands of unlike sign
// is lowered by one: -3 / 2 gives -1, corrected to -2.
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// Half of t, with ties going to the even neighbour: 3 gives 2, 5 gives 2 and -3 gives -2. The
// remainder from floorDiv is 0 or 1 even for negative t, so one test is enough.
inline int64_t rhe2(int64_t t) {
    const int64_t f = floorDiv(t, 2);
    return f + ((t - 2 * f == 1 && (f & 1)) ? 1 : 0);
}
// A quarter of t, rounded to nearest with ties to even: 6 gives 2 (1.5), 10 gives 2 (2.5) and 7
// gives 2 (1.75).
inline int64_t rhe4(int64_t t) {
    const int64_t f = floorDiv(t, 4);
    const int64_t m = t - 4 * f;
    return f + ((m == 3 || (m == 2 && (f & 1))) ? 1 : 0);
}

// One-dimensional analysis of n samples at x[0], x[step], …: low-pass then high-pass values.
inline void analyse(std::vector<int64_t>& x, std::vector<int64_t>& s, std::vector<int64_t>& d) {
    // For x = 1, 2, 3, 10 the high-pass values are 2 - 2 = 0 and 10 - 3 = 7, and the low-pass
    // values 1 + 0 = 1 and 3 + rhe4(0 + 7) = 5. An odd n has one more low-pass value than
    // high-pass.
    const int64_t n = int64_t(x.size());
    const int64_t nd = n / 2, ns = (n + 1) / 2;
    s.assign(ns, 0);
    d.assign(nd, 0);
    // Mirrors an index past the end about the last sample: with n = 4, index 4 reads x[2]. Only an
    // even n needs it, for the right neighbour of the last sample.
    auto X = [&](int64_t i) { return i >= n ? x[2 * (n - 1) - i] : x[i]; };
    // The high-pass values must be complete first, because the low-pass loop reads them.
    for (int64_t k = 0; k < nd; ++k) d[k] = x[2 * k + 1] - rhe2(X(2 * k) + X(2 * k + 2));
    for (int64_t k = 0; k < ns; ++k) {
        // A single sample has no high-pass value, so it passes through unchanged and d, which is
        // empty, is not read.
        if (nd == 0) {
            s[k] = x[2 * k];
            continue;
        }
        // At either end the one available neighbour counts twice: k = 0 uses d[0] + d[0], and the
        // last k of an odd n uses d[nd - 1] twice.
        const int64_t a = d[std::max<int64_t>(0, k - 1)];
        const int64_t b = d[std::min(k, nd - 1)];
        s[k] = x[2 * k] + rhe4(a + b);
    }
}

// The inverse of analyse.
inline void synthesise(const std::vector<int64_t>& s, const std::vector<int64_t>& d,
                       std::vector<int64_t>& x) {
    // s must have as many values as d or one more, as analyse leaves them.
    const int64_t ns = int64_t(s.size()), nd = int64_t(d.size()), n = ns + nd;
    x.assign(n, 0);
    for (int64_t k = 0; k < ns; ++k) {
        if (nd == 0) {
            x[2 * k] = s[k];
            continue;
        }
        // Even samples are restored first, since the odd ones are predicted from them. For s = 1,
        // 5 and d = 0, 7 this gives 1 and 5 - 2 = 3; the loop below then gives 2 and 7 + 3 = 10.
        x[2 * k] = s[k] - rhe4(d[std::max<int64_t>(0, k - 1)] + d[std::min(k, nd - 1)]);
    }
    for (int64_t k = 0; k < nd; ++k) {
        // Past the last even sample, that sample serves as its own right neighbour, matching the
        // mirroring in analyse.
        const int64_t right = x[std::min(2 * k + 2, 2 * (ns - 1))];
        x[2 * k + 1] = d[k] + rhe2(x[2 * k] + right);
    }
}

// A row-major plane of w × h values. The index is computed in 64 bits so that large planes do not
// wrap, and it is not checked against the bounds.
struct Array {
    uint32_t w = 0, h = 0;
    std::vector<int64_t> v;
    int64_t& at(uint32_t x, uint32_t y) { return v[uint64_t(y) * w + x]; }
    int64_t at(uint32_t x, uint32_t y) const { return v[uint64_t(y) * w + x]; }
};

// One analysis level, horizontal then vertical: LL, HL (high x), LH (high y), HH.
inline void analyseLevel(const Array& in, Array& ll, Array& hl, Array& lh, Array& hh) {
    // The low half takes the extra sample of an odd size: a height of 21 splits into 11 and 10. A
    // width or height of 1 leaves the high half empty.
    const uint32_t lw = (in.w + 1) / 2, hw = in.w / 2, lhh = (in.h + 1) / 2, hhh = in.h / 2;
    Array lo{lw, in.h, std::vector<int64_t>(uint64_t(lw) * in.h)};
    Array hi{hw, in.h, std::vector<int64_t>(uint64_t(hw) * in.h)};
    std::vector<int64_t> x, s, d;
    for (uint32_t y = 0; y < in.h; ++y) {
        x.assign(in.v.begin() + uint64_t(y) * in.w, in.v.begin() + uint64_t(y + 1) * in.w);
        analyse(x, s, d);
        for (uint32_t i = 0; i < lw; ++i) lo.at(i, y) = s[i];
        for (uint32_t i = 0; i < hw; ++i) hi.at(i, y) = d[i];
    }
    auto columns = [&](const Array& a, Array& low, Array& high) {
        low = {a.w, lhh, std::vector<int64_t>(uint64_t(a.w) * lhh)};
        high = {a.w, hhh, std::vector<int64_t>(uint64_t(a.w) * hhh)};
        for (uint32_t c = 0; c < a.w; ++c) {
            x.resize(a.h);
            for (uint32_t y = 0; y < a.h; ++y) x[y] = a.at(c, y);
            analyse(x, s, d);
            for (uint32_t i = 0; i < lhh; ++i) low.at(c, i) = s[i];
            for (uint32_t i = 0; i < hhh; ++i) high.at(c, i) = d[i];
        }
    };
    // Rounding makes the order of the two directions matter: rows were analysed first, so
    // synthesiseLevel has to undo the columns first.
    columns(lo, ll, lh);
    columns(hi, hl, hh);
}

// One synthesis level, vertical then horizontal; the inverse of analyseLevel.
inline Array synthesiseLevel(const Array& ll, const Array& hl, const Array& lh, const Array& hh,
                             uint32_t w, uint32_t h) {
    std::vector<int64_t> x, s, d;
    auto columns = [&](const Array& low, const Array& high, uint32_t width) {
        Array out{width, h, std::vector<int64_t>(uint64_t(width) * h)};
        for (uint32_t c = 0; c < width; ++c) {
            s.resize(low.h);
            d.resize(high.h);
            for (uint32_t i = 0; i < low.h; ++i) s[i] = low.at(c, i);
            for (uint32_t i = 0; i < high.h; ++i) d[i] = high.at(c, i);
            synthesise(s, d, x);
            for (uint32_t y = 0; y < h; ++y) out.at(c, y) = x[y];
        }
        return out;
    };
    // Pairs the subbands as analyseLevel split them: LL and LH share the horizontally low half, HL
    // and HH the high one. w and h must be the size before the split, as the halves alone do not
    // tell the decoder's caller which sizes were odd.
    const Array lo = columns(ll, lh, (w + 1) / 2);
    const Array hi = columns(hl, hh, w / 2);
    Array out{w, h, std::vector<int64_t>(uint64_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        s.resize(lo.w);
        d.resize(hi.w);
        for (uint32_t i = 0; i < lo.w; ++i) s[i] = lo.at(i, y);
        for (uint32_t i = 0; i < hi.w; ++i) d[i] = hi.at(i, y);
        synthesise(s, d, x);
        for (uint32_t i = 0; i < w; ++i) out.at(i, y) = x[i];
    }
    return out;
}

// The coefficients of an image as the encoder stores them: every subband of every band, with
// low-pass values beyond ±clip moved into the overflow bands, optionally in YIQ form.
struct Coded {
    std::vector<std::vector<Array>> subbands;  // [band][subband]
    std::vector<std::vector<Array>> lowpass;   // [band][level]: true low-pass image at level z
};

inline Coded forward(const Image& image, uint32_t w, uint32_t h, uint8_t levels, int64_t clip,
                     bool yiq) {
    Coded coded;
    const size_t bands = image.size();
    // Subband 0 is the coarsest low-pass band. Group g then takes four: overflow at 4g - 3, HL at
    // 4g - 2, LH at 4g - 1 and HH at 4g. With two levels, the finest group is g = 2, subbands 5 to
    // 8.
    coded.subbands.assign(bands, std::vector<Array>(4 * levels + 1));
    coded.lowpass.assign(bands, std::vector<Array>(levels + 1));
    for (size_t b = 0; b < bands; ++b) {
        Array cur{w, h, std::vector<int64_t>(image[b].begin(), image[b].end())};
        coded.lowpass[b][0] = cur;
        // Runs from the finest group to the coarsest, each level splitting the low-pass result of
        // the one before.
        for (int g = levels; g >= 1; --g) {
            Array ll, hl, lh, hh;
            analyseLevel(cur, ll, hl, lh, hh);
            coded.lowpass[b][levels - g + 1] = ll;
            Array over = ll;
            for (size_t i = 0; i < ll.v.size(); ++i) {
                // With a clip of 100, a value of 130 becomes 100 plus an overflow of 30, and -130
                // becomes -100 and -30. The two always add up to the value before clipping.
                const int64_t c = std::clamp<int64_t>(ll.v[i], -clip, clip);
                over.v[i] = ll.v[i] - c;
                ll.v[i] = c;
            }
            coded.subbands[b][4 * g - 3] = over;
            coded.subbands[b][4 * g - 2] = hl;
            coded.subbands[b][4 * g - 1] = lh;
            coded.subbands[b][4 * g] = hh;
            // The next level analyses the clipped values, so a decoder has to add the overflow
            // band back after rebuilding this low-pass image and before using it for the finer
            // level.
            cur = ll;
        }
        coded.subbands[b][0] = cur;
    }
    // The colour transform is applied to the coefficients of the first three bands, overflow
    // subbands included. Further bands, and all of the lowpass images, keep their original form.
    if (yiq && bands >= 3) {
        QG3ColorTransformSupport::RGB2YIQ t;
        for (size_t sb = 0; sb < coded.subbands[0].size(); ++sb) {
            const size_t n = coded.subbands[0][sb].v.size();
            // The transform works on int samples in place, so the 64-bit values are copied out and
            // back.
            std::vector<int> r(n), g(n), bl(n);
            for (size_t i = 0; i < n; ++i) {
                r[i] = int(coded.subbands[0][sb].v[i]);
                g[i] = int(coded.subbands[1][sb].v[i]);
                bl[i] = int(coded.subbands[2][sb].v[i]);
            }
            int* p[3] = {r.data(), g.data(), bl.data()};
            t.transform(p, 0, 0, int(n), 1);
            for (size_t i = 0; i < n; ++i) {
                coded.subbands[0][sb].v[i] = r[i];
                coded.subbands[1][sb].v[i] = g[i];
                coded.subbands[2][sb].v[i] = bl[i];
            }
        }
    }
    return coded;
}

class MemoryPlaneStore : public QG3PlaneStore {
public:
    using QG3PlaneStore::QG3PlaneStore;
};

// A plane store client over coefficients held in memory: each fetch codes the subblock's
// selected bands into planes, so decoding them exercises the whole bit-plane path.
class MemoryPlaneStoreClient : public QG3PlaneStoreClient {
public:
    MemoryPlaneStoreClient(const QG3PlaneStore& store, const Coded& coded)
        : QG3PlaneStoreClient(store, nullptr), m_coded(coded) {}

    bool hasSubblock(uint8_t subband, uint32_t subblock) const override {
        if (absent.count({subband, subblock})) return false;
        uint16_t w, h;
        // A subblock without area counts as not stored, just like one listed in absent.
        m_info->getSubblockWidthHeight(subband, subblock, w, h);
        return w > 0 && h > 0;
    }
    bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override {
        return countSubblocksInRange(subband, first, last) > 0;
    }
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override {
        uint32_t n = 0;
        // Both ends of the range are included.
        for (uint32_t i = first; i <= last; ++i) n += hasSubblock(subband, i) ? 1 : 0;
        return n;
    }
    QNStatus getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                     QG3SubblockData& data) const override {
        // Counted before any check, so fetches of absent subblocks and fetches that throw are
        // recorded too.
        ++fetches[{subband, subblock}];
        // The map's size is the number of different subblocks fetched, not of calls. With throwAt
        // = 3, the third different subblock throws and so does every fetch after it; 0 turns this
        // off.
        if (throwAt && fetches.size() >= throwAt) throw QNUtilException(throwStatus);
        data.setInvalid();
        // An absent subblock is not an error: the status is success and data stays invalid.
        if (!hasSubblock(subband, subblock)) return 0;
        data.setSubbandSubblockIndex(subband, subblock, *m_info);
        QNIGeomRect<int, true> r;
        m_info->getSubblockSupport(subband, subblock, r);
        // The support rectangle has inclusive corners, hence the + 1.
        const uint32_t sw = uint32_t(r.x1 - r.x0 + 1), sh = uint32_t(r.y1 - r.y0 + 1);
        std::vector<std::vector<int>> rows;
        for (uint16_t b = 0; b < m_components.getNumComponents(); ++b) {
            // Only selected bands get a plane, so the position in rows is not the band number:
            // with bands 0 and 2 selected, rows[1] is band 2.
            if (!m_components.isSet(b)) continue;
            const Array& a = m_coded.subbands[b][subband];
            std::vector<int> block(uint64_t(sw) * sh);
            for (uint32_t y = 0; y < sh; ++y)
                for (uint32_t x = 0; x < sw; ++x)
                    block[uint64_t(y) * sw + x] = int(a.at(r.x0 + x, r.y0 + y));
            rows.push_back(std::move(block));
        }
        std::vector<int*> p;
        for (auto& row : rows) p.push_back(row.data());
        return data.encode(p.data(), int(sw), 0, m_lut, false);
    }

    mutable std::map<std::pair<uint8_t, uint32_t>, int> fetches;
    std::map<std::pair<uint8_t, uint32_t>, int> absent;
    size_t throwAt = 0;
    QNStatus throwStatus = 0;

private:
    const Coded& m_coded;
    MSE_LUT m_lut;
};

inline QG3ImageInfo makeInfo(uint32_t w, uint32_t h, uint8_t levels, uint16_t S, uint16_t bands,
                             bool yiq) {
    QG3ImageInfo info;
    info.setWidth(w);
    info.setHeight(h);
    info.setNumLevels(levels);
    info.setSubblockSize(S);
    info.setNumBands(bands);
    info.setPlanesPerBand(32);
    info.setColorTransform(yiq ? QG3_COLORTRANSFORM_YIQ_TO_RGB : QG3_COLORTRANSFORM_NONE);
    info.setup_subbands();
    return info;
}

// A photo-like test image: gradients, texture noise and an edge.
inline Image makeImage(uint32_t w, uint32_t h, uint16_t bands, int lo, int hi, uint32_t seed) {
    // A fixed seed repeats the same image with a given standard library; the order of the loops
    // decides which sample gets which noise value.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    Image image(bands, Plane(uint64_t(w) * h));
    for (uint16_t b = 0; b < bands; ++b)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The divisor is larger than the largest numerator, so the gradient stays below
                // hi: in a 40 × 24 single-band image from 0 to 4095, the last sample is 4095 × 85
                // / 89 = 3910.
                int64_t v = lo + int64_t(hi - lo) * (x + 2 * y + 7 * b) / (w + 2 * h + 7 * b + 1);
                // The edge is slanted: with w = 40 it starts at column 14 in row 0 and at column
                // 19 in row 10.
                if (x > w / 3 + y / 2) v += (hi - lo) / 4;
                v += noise(rng);
                image[b][uint64_t(y) * w + x] = int(std::clamp<int64_t>(v, lo, hi));
            }
    return image;
}

}  // namespace Quenlo::decodetest
