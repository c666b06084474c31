#include "PipeSeg.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DecodeBase.h"
#include "QG3Lifting.h"
#include "QG3Status.h"
#include "QG3SubblockLocator.h"

namespace Quenlo {

using L = QG3Lifting;

namespace {

// Rows shorter than this stay on the calling thread: handing them out costs more than it saves
// (a row of a few thousand columns lifts in microseconds, while the workers are busy decoding).
constexpr uint32_t kParallelRow = 8192;

// The vertical lifting steps over one row; the rows never overlap the output.
void liftEven(int* __restrict out, const int* __restrict s, const int* __restrict da,
              const int* __restrict db, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = L::sub(s[i], L::rhe4Sum(da[i], db[i]));
}

void liftOdd(int* __restrict out, const int* __restrict d, const int* __restrict e0,
             const int* __restrict e1, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = L::add(d[i], L::rhe2Sum(e0[i], e1[i]));
}

// The horizontal steps away from the edges: even samples k0 … k1 of the low columns, and the
// output pairs (2j, 2j + 1) for j in j0 … j1.
void liftEvenColumns(int* __restrict e, const int* __restrict s, const int* __restrict d,
                     int64_t k0, int64_t k1) {
    for (int64_t k = k0; k <= k1; ++k) e[k] = L::sub(s[k], L::rhe4Sum(d[k - 1], d[k]));
}

void interleave(int* __restrict out, const int* __restrict e, const int* __restrict d, int64_t j0,
                int64_t j1) {
    for (int64_t j = j0; j <= j1; ++j) {
        out[2 * j] = e[j];
        out[2 * j + 1] = L::add(d[j], L::rhe2Sum(e[j], e[j + 1]));
    }
}

}  // namespace

// The bands of a long row, cut in column stripes, go to the decode arena's free workers (the
// caller runs inside it). Isolated, so a thread waiting here takes no decoding task of the rows
// ahead. f(band, i0, i1) works on columns i0 … i1 - 1 of the band's row.
template <typename F>
void PipeSeg::forStripes(uint32_t n, F&& f) const {
    const uint16_t bands = m_geometry.bands;
    if (!m_parallel || n < kParallelRow) {
        for (uint16_t b = 0; b < bands; ++b) f(b, 0u, n);
        return;
    }
    const uint32_t stripes = stripeCount(n);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, uint32_t(bands) * stripes, 1),
            [&](const tbb::blocked_range<uint32_t>& r) {
                for (uint32_t t = r.begin(); t != r.end(); ++t) {
                    const uint32_t i0 = (t % stripes) * kStripe;
                    f(uint16_t(t / stripes), i0, std::min(n, i0 + kStripe));
                }
            },
            tbb::simple_partitioner());
    });
}

uint32_t PipeSeg::stripeCount(uint32_t n) { return (n + kStripe - 1) / kStripe; }

PipeSeg* PipeSeg::create(const Geometry& geometry, PipeSeg* coarser) {
    PipeSeg* seg = new (std::nothrow) PipeSeg;
    if (!seg) return nullptr;
    seg->m_geometry = geometry;
    seg->m_coarser = coarser;
    const uint32_t w = geometry.width, h = geometry.height;
    QG3SubblockLocator::lowRange(geometry.x0, geometry.x1, w, seg->m_lx0, seg->m_lx1);
    QG3SubblockLocator::highRange(geometry.x0, geometry.x1, w, seg->m_hx0, seg->m_hx1);
    seg->m_nl = uint32_t(std::max(0, seg->m_lx1 - seg->m_lx0 + 1));
    seg->m_nh = uint32_t(std::max(0, seg->m_hx1 - seg->m_hx0 + 1));
    seg->m_lowRows = (h + 1) / 2;
    seg->m_highRows = h / 2;
    const uint32_t in = seg->m_nl + seg->m_nh;
    const uint32_t out = uint32_t(geometry.x1 - geometry.x0 + 1);
    seg->m_rows = new (std::nothrow) int*[geometry.bands];
    // Each column stripe keeps its even samples apart: one more per stripe.
    seg->m_scratchWidth = seg->m_nl + stripeCount(out) + 1;
    seg->m_scratch = new (
        std::nothrow) int[std::max<uint64_t>(1, uint64_t(seg->m_scratchWidth) * geometry.bands)];
    if (!seg->m_rows || !seg->m_scratch || !seg->allocate(seg->m_s, in) ||
        !seg->allocate(seg->m_d, in) || !seg->allocate(seg->m_even, in) ||
        !seg->allocate(seg->m_odd, in)) {
        delete seg;
        return nullptr;
    }
    return seg;
}

