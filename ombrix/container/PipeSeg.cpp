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

// Requests of fewer samples than this stay on the calling thread: handing their stripes out
// costs more than it saves.
constexpr uint64_t kParallelSamples = 32768;
// Row copies one task of the arena does.
constexpr size_t kCopiesPerTask = 4;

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
    uint32_t vertical = 0;
    try {
        for (uint32_t i0 = 0; i0 < out; i0 += kStripe) {
            Stripe st;
            st.i0 = i0;
            st.i1 = std::min(out, i0 + kStripe);
            const int64_t xa = geometry.x0 + int64_t(st.i0), xb = geometry.x0 + int64_t(st.i1) - 1;
            QG3SubblockLocator::lowRange(xa, xb, w, st.ka, st.kb);
            QG3SubblockLocator::highRange(xa, xb, w, st.ha, st.hb);
            st.nl = uint32_t(std::max(0, st.kb - st.ka + 1));
            st.nh = uint32_t(std::max(0, st.hb - st.ha + 1));
            st.at = vertical;
            st.evenAt = seg->m_scratchWidth;
            vertical += st.nl + st.nh;
            seg->m_scratchWidth += st.nl;
            seg->m_stripes.push_back(st);
        }
        // Every row a request loads: two copies for each input row of each kind.
        seg->m_copies.reserve(4 * kSlots * uint64_t(geometry.bands));
    } catch (const std::bad_alloc&) {
        delete seg;
        return nullptr;
    }
    seg->m_rows = new (std::nothrow) int*[geometry.bands];
    seg->m_lowRowsOut = new (std::nothrow) int*[uint64_t(kMaxRows) * geometry.bands];
    seg->m_scratch = new (
        std::nothrow) int[std::max<uint64_t>(1, uint64_t(seg->m_scratchWidth) * geometry.bands)];
    if (!seg->m_rows || !seg->m_lowRowsOut || !seg->m_scratch || !seg->allocate(seg->m_s, in) ||
        !seg->allocate(seg->m_d, in) || !seg->allocate(seg->m_even, vertical) ||
        !seg->allocate(seg->m_odd, vertical)) {
        delete seg;
        return nullptr;
    }
    return seg;
}

PipeSeg::~PipeSeg() {
    for (Ring* r : {&m_s, &m_d, &m_even, &m_odd}) delete[] r->data;
    delete[] m_scratch;
    delete[] m_rows;
    delete[] m_lowRowsOut;
}

bool PipeSeg::allocate(Ring& ring, uint32_t width) {
    ring.width = width;
    std::fill(std::begin(ring.tags), std::end(ring.tags), int64_t(-1));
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

QNStatus PipeSeg::fetch(uint8_t subband, uint32_t row, int32_t x0, int32_t x1, Ring& ring,
                        uint32_t slot, uint32_t offset, bool add) {
    if (x1 < x0) return QN_STS_SUCCESS;
    // A row from another subblock row replaces the one the waiting copies point into.
    if (!m_copies.empty() && (m_copies.size() + m_geometry.bands > m_copies.capacity() ||
                              !m_base->holds(subband, row, uint32_t(x0), uint32_t(x1)))) {
        const QNStatus status = flushCopies();
        if (status != QN_STS_SUCCESS) return status;
    }
    const QNStatus status = m_base->get_line(m_rows, subband, row, uint32_t(x0), uint32_t(x1));
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t n = uint32_t(x1 - x0 + 1);
    const uint16_t bands = m_geometry.bands;
    for (uint16_t b = 0; b < bands; ++b) {
        int* dst = ring.row(slot, b, bands) + offset;
        const int* src = m_rows[b];
        const Copy copy{src, dst, n, add};
        if (m_deferCopies)
            m_copies.push_back(copy);
        else
            copy.run();
    }
    return QN_STS_SUCCESS;
}

void PipeSeg::Copy::run() const {
    if (add) {
        for (uint32_t i = 0; i < n; ++i) dst[i] = L::add(dst[i], src[i]);
    } else {
        std::memcpy(dst, src, n * sizeof(int));
    }
}

QNStatus PipeSeg::flushCopies() {
    QNStatus status = QN_STS_SUCCESS;
    try {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, m_copies.size(), kCopiesPerTask),
                [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t i = r.begin(); i != r.end(); ++i) m_copies[i].run();
                },
                tbb::simple_partitioner());
        });
    } catch (...) {
        status = QN_STS_QG3_OUT_OF_MEMORY;
    }
    m_copies.clear();
    return status;
}

// Even input rows m0 … m1: the low-pass input (coarser output or subband 0, plus the overflow
// band) at the low columns, the high-x band at the high columns.
QNStatus PipeSeg::loadS(uint32_t m0, uint32_t m1) {
    const uint16_t bands = m_geometry.bands;
    const uint8_t g = m_geometry.group;
    for (uint32_t m = m0; m <= m1; ++m) m_s.tags[m % kSlots] = -1;
    if (m_coarser) {
        // The coarser level writes its rows straight into the low columns.
        for (uint32_t m = m0; m <= m1; ++m)
            for (uint16_t b = 0; b < bands; ++b)
                m_lowRowsOut[uint64_t(m - m0) * bands + b] = m_s.row(m % kSlots, b, bands);
        const QNStatus status = m_coarser->getRows(m0, m1, *m_base, m_lowRowsOut, nullptr);
        if (status != QN_STS_SUCCESS) return status;
    }
    for (uint32_t m = m0; m <= m1; ++m) {
        const uint32_t slot = m % kSlots;
        QNStatus status;
        if (!m_coarser) {
            status = fetch(0, m, m_lx0, m_lx1, m_s, slot, 0, false);
            if (status != QN_STS_SUCCESS) return status;
        }
        if (m_geometry.addOverflow) {
            status = fetch(uint8_t(4 * g - 3), m, m_lx0, m_lx1, m_s, slot, 0, true);
            if (status != QN_STS_SUCCESS) return status;
        }
        if (m_nh > 0) {
            if (m_geometry.zeroDetails) {
                for (uint16_t b = 0; b < bands; ++b)
                    std::memset(m_s.row(slot, b, bands) + m_nl, 0, m_nh * sizeof(int));
            } else {
                status = fetch(uint8_t(4 * g - 2), m, m_hx0, m_hx1, m_s, slot, m_nl, false);
                if (status != QN_STS_SUCCESS) return status;
            }
        }
        m_s.tags[slot] = m;
    }
    return QN_STS_SUCCESS;
}

// Odd input row m: the low-x high-y band at the low columns, the high-high band at the high.
QNStatus PipeSeg::loadD(uint32_t m) {
    const uint32_t slot = m % kSlots;
    if (m_d.tags[slot] == int64_t(m)) return QN_STS_SUCCESS;
    m_d.tags[slot] = -1;
    const uint16_t bands = m_geometry.bands;
    const uint8_t g = m_geometry.group;
    if (m_geometry.zeroDetails) {
        for (uint16_t b = 0; b < bands; ++b)
            std::memset(m_d.row(slot, b, bands), 0, m_d.width * sizeof(int));
    } else {
        QNStatus status = fetch(uint8_t(4 * g - 1), m, m_lx0, m_lx1, m_d, slot, 0, false);
        if (status != QN_STS_SUCCESS) return status;
        status = fetch(uint8_t(4 * g), m, m_hx0, m_hx1, m_d, slot, m_nl, false);
        if (status != QN_STS_SUCCESS) return status;
    }
    m_d.tags[slot] = m;
    return QN_STS_SUCCESS;
}