PipeSeg::~PipeSeg() {
    for (Ring* r : {&m_s, &m_d, &m_even, &m_odd}) delete[] r->data;
    delete[] m_scratch;
    delete[] m_rows;
}

bool PipeSeg::allocate(Ring& ring, uint32_t width) {
    ring.width = width;
    ring.data = new (
        std::nothrow) int[std::max<uint64_t>(1, uint64_t(kSlots) * m_geometry.bands * width)]();
    return ring.data != nullptr;
}

uint64_t PipeSeg::getBufferBytes() const {
    uint64_t samples = uint64_t(m_scratchWidth) * m_geometry.bands;
    for (const Ring* r : {&m_s, &m_d, &m_even, &m_odd})
        samples += uint64_t(kSlots) * m_geometry.bands * r->width;
    return samples * sizeof(int);
}

// Output row 2m needs s[m], d[m - 1] and d[m]; row 2m + 1 needs x[2m], x[2m + 2] and d[m]
// (the neighbours clipped to the level as the lifting mirrors them).
void PipeSeg::planRows(DecodeBase& base, uint32_t y0, uint32_t y1, uint32_t& low0,
                       uint32_t& low1) const {
    low0 = y0 / 2;
    low1 = std::min(m_lowRows - 1, y1 / 2 + (y1 % 2));
    if (m_geometry.zeroDetails) return;
    const uint8_t g = m_geometry.group;
    auto plan = [&](uint8_t subband, int32_t x0, int32_t x1, uint32_t r0, uint32_t r1) {
        if (x1 >= x0) base.planRows(subband, uint32_t(x0), uint32_t(x1), r0, r1);
    };
    if (!m_coarser) plan(0, m_lx0, m_lx1, low0, low1);
    if (m_geometry.addOverflow) plan(uint8_t(4 * g - 3), m_lx0, m_lx1, low0, low1);
    plan(uint8_t(4 * g - 2), m_hx0, m_hx1, low0, low1);
    if (m_highRows == 0) return;
    const uint32_t last = m_highRows - 1;
    const uint32_t d0 = std::min(low0 == 0 ? 0 : low0 - 1, last), d1 = std::min(low1, last);
    plan(uint8_t(4 * g - 1), m_lx0, m_lx1, d0, d1);
    plan(uint8_t(4 * g), m_hx0, m_hx1, d0, d1);
}

QNStatus PipeSeg::fetch(DecodeBase& base, uint8_t subband, uint32_t row, int32_t x0, int32_t x1,
                        Ring& ring, uint32_t slot, uint32_t offset, bool add) {
    if (x1 < x0) return QN_STS_SUCCESS;
    const QNStatus status = base.get_line(m_rows, subband, row, uint32_t(x0), uint32_t(x1));
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t n = uint32_t(x1 - x0 + 1);
    const uint16_t bands = m_geometry.bands;
    for (uint16_t b = 0; b < bands; ++b) {
        int* dst = ring.row(slot, b, bands) + offset;
        const int* src = m_rows[b];
        if (add) {
            for (uint32_t i = 0; i < n; ++i) dst[i] = L::add(dst[i], src[i]);
        } else {
            std::memcpy(dst, src, n * sizeof(int));
        }
    }
    return QN_STS_SUCCESS;
}