// The horizontal steps of one row of vertical results v (the stripe's low columns, then its high
// ones) into output columns x0 + i0 … x0 + i1 - 1; e takes the stripe's even samples.
void PipeSeg::horizontal(const int* v, int* e, int* out, const Stripe& st) const {
    const int64_t nd = m_geometry.width / 2;
    const int64_t ns = (m_geometry.width + 1) / 2;
    const int* s = v - st.ka;          // indexed by low column
    const int* d = v + st.nl - st.ha;  // indexed by high column
    e -= st.ka;
    out -= m_geometry.x0;  // indexed by output column
    if (nd == 0) {
        out[0] = s[0];
        return;
    }
    const int64_t xa = m_geometry.x0 + int64_t(st.i0), xb = m_geometry.x0 + int64_t(st.i1) - 1;
    // Even samples of the low columns first, then every requested column from them; the loops in
    // the middle need no mirroring.
    auto even = [&](int64_t k) {
        const int64_t a = d[k == 0 ? 0 : std::min(k - 1, nd - 1)];
        const int64_t c = d[std::min(k, nd - 1)];
        return L::narrow(s[k] - L::rhe4(a + c));
    };
    auto odd = [&](int64_t k) {
        const int64_t right = e[std::min(k + 1, ns - 1)];
        return L::narrow(d[k] + L::rhe2(int64_t(e[k]) + right));
    };
    int64_t k = st.ka;
    const int64_t kb = st.kb;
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
}

// Vertical results at row 2m: s[m] - rhe4(d[m-1] + d[m]), at row 2m + 1: d[m] + rhe2(x[2m] +
// x[2m+2]), the missing neighbours mirrored (a one-row level passes its low-pass row through);
// then the output rows. Only the stripe's own columns of the vertical rows are written.
void PipeSeg::liftStripe(uint16_t b, const Stripe& st, uint32_t y0, uint32_t y1, int* const* rows,
                         Sink* sink) const {
    const uint16_t bands = m_geometry.bands;
    const uint32_t lowAt = uint32_t(st.ka - m_lx0), highAt = m_nl + uint32_t(st.ha - m_hx0);
    for (int64_t m = m_newE0; m <= m_newE1; ++m) {
        int* out = m_even.row(uint32_t(m % kSlots), b, bands) + st.at;
        const int* s = m_s.row(uint32_t(m % kSlots), b, bands);
        if (m_highRows == 0) {
            std::memcpy(out, s + lowAt, st.nl * sizeof(int));
            std::memcpy(out + st.nl, s + highAt, st.nh * sizeof(int));
            continue;
        }
        const int64_t last = m_highRows - 1;
        const int* da = m_d.row(uint32_t(std::min(m == 0 ? 0 : m - 1, last) % kSlots), b, bands);
        const int* db = m_d.row(uint32_t(std::min(m, last) % kSlots), b, bands);
        liftEven(out, s + lowAt, da + lowAt, db + lowAt, st.nl);
        liftEven(out + st.nl, s + highAt, da + highAt, db + highAt, st.nh);
    }
    for (int64_t m = m_newO0; m <= m_newO1; ++m) {
        int* out = m_odd.row(uint32_t(m % kSlots), b, bands) + st.at;
        const int* e0 = m_even.row(uint32_t(m % kSlots), b, bands) + st.at;
        const int* e1 =
            m_even.row(uint32_t(std::min<int64_t>(m + 1, m_lowRows - 1) % kSlots), b, bands) +
            st.at;
        const int* d = m_d.row(uint32_t(m % kSlots), b, bands);
        liftOdd(out, d + lowAt, e0, e1, st.nl);
        liftOdd(out + st.nl, d + highAt, e0 + st.nl, e1 + st.nl, st.nh);
    }
    int* e = m_scratch + uint64_t(b) * m_scratchWidth + st.evenAt;
    for (uint32_t y = y0; y <= y1; ++y) {
        const Ring& v = y % 2 == 0 ? m_even : m_odd;
        const int* row = v.row((y / 2) % kSlots, b, bands) + st.at;
        horizontal(row, e, rows[uint64_t(y - y0) * bands + b], st);
    }
    if (sink) sink->stripe(y0, y1, b, st.i0, st.i1);
}