// Even input row m: the low-pass input (coarser output or subband 0, plus the overflow band)
// at the low columns, the high-x band at the high columns.
QNStatus PipeSeg::getS(uint32_t m, uint32_t& slot) {
    slot = m % kSlots;
    if (m_s.tags[slot] == int64_t(m)) return QN_STS_SUCCESS;
    m_s.tags[slot] = -1;
    const uint16_t bands = m_geometry.bands;
    const uint8_t g = m_geometry.group;
    QNStatus status;
    if (m_coarser) {
        // The coarser level writes its row straight into the low columns.
        for (uint16_t b = 0; b < bands; ++b) m_rows[b] = m_s.row(slot, b, bands);
        status = m_coarser->getRow(m, *m_base, m_rows);
        if (status != QN_STS_SUCCESS) return status;
    } else {
        status = fetch(*m_base, 0, m, m_lx0, m_lx1, m_s, slot, 0, false);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (m_geometry.addOverflow) {
        status = fetch(*m_base, uint8_t(4 * g - 3), m, m_lx0, m_lx1, m_s, slot, 0, true);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (m_nh > 0) {
        if (m_geometry.zeroDetails) {
            for (uint16_t b = 0; b < bands; ++b)
                std::memset(m_s.row(slot, b, bands) + m_nl, 0, m_nh * sizeof(int));
        } else {
            status = fetch(*m_base, uint8_t(4 * g - 2), m, m_hx0, m_hx1, m_s, slot, m_nl, false);
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    m_s.tags[slot] = m;
    return QN_STS_SUCCESS;
}

// Odd input row m: the low-x high-y band at the low columns, the high-high band at the high.
QNStatus PipeSeg::getD(uint32_t m, uint32_t& slot) {
    slot = m % kSlots;
    if (m_d.tags[slot] == int64_t(m)) return QN_STS_SUCCESS;
    m_d.tags[slot] = -1;
    const uint16_t bands = m_geometry.bands;
    const uint8_t g = m_geometry.group;
    if (m_geometry.zeroDetails) {
        for (uint16_t b = 0; b < bands; ++b)
            std::memset(m_d.row(slot, b, bands), 0, m_d.width * sizeof(int));
    } else {
        QNStatus status = fetch(*m_base, uint8_t(4 * g - 1), m, m_lx0, m_lx1, m_d, slot, 0, false);
        if (status != QN_STS_SUCCESS) return status;
        status = fetch(*m_base, uint8_t(4 * g), m, m_hx0, m_hx1, m_d, slot, m_nl, false);
        if (status != QN_STS_SUCCESS) return status;
    }
    m_d.tags[slot] = m;
    return QN_STS_SUCCESS;
}

// Vertical result at row 2m: s[m] - rhe4(d[m-1] + d[m]), the missing neighbours mirrored. A
// one-row level passes its low-pass row through.
QNStatus PipeSeg::getEven(uint32_t m, uint32_t& slot) {
    slot = m % kSlots;
    if (m_even.tags[slot] == int64_t(m)) return QN_STS_SUCCESS;
    m_even.tags[slot] = -1;
    const uint16_t bands = m_geometry.bands;
    const uint32_t n = m_even.width;
    uint32_t ss;
    QNStatus status = getS(m, ss);
    if (status != QN_STS_SUCCESS) return status;
    if (m_highRows == 0) {
        for (uint16_t b = 0; b < bands; ++b)
            std::memcpy(m_even.row(slot, b, bands), m_s.row(ss, b, bands), n * sizeof(int));
    } else {
        const uint32_t last = m_highRows - 1;
        uint32_t sa, sb;
        status = getD(std::min(m == 0 ? 0 : m - 1, last), sa);
        if (status != QN_STS_SUCCESS) return status;
        status = getD(std::min(m, last), sb);
        if (status != QN_STS_SUCCESS) return status;
        forStripes(n, [&](uint16_t b, uint32_t i0, uint32_t i1) {
            int* out = m_even.row(slot, b, bands) + i0;
            const int* s = m_s.row(ss, b, bands) + i0;
            const int* da = m_d.row(sa, b, bands) + i0;
            const int* db = m_d.row(sb, b, bands) + i0;
            liftEven(out, s, da, db, i1 - i0);
        });
    }
    m_even.tags[slot] = m;
    return QN_STS_SUCCESS;
}

// Vertical result at row 2m + 1: d[m] + rhe2(x[2m] + x[2m+2]), the last even row mirrored.
QNStatus PipeSeg::getOdd(uint32_t m, uint32_t& slot) {
    slot = m % kSlots;
    if (m_odd.tags[slot] == int64_t(m)) return QN_STS_SUCCESS;
    m_odd.tags[slot] = -1;
    const uint16_t bands = m_geometry.bands;
    const uint32_t n = m_odd.width;
    uint32_t se0, se1, sd;
    QNStatus status = getEven(m, se0);
    if (status != QN_STS_SUCCESS) return status;
    status = getEven(std::min(m + 1, m_lowRows - 1), se1);
    if (status != QN_STS_SUCCESS) return status;
    status = getD(m, sd);
    if (status != QN_STS_SUCCESS) return status;
    forStripes(n, [&](uint16_t b, uint32_t i0, uint32_t i1) {
        int* out = m_odd.row(slot, b, bands) + i0;
        const int* e0 = m_even.row(se0, b, bands) + i0;
        const int* e1 = m_even.row(se1, b, bands) + i0;
        const int* d = m_d.row(sd, b, bands) + i0;
        liftOdd(out, d, e0, e1, i1 - i0);
    });
    m_odd.tags[slot] = m;
    return QN_STS_SUCCESS;
}

QNStatus PipeSeg::getRow(uint32_t y, DecodeBase& base, int* const* rows) {
    m_base = &base;
    m_parallel = base.getNumThreads() > 1;
    const uint16_t bands = m_geometry.bands;
    {
        uint32_t vs;
        const QNStatus status = (y % 2 == 0) ? getEven(y / 2, vs) : getOdd(y / 2, vs);
        if (status != QN_STS_SUCCESS) return status;
        const Ring& v = (y % 2 == 0) ? m_even : m_odd;
        const int64_t nd = m_geometry.width / 2;
        const int64_t ns = (m_geometry.width + 1) / 2;
        const int32_t x0 = m_geometry.x0;
        forStripes(uint32_t(m_geometry.x1 - x0 + 1), [&](uint16_t b, uint32_t i0, uint32_t i1) {
            const int* s = v.row(vs, b, bands) - m_lx0;         // indexed by low column
            const int* d = v.row(vs, b, bands) + m_nl - m_hx0;  // indexed by high column
            int* out = rows[b] - x0;
            if (nd == 0) {
                out[0] = s[0];
                return;
            }
            // A stripe of output columns x0 + i0 … x0 + i1 - 1 needs the even samples of its own
            // low columns; stripes share at most one, so each keeps its own a sample further on.
            const int64_t xa = x0 + int64_t(i0), xb = x0 + int64_t(i1) - 1;
            int32_t ka, kb;
            QG3SubblockLocator::lowRange(xa, xb, m_geometry.width, ka, kb);
            int* e = m_scratch + uint64_t(b) * m_scratchWidth + i0 / kStripe - m_lx0;
            // Even samples of the low columns first, then every requested column from them; the
            // loops in the middle need no mirroring.
            auto even = [&](int64_t k) {
                const int64_t a = d[k == 0 ? 0 : std::min(k - 1, nd - 1)];
                const int64_t c = d[std::min(k, nd - 1)];
                return L::narrow(s[k] - L::rhe4(a + c));
            };
            auto odd = [&](int64_t k) {
                const int64_t right = e[std::min(k + 1, ns - 1)];
                return L::narrow(d[k] + L::rhe2(int64_t(e[k]) + right));
            };
            int64_t k = ka;
            for (; k <= kb && k < 1; ++k) e[k] = even(k);
            const int64_t kEnd = std::min<int64_t>(kb, nd - 1);
            if (k <= kEnd) {
                liftEvenColumns(e, s, d, k, kEnd);
                k = kEnd + 1;
            }
            for (; k <= kb; ++k) e[k] = even(k);
            int64_t x = xa;
            if (x % 2 != 0 && x <= xb) {
                out[x] = odd(x / 2);
                ++x;
            }
            // Pairs whose odd sample lies at or before 2 ns - 3 need no mirrored neighbour.
            const int64_t pairs = (std::min<int64_t>(xb, 2 * ns - 3) - x + 1) / 2;
            if (pairs > 0) {
                interleave(out, e, d, x / 2, x / 2 + pairs - 1);
                x += 2 * pairs;
            }
            for (; x <= xb; ++x) out[x] = x % 2 == 0 ? e[x / 2] : odd(x / 2);
        });
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