QNStatus PipeSeg::getRows(uint32_t y0, uint32_t y1, DecodeBase& base, int* const* rows,
                          Sink* sink) {
    if (y1 < y0 || y1 - y0 >= kMaxRows || y1 >= m_geometry.height) return QN_STS_QG3_BAD_ARGUMENT;
    m_base = &base;
    m_copies.clear();
    // A level without a coarser one copies and adds into the same low columns: in order.
    m_deferCopies = m_coarser && base.getNumThreads() > 1 &&
                    uint64_t(m_nl + m_nh) * m_geometry.bands * (y1 - y0 + 1) >= kParallelSamples;
    const uint32_t last = m_lowRows - 1;
    // Vertical rows the output rows read: even e0 … e1, odd o0 … o1.
    const uint32_t e0 = y0 / 2, e1 = y1 % 2 != 0 ? std::min(y1 / 2 + 1, last) : y1 / 2;
    const bool anyOdd = y0 % 2 != 0 || y1 > y0;
    const uint32_t o0 = y0 / 2, o1 = anyOdd ? (y1 - 1) / 2 : 0;
    // Rows made before are kept; from the first one missing on, every one is made (again).
    m_newE0 = e1 + 1;
    for (uint32_t m = e0; m <= e1; ++m) {
        if (m_even.tags[m % kSlots] != int64_t(m)) {
            m_newE0 = m;
            break;
        }
    }
    m_newE1 = e1;
    m_newO0 = anyOdd ? o1 + 1 : 1;
    m_newO1 = anyOdd ? o1 : 0;
    for (uint32_t m = o0; anyOdd && m <= o1; ++m) {
        if (m_odd.tags[m % kSlots] != int64_t(m)) {
            m_newO0 = m;
            break;
        }
    }
    if (m_newE0 <= m_newE1) {
        uint32_t s0 = uint32_t(m_newE1) + 1;
        for (uint32_t m = uint32_t(m_newE0); m <= uint32_t(m_newE1); ++m) {
            if (m_s.tags[m % kSlots] != int64_t(m)) {
                s0 = m;
                break;
            }
        }
        if (s0 <= uint32_t(m_newE1)) {
            const QNStatus status = loadS(s0, uint32_t(m_newE1));
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    if (m_highRows > 0) {
        const uint32_t dl = m_highRows - 1;
        uint32_t d0 = UINT32_MAX, d1 = 0;
        if (m_newE0 <= m_newE1) {
            d0 = std::min(m_newE0 == 0 ? 0u : uint32_t(m_newE0) - 1, dl);
            d1 = std::min(uint32_t(m_newE1), dl);
        }
        if (m_newO0 <= m_newO1) {
            d0 = std::min(d0, uint32_t(m_newO0));
            d1 = std::max(d1, uint32_t(m_newO1));
        }
        for (uint32_t m = d0; m <= d1 && d0 != UINT32_MAX; ++m) {
            const QNStatus status = loadD(m);
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    if (!m_copies.empty()) {
        const QNStatus status = flushCopies();
        if (status != QN_STS_SUCCESS) return status;
    }
    // Every stripe of every band; they share no column of what they write.
    const uint16_t bands = m_geometry.bands;
    const uint32_t stripes = uint32_t(m_stripes.size());
    const uint32_t tasks = uint32_t(bands) * stripes;
    auto run = [&](uint32_t t) {
        liftStripe(uint16_t(t % bands), m_stripes[t / bands], y0, y1, rows, sink);
    };
    const uint64_t samples =
        uint64_t(y1 - y0 + 1) * uint32_t(m_geometry.x1 - m_geometry.x0 + 1) * bands;
    if (base.getNumThreads() > 1 && tasks > 1 && samples >= kParallelSamples) {
        // Isolated, so a thread waiting here takes no decoding task of the rows ahead.
        try {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(
                    tbb::blocked_range<uint32_t>(0, tasks, 1),
                    [&](const tbb::blocked_range<uint32_t>& r) {
                        for (uint32_t t = r.begin(); t != r.end(); ++t) run(t);
                    },
                    tbb::simple_partitioner());
            });
        } catch (...) {
            return QN_STS_QG3_OUT_OF_MEMORY;
        }
    } else {
        for (uint32_t t = 0; t < tasks; ++t) run(t);
    }
    for (int64_t m = m_newE0; m <= m_newE1; ++m) m_even.tags[m % kSlots] = m;
    for (int64_t m = m_newO0; m <= m_newO1; ++m) m_odd.tags[m % kSlots] = m;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
