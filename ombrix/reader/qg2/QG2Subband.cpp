#include "QG2Subband.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "QG2Block.h"
#include "QG2BlockIter.h"
#include "QG2DBInfo.h"
#include "QG2HuffmanCache.h"
#include "QG2HuffmanDecode.h"
#include "QG2RestartList.h"
#include "QG2ScalarQuantizer.h"
#include "QG2SubbandInfo.h"
#include "QNIInterruptDelegate.h"

namespace Quenlo {

namespace {

[[noreturn]] void fail(QNStatus code) { throw QNUtilException(code); }

int32_t extent(int a, int b) { return b < a ? 0 : b - a + 1; }

bool emptyRect(const QG2Subband::Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

void poll(QNIInterruptDelegate* interrupt) {
    if (interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS) fail(QN_STS_QG2D_INTERRUPT);
}

int ceilHalf(int v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }

// Whole-sample symmetric extension, repeated for signals shorter than the filter.
int64_t reflect(int64_t i, int64_t n) {
    const int64_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i >= n ? period - i : i;
}

// The stretch lo..hi of the interleaved signal that the inverse lifting of outputs a0..a1 reads,
// and the first low-pass and high-pass samples of the child supports.
struct LiftWindow {
    int lowStart, highStart;
    int64_t lo, hi;
};

LiftWindow liftWindow(int a0, int a1) {
    return {std::max(0, ceilHalf(a0 - 3)), std::max(0, ceilHalf(a0 - 5)),
            int64_t(a0) - 3 - (a0 & 1), int64_t(a1) + 3 + (a1 & 1)};
}

// The four lifting steps over t, whose row i - lo (of w values) is signal position i. Each step
// runs over one parity, from the previous step's values: the sum of the neighbours, times the
// constant, added to the sample, each rounded to single precision. The steps go down the window
// one row behind each other, so the few rows they touch stay in cache: a row gets a step once
// both rows it reads have had the step before, and before either has the step after.
inline void lift(float* t, int64_t lo, int64_t hi, size_t w) {
    const auto row = [t, lo, w](int64_t i, float c) {
        float* x = t + size_t(i - lo) * w;
        const float* above = x - w;
        const float* below = x + w;
        for (size_t k = 0; k < w; ++k) {
            const float sum = above[k] + below[k];
            const float scaled = sum * c;
            x[k] = x[k] + scaled;
        }
    };
    for (int64_t j = lo + 1; j <= hi; ++j) {
        if ((j & 1) == 0 && j <= hi - 1) row(j, QG2Subband::Lift1);
        if (const int64_t i = j - 1; (i & 1) == 1 && i >= lo + 2 && i <= hi - 2)
            row(i, QG2Subband::Lift2);
        if (const int64_t i = j - 2; (i & 1) == 0 && i >= lo + 3 && i <= hi - 3)
            row(i, QG2Subband::Lift3);
        if (const int64_t i = j - 3; (i & 1) == 1 && i >= lo + 4 && i <= hi - 4)
            row(i, QG2Subband::Lift4);
    }
}

// The four lifting steps of lift() over a window kept as its two parities: odd[0..pairs] and
// even[0..pairs-1], odd first. The same operations on the same values, in the same order.
inline void liftSplit(float* even, float* odd, int64_t pairs) {
    for (int64_t k = 0; k < pairs; ++k) {
        const float sum = odd[k] + odd[k + 1];
        even[k] = even[k] + sum * QG2Subband::Lift1;
    }
    for (int64_t k = 1; k < pairs; ++k) {
        const float sum = even[k - 1] + even[k];
        odd[k] = odd[k] + sum * QG2Subband::Lift2;
    }
    for (int64_t k = 1; k < pairs - 1; ++k) {
        const float sum = odd[k] + odd[k + 1];
        even[k] = even[k] + sum * QG2Subband::Lift3;
    }
    for (int64_t k = 2; k < pairs - 1; ++k) {
        const float sum = even[k - 1] + even[k];
        odd[k] = odd[k] + sum * QG2Subband::Lift4;
    }
}

// Scratch that only grows, so a size met before is not cleared again: every value used is written.
void growTo(std::vector<float>& scratch, size_t size) {
    if (scratch.size() < size) scratch.resize(size);
}

// count values `stride` apart into contiguous memory.
void copyStrided(const float* src, int stride, int64_t count, float* dst) {
    if (stride == 1) {
        std::copy_n(src, count, dst);
        return;
    }
    for (int64_t k = 0; k < count; ++k) dst[k] = src[ptrdiff_t(k) * stride];
}

// Fills the parities of a window lo..hi (lo odd) that reaches past an end of the n-sample signal
// by one reflection at most: the samples inside are copied as runs, only the few beyond the ends
// are reflected one by one. False, with nothing promised, when some sample might be missing.
bool fillReflected(float* even, float* odd, int64_t lo, int64_t hi, int64_t n, const float* low,
                   const float* high, int stride, int lowStart, int highStart, int lowCount,
                   int highCount) {
    const int64_t m0 = std::max<int64_t>(lo, 0), m1 = std::min<int64_t>(hi, n - 1);
    if (lo <= -n || hi >= 2 * n - 1 || m0 > m1) return false;
    // Every position read lies in pMin..pMax.
    int64_t pMin = m0, pMax = m1;
    if (lo < 0) pMax = std::max(pMax, -lo);
    if (hi >= n) pMin = std::min(pMin, 2 * (n - 1) - hi);
    const int64_t e0 = pMin + (pMin & 1), e1 = pMax - (pMax & 1);
    const int64_t o0 = pMin | 1, o1 = (pMax & 1) ? pMax : pMax - 1;
    if (e0 <= e1 && (low == nullptr || e0 / 2 - lowStart < 0 ||
                     (lowCount >= 0 && e1 / 2 - lowStart >= lowCount)))
        return false;
    if (o0 <= o1 && (high == nullptr || (o0 - 1) / 2 - highStart < 0 ||
                     (highCount >= 0 && (o1 - 1) / 2 - highStart >= highCount)))
        return false;
    const auto at = [&](int64_t p) {
        return (p & 1) == 0 ? low[ptrdiff_t(p / 2 - lowStart) * stride]
                            : high[ptrdiff_t((p - 1) / 2 - highStart) * stride];
    };
    const auto put = [&](int64_t i, float v) {
        if ((i - lo) & 1)
            even[(i - lo) / 2] = v;
        else
            odd[(i - lo) / 2] = v;
    };
    for (int64_t i = lo; i < 0; ++i) put(i, at(-i));
    // Inside, even positions land in even[] and odd ones in odd[], each a run.
    const int64_t ie = m0 + (m0 & 1), io = m0 | 1;
    if (ie <= m1) {
        const float* l = low + ptrdiff_t(ie / 2 - lowStart) * stride;
        float* d = even + (ie - lo) / 2;
        copyStrided(l, stride, (m1 - ie) / 2 + 1, d);
    }
    if (io <= m1) {
        const float* h = high + ptrdiff_t((io - 1) / 2 - highStart) * stride;
        float* d = odd + (io - lo) / 2;
        copyStrided(h, stride, (m1 - io) / 2 + 1, d);
    }
    for (int64_t i = n; i <= hi; ++i) put(i, at(2 * (n - 1) - i));
    return true;
}

// Asks for the first and the last low-pass and high-pass sample of lo..hi, in that order, so a
// missing one fails alike in the row and the column passes.
template <typename Low, typename High>
void checkEnds(int64_t lo, int64_t hi, Low low, High high) {
    low(lo + (lo & 1));
    low(hi - (hi & 1));
    const int64_t o0 = lo | 1, o1 = (hi & 1) ? hi : hi - 1;
    if (o0 <= o1) {
        high(o0);
        high(o1);
    }
}

// The image size at a decode level, in 64 bits; 8117 when it does not fit 32.
int32_t sizeAtDepth(int32_t size, int32_t depth) {
    int64_t v = size;
    if (depth >= 0) {
        for (int32_t d = 0; d < depth; ++d) v = (v + 1) / 2;
    } else {
        if (depth < -31) fail(QN_STS_QG2_SUPPORT_TOO_LARGE);
        v <<= -depth;
        if (v > INT32_MAX) fail(QN_STS_QG2_SUPPORT_TOO_LARGE);
    }
    return int32_t(v);
}

}  // namespace

QG2Subband::QG2Subband(int32_t width, int32_t height, int32_t bands, int32_t levels, int32_t depth,
                       const Rect& rect, QG2Subband* parent, int xHigh, int yHigh)
    : Array2D<float>(bands, extent(rect.x0, rect.x1), extent(rect.y0, rect.y1)),
      m_rect(rect),
      m_parent(parent) {
    if (parent) {
        const double fx = xHigh ? InvK : K, fy = yHigh ? InvK : K;
        m_weight = float(fy * (fx * double(parent->m_weight)));
        m_fullWidth = (parent->m_fullWidth + (xHigh ? 0 : 1)) / 2;
        m_fullHeight = (parent->m_fullHeight + (yHigh ? 0 : 1)) / 2;
    } else {
        if (depth >= 0) {
            float w = 1.0f;
            for (int32_t d = 0; d < depth; ++d) w *= K2f;
            m_weight = w;
        } else {
            m_weight = float(std::pow(K2, double(depth)));
        }
        m_fullWidth = sizeAtDepth(width, depth);
        m_fullHeight = sizeAtDepth(height, depth);
    }
    // A child with no samples (the high-pass half of a one-sample signal) is an empty leaf.
    const bool noSamples = m_fullWidth == 0 || m_fullHeight == 0;
    if (noSamples && parent) {
        m_rect = {0, 1, -1, 0};
        m_width = m_height = m_pitch = 0;
    } else if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= m_fullWidth || rect.y1 >= m_fullHeight ||
               rect.x0 > rect.x1 || rect.y0 > rect.y1) {
        fail(QN_STS_QG2D_BAD_RECT);
    }
    if (levels < depth) fail(QN_STS_QG2D_BAD_LEVEL);
    if (depth < levels && !isEmpty()) {
        try {
            m_children[0][0] = new QG2Subband(
                width, height, bands, levels, depth + 1,
                QG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, 0, 0), this, 0, 0);
            m_children[1][0] = new QG2Subband(
                width, height, bands, levels, levels,
                QG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, 1, 0), this, 1, 0);
            m_children[0][1] = new QG2Subband(
                width, height, bands, levels, levels,
                QG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, 0, 1), this, 0, 1);
            m_children[1][1] = new QG2Subband(
                width, height, bands, levels, levels,
                QG2DBInfo::getChildSupport(m_rect, m_fullWidth, m_fullHeight, 1, 1), this, 1, 1);
        } catch (...) {
            deleteChildren();
            throw;
        }
    }
    if (!parent) {
        int32_t next = 0;
        numberLeaves(next);
    }
}

QG2Subband::QG2Subband(const QG2Subband& shape, const Rect& rect, QG2Subband* parent)
    : Array2D<float>(shape.m_numBands, extent(rect.x0, rect.x1), extent(rect.y0, rect.y1)),
      m_leafIndex(shape.m_leafIndex),
      m_fullWidth(shape.m_fullWidth),
      m_fullHeight(shape.m_fullHeight),
      m_weight(shape.m_weight),
      m_rect(rect),
      m_parent(parent) {
    if (emptyRect(rect)) {
        m_rect = {0, 1, -1, 0};
        m_width = m_height = m_pitch = 0;
    }
}

QG2Subband::~QG2Subband() { deleteChildren(); }

void QG2Subband::deleteChildren() {
    for (auto& column : m_children)
        for (QG2Subband*& child : column) {
            delete child;
            child = nullptr;
        }
}

void QG2Subband::numberLeaves(int32_t& next) {
    if (isLeaf()) {
        m_leafIndex = next++;
        return;
    }
    m_children[0][0]->numberLeaves(next);
    m_children[1][0]->numberLeaves(next);
    m_children[0][1]->numberLeaves(next);
    m_children[1][1]->numberLeaves(next);
}

const QG2Subband* QG2Subband::getDeepestLL() const {
    const QG2Subband* node = this;
    while (!node->isLeaf()) node = node->m_children[0][0];
    return node;
}

int32_t QG2Subband::countLeaves() const {
    if (isLeaf()) return 1;
    return m_children[0][0]->countLeaves() + m_children[1][0]->countLeaves() +
           m_children[0][1]->countLeaves() + m_children[1][1]->countLeaves();
}

void QG2Subband::forEachLeaf(void (*fn)(QG2Subband&, void*), void* context) {
    if (isLeaf()) {
        fn(*this, context);
        return;
    }
    m_children[0][0]->forEachLeaf(fn, context);
    m_children[1][0]->forEachLeaf(fn, context);
    m_children[0][1]->forEachLeaf(fn, context);
    m_children[1][1]->forEachLeaf(fn, context);
}

QG2Subband* QG2Subband::subband_init(const QG2DBInfo& database, const Rect& rect, int level) {
    return new QG2Subband(int32_t(database.getWidth()), int32_t(database.getHeight()),
                          int32_t(database.getNumBands()), int32_t(database.getNumLevels()), level,
                          rect, nullptr, 0, 0);
}

namespace {
struct FillContext {
    const QG2DBInfo* database;
    int level;
    QG2RestartList* restarts;
    QNIInterruptDelegate* interrupt;
    QG2HuffmanCache* decoders;
};
}  // namespace

void QG2Subband::input_data(const QG2DBInfo& database, int level, QG2RestartList& restarts,
                            QNIInterruptDelegate* interrupt, QG2HuffmanCache* decoders) {
    FillContext context{&database, level, &restarts, interrupt, decoders};
    forEachLeaf(
        [](QG2Subband& leaf, void* c) {
            auto* f = static_cast<FillContext*>(c);
            leaf.extract_coef(*f->database, f->level, *f->restarts, f->interrupt, f->decoders);
        },
        &context);
}

void QG2Subband::extract_coef(const QG2DBInfo& database, int level, QG2RestartList& restarts,
                              QNIInterruptDelegate* interrupt, QG2HuffmanCache* decoders) {
    if (isEmpty()) return;
    // The planes are not cleared first: the records write every value of the blocks' bands they
    // cover, and what none covers is zeroed once they are done.
    memalloc(false);
    // Per band the parts of blocks whose records were all decoded.
    auto written = std::vector<std::vector<Rect>>(size_t(m_numBands));
    const auto zeroRest = [&] {
        for (int32_t b = 0; b < m_numBands; ++b) zeroUncovered(b, written[size_t(b)]);
    };
    const uint32_t subbands = 3 * database.getNumLevels() + 1;
    QG2SubbandInfo* info = m_leafIndex < 0 || uint32_t(m_leafIndex) >= subbands
                               ? nullptr
                               : database.getSubbandInfo(uint32_t(m_leafIndex));
    if (info == nullptr) {
        zeroRest();
        return;
    }

    const float p = float(std::pow(LevelGain, double(level)));
    const float scale = (1.0f / p) / m_weight;
    std::vector<int32_t> quantised;
    QG2BlockIter blocks(*info);
    if (QNStatus s = blocks.begin(m_rect)) fail(s);
    for (; QG2Block* block = blocks.getBlock();) {
        const Rect& br = block->getRect();
        const Rect meet{std::max(br.x0, m_rect.x0), std::max(br.y0, m_rect.y0),
                        std::min(br.x1, m_rect.x1), std::min(br.y1, m_rect.y1)};
        const uint32_t bands = std::min<uint32_t>(uint32_t(m_numBands), block->getNumBands());
        for (uint32_t b = 0; b < bands && !emptyRect(meet); ++b) {
            QG2Band* band = block->getBand(b);
            if (band == nullptr || band->isEmpty()) continue;
            std::unique_ptr<QG2HuffmanDecode> own;
            if (!decoders)
                own = std::make_unique<QG2HuffmanDecode>(band->getBits(), band->getHuffval(),
                                                         band->getNumHuffval());
            const QG2HuffmanDecode& huffman =
                decoders ? decoders->get(band->getBits(), band->getHuffval(), band->getNumHuffval())
                         : *own;
            const float w = band->getBinWidth() * scale;
            int32_t rw, rh;
            band->getRecordDims(rw, rh);
            const int64_t columns = (int64_t(br.x1) - br.x0 + rw) / rw;
            const uint8_t* dither = (b == 0 && database.isDithered()) ? info->getDither() : nullptr;
            for (int64_t ry = (meet.y0 - br.y0) / rh; ry <= (meet.y1 - br.y0) / rh; ++ry) {
                for (int64_t rx = (meet.x0 - br.x0) / rw; rx <= (meet.x1 - br.x0) / rw; ++rx) {
                    const int64_t k = ry * columns + rx;
                    const int x = int(br.x0 + rx * rw), y = int(br.y0 + ry * rh);
                    const Rect record{x, y, int(std::min<int64_t>(int64_t(x) + rw - 1, br.x1)),
                                      int(std::min<int64_t>(int64_t(y) + rh - 1, br.y1))};
                    const Rect region{
                        std::max(record.x0, m_rect.x0), std::max(record.y0, m_rect.y0),
                        std::min(record.x1, m_rect.x1), std::min(record.y1, m_rect.y1)};
                    if (emptyRect(region)) continue;
                    const uint8_t* data;
                    uint32_t length;
                    if (QNStatus s = band->getRecord(uint32_t(k), data, length)) fail(s);
                    const size_t count =
                        size_t(extent(region.x0, region.x1)) * size_t(extent(region.y0, region.y1));
                    // The decoder writes every value, zeros included.
                    if (quantised.size() < count) quantised.resize(count);
                    poll(interrupt);
                    const int32_t blockIndex = int32_t(block->getIndex());
                    HDRestartInfo* entry = restarts.find(int32_t(b), blockIndex, m_leafIndex, k);
                    restarts.countDecode(entry != nullptr);
                    QG2HuffmanDecode::State next;
                    const bool unfinished =
                        huffman.decompress(data, length, quantised.data(), record, region,
                                           entry ? &entry->state : nullptr, next);
                    if (entry || unfinished)
                        restarts.update(entry, int32_t(b), blockIndex, m_leafIndex, k,
                                        unfinished ? &next : nullptr);
                    poll(interrupt);
                    // Row by row straight into the plane; the dither walk of one row is that
                    // row's part of the region's walk.
                    const int32_t width = extent(region.x0, region.x1);
                    for (int32_t y = region.y0; y <= region.y1; ++y) {
                        const Rect line{region.x0, y, region.x1, y};
                        QG2ScalarQuantizer(line, dither)
                            .decode(row(int32_t(b), y - m_rect.y0) + (region.x0 - m_rect.x0),
                                    quantised.data() + size_t(y - region.y0) * width, w);
                    }
                }
            }
            written[b].push_back(meet);
        }
        if (QNStatus s = blocks.next()) fail(s);
    }
    zeroRest();
}

void QG2Subband::zeroUncovered(int32_t band, const std::vector<Rect>& written) {
    // Blocks tile a subband, so their parts usually cover the leaf exactly: no two meet and their
    // areas add up to the leaf's. Anything else (holes, overlaps, many parts) takes a mask.
    const size_t n = written.size();
    if (n <= 64) {
        uint64_t area = 0;
        bool disjoint = true;
        for (size_t i = 0; i < n && disjoint; ++i) {
            const Rect& a = written[i];
            area += uint64_t(extent(a.x0, a.x1)) * uint64_t(extent(a.y0, a.y1));
            for (size_t j = i + 1; j < n && disjoint; ++j) {
                const Rect& c = written[j];
                disjoint = a.x1 < c.x0 || c.x1 < a.x0 || a.y1 < c.y0 || c.y1 < a.y0;
            }
        }
        if (disjoint && area == uint64_t(m_width) * uint64_t(m_height)) return;
    }
    std::vector<uint8_t> covered(size_t(m_width) * size_t(m_height), 0);
    for (const Rect& r : written)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            std::fill_n(covered.data() + size_t(y - m_rect.y0) * m_width + (r.x0 - m_rect.x0),
                        extent(r.x0, r.x1), uint8_t(1));
    for (int32_t y = 0; y < m_height; ++y) {
        float* values = row(band, y);
        const uint8_t* mask = covered.data() + size_t(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x)
            if (!mask[x]) values[x] = 0.0f;
    }
}

void QG2Subband::synthesize(QNIInterruptDelegate* interrupt, const QG2Subband* previous) {
    if (isLeaf()) return;
    if (previous && previous->isLeaf()) previous = nullptr;
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        m_children[x][y]->synthesize(interrupt, previous ? previous->m_children[x][y] : nullptr);
    merge(interrupt, previous);
    // The merged nodes below keep their rows for the next strip; the leaves are done with.
    for (auto& column : m_children)
        for (QG2Subband* child : column)
            if (child->isLeaf()) child->freePlanes();
}

void QG2Subband::us_conv(float* out, int a0, int a1, const float* low, const float* high,
                         int stride, int nLow, int nHigh, int lowCount, int highCount) {
    if (a1 < a0) return;
    const int64_t n = int64_t(nLow) + nHigh;
    if (n <= 1) {
        if (lowCount == 0 || low == nullptr) fail(QN_STS_QG2D_MISSING_LOW);
        out[0] = low[0];
        return;
    }
    const LiftWindow window = liftWindow(a0, a1);
    const int lowStart = window.lowStart, highStart = window.highStart;
    const int64_t lo = window.lo, hi = window.hi;
    // The window starts and ends at an odd (high-pass) position, so it holds pairs + 1 odd and
    // pairs even samples; each parity is kept contiguous so the steps run over whole arrays.
    const int64_t pairs = (hi - lo) / 2;
    thread_local std::vector<float> signal;
    growTo(signal, size_t(2 * pairs + 1));
    float* odd = signal.data();     // odd[k] is signal position lo + 2k
    float* even = odd + pairs + 1;  // even[k] is signal position lo + 1 + 2k
    const auto lowAt = [&](int64_t p) {
        const int64_t k = p / 2 - lowStart;
        if (k < 0 || (lowCount >= 0 && k >= lowCount) || low == nullptr)
            fail(QN_STS_QG2D_MISSING_LOW);
        return low[ptrdiff_t(k) * stride];
    };
    const auto highAt = [&](int64_t p) {
        const int64_t k = (p - 1) / 2 - highStart;
        if (k < 0 || (highCount >= 0 && k >= highCount) || high == nullptr)
            fail(QN_STS_QG2D_MISSING_HIGH);
        return high[ptrdiff_t(k) * stride];
    };
    if (lo >= 0 && hi < n) {
        // Inside the signal no reflection is needed: check the ends once, then copy.
        checkEnds(lo, hi, lowAt, highAt);
        const float* l = low + ptrdiff_t((lo + 1) / 2 - lowStart) * stride;
        const float* h = high + ptrdiff_t((lo - 1) / 2 - highStart) * stride;
        copyStrided(l, stride, pairs, even);
        copyStrided(h, stride, pairs + 1, odd);
    } else if (!fillReflected(even, odd, lo, hi, n, low, high, stride, lowStart, highStart,
                              lowCount, highCount)) {
        // Some sample is missing: ask for them in signal order, so the first missing one fails.
        for (int64_t i = lo; i <= hi; ++i) {
            const int64_t p = reflect(i, n);
            const float v = (p & 1) == 0 ? lowAt(p) : highAt(p);
            if ((i - lo) & 1)
                even[(i - lo) / 2] = v;
            else
                odd[(i - lo) / 2] = v;
        }
    }
    liftSplit(even, odd, pairs);
    // Interleaves a0..a1 back: position i is even[(i - lo) / 2] or odd[(i - lo) / 2].
    int64_t i = a0;
    float* o = out;
    if (((i - lo) & 1) == 0) {
        *o++ = odd[(i - lo) / 2];
        ++i;
    }
    const float* e = even + (i - lo) / 2;
    const float* d = odd + (i - lo) / 2 + 1;
    const int64_t twos = (int64_t(a1) - i + 1) / 2;
    for (int64_t k = 0; k < twos; ++k) {
        o[2 * k] = e[k];
        o[2 * k + 1] = d[k];
    }
    if ((int64_t(a1) - i + 1) & 1) o[2 * twos] = e[twos];
}

void QG2Subband::us_conv_rows(float* out, int a0, int a1, const float* low, const float* high,
                              int width, int nLow, int nHigh, int lowCount, int highCount) {
    if (a1 < a0 || width <= 0) return;
    thread_local std::vector<float> signal;
    const float* rows =
        liftColumns(signal, a0, a1, low, high, width, nLow, nHigh, lowCount, highCount);
    std::copy_n(rows, size_t(a1 - a0 + 1) * size_t(width), out);
}

const float* QG2Subband::liftColumns(std::vector<float>& signal, int a0, int a1, const float* low,
                                     const float* high, int width, int nLow, int nHigh,
                                     int lowCount, int highCount) {
    if (a1 < a0 || width <= 0) return signal.data();
    const size_t W = size_t(width);
    const int64_t n = int64_t(nLow) + nHigh;
    if (n <= 1) {
        if (lowCount == 0 || low == nullptr) fail(QN_STS_QG2D_MISSING_LOW);
        signal.assign(low, low + W);
        return signal.data();
    }
    const LiftWindow window = liftWindow(a0, a1);
    const int lowStart = window.lowStart, highStart = window.highStart;
    const int64_t lo = window.lo, hi = window.hi;
    growTo(signal, size_t(hi - lo + 1) * W);
    float* t = signal.data();  // row i - lo of t is signal position i
    const auto lowRow = [&](int64_t p) {
        const int64_t k = p / 2 - lowStart;
        if (k < 0 || k >= lowCount || low == nullptr) fail(QN_STS_QG2D_MISSING_LOW);
        return low + size_t(k) * W;
    };
    const auto highRow = [&](int64_t p) {
        const int64_t k = (p - 1) / 2 - highStart;
        if (k < 0 || k >= highCount || high == nullptr) fail(QN_STS_QG2D_MISSING_HIGH);
        return high + size_t(k) * W;
    };
    const bool inside = lo >= 0 && hi < n;
    if (inside) checkEnds(lo, hi, lowRow, highRow);
    for (int64_t i = lo; i <= hi; ++i) {
        const int64_t p = inside ? i : reflect(i, n);
        std::copy_n((p & 1) == 0 ? lowRow(p) : highRow(p), W, t + size_t(i - lo) * W);
    }
    lift(t, lo, hi, W);
    return t + size_t(a0 - lo) * W;
}

void QG2Subband::merge(QNIInterruptDelegate* interrupt, const QG2Subband* previous) {
    QG2Subband* ll = m_children[0][0];
    QG2Subband* hl = m_children[1][0];
    QG2Subband* lh = m_children[0][1];
    QG2Subband* hh = m_children[1][1];
    if (!ll->hasPlanes()) fail(QN_STS_QG2D_MISSING_LOW);
    if (!lh->isEmpty() && !lh->hasPlanes()) fail(QN_STS_QG2D_MISSING_LOW);
    if (!hl->isEmpty() && !hl->hasPlanes()) fail(QN_STS_QG2D_MISSING_HIGH);
    if (!hh->isEmpty() && !hh->hasPlanes()) fail(QN_STS_QG2D_MISSING_HIGH);
    if (!lh->isEmpty() && lh->getWidth() != ll->getWidth()) fail(QN_STS_QG2D_LOW_WIDTHS);
    if (!hl->isEmpty() && !hh->isEmpty() && hh->getWidth() != hl->getWidth())
        fail(QN_STS_QG2D_HIGH_WIDTHS);

    const int32_t h = m_height, w = m_width;
    // Rows the same node of the last strip merged are taken from it: each row of the output is
    // the same whichever window it was lifted in. Only the rows below them are lifted here.
    int32_t kept = 0;
    if (previous && previous->hasPlanes() && previous->m_numBands == m_numBands &&
        previous->m_rect.x0 == m_rect.x0 && previous->m_rect.x1 == m_rect.x1 &&
        previous->m_pitch == m_width && previous->m_rect.y0 <= m_rect.y0)
        kept = std::max(0, std::min(previous->m_rect.y1, m_rect.y1) - m_rect.y0 + 1);
    const int32_t a0 = m_rect.y0 + kept;
    // The child rows that the lifting of rows a0.. starts at, past those of the node's first row.
    const LiftWindow first = liftWindow(m_rect.y0, m_rect.y0), from = liftWindow(a0, a0);
    const int32_t skipLow = from.lowStart - first.lowStart;
    const int32_t skipHigh = from.highStart - first.highStart;
    // The column passes leave their rows a0.. of the low-pass and the high-pass columns in these
    // windows, where the horizontal pass reads them.
    thread_local std::vector<float> lowWindow, highWindow;
    const auto columns = [&](const QG2Subband* lowChild, const QG2Subband* highChild,
                             std::vector<float>& window, int32_t band) {
        const bool hasHigh = !highChild->isEmpty();
        const float* rows = nullptr;
        if (kept == 0) {
            rows = liftColumns(window, m_rect.y0, m_rect.y1, lowChild->plane(band),
                               hasHigh ? highChild->plane(band) : nullptr, lowChild->getWidth(),
                               lowChild->getFullHeight(), highChild->getFullHeight(),
                               lowChild->getHeight(), hasHigh ? highChild->getHeight() : 0);
        } else if (a0 <= m_rect.y1) {
            const size_t width = size_t(lowChild->getWidth());
            rows = liftColumns(window, a0, m_rect.y1, lowChild->plane(band) + skipLow * width,
                               hasHigh ? highChild->plane(band) + skipHigh * width : nullptr,
                               lowChild->getWidth(), lowChild->getFullHeight(),
                               highChild->getFullHeight(), lowChild->getHeight() - skipLow,
                               hasHigh ? highChild->getHeight() - skipHigh : 0);
        }
        // The delegate is asked once a column, as a pass column by column would ask it.
        for (int32_t c = 0; c < lowChild->getWidth(); ++c) poll(interrupt);
        return rows;
    };
    if (m_planes.empty()) makeSlots();
    const int32_t lowWidth = ll->getWidth(), highWidth = hl->getWidth();
    for (int32_t j = 0; j < m_numBands; ++j) {
        const float* lowRows = columns(ll, lh, lowWindow, j);
        const float* highRows = hl->isEmpty() ? nullptr : columns(hl, hh, highWindow, j);
        std::unique_ptr<float[]> plane(new (std::nothrow) float[size_t(w) * h + 1]);
        if (plane == nullptr) fail(QN_STS_QG2_MEM_ALLOC);
        if (kept > 0)
            std::copy_n(previous->row(j, m_rect.y0 - previous->m_rect.y0), size_t(kept) * w,
                        plane.get());
        for (int32_t r = kept; r < h; ++r)
            us_conv(plane.get() + size_t(r) * w, m_rect.x0, m_rect.x1,
                    lowRows + size_t(r - kept) * lowWidth,
                    highRows ? highRows + size_t(r - kept) * highWidth : nullptr, 1,
                    ll->getFullWidth(), hl->getFullWidth(), lowWidth,
                    hl->isEmpty() ? 0 : highWidth);
        ownPlane(j, std::move(plane));
    }
}

QG2Subband* QG2Subband::intersect(const QG2Subband* a, const QG2Subband* b, QG2Subband* parent) {
    if (a == nullptr || b == nullptr) return nullptr;
    if (a->isLeaf() != b->isLeaf()) fail(QN_STS_QG2D_INTERSECT_SHAPE);
    if (a->m_numBands != b->m_numBands) fail(QN_STS_QG2D_INTERSECT_BANDS);
    Rect meet{0, 1, -1, 0};
    if (!a->isEmpty() && !b->isEmpty()) {
        const Rect r{std::max(a->m_rect.x0, b->m_rect.x0), std::max(a->m_rect.y0, b->m_rect.y0),
                     std::min(a->m_rect.x1, b->m_rect.x1), std::min(a->m_rect.y1, b->m_rect.y1)};
        if (!emptyRect(r)) meet = r;
        // Consecutive strips always share rows at every leaf.
        else if (a->isLeaf() && parent)
            fail(QN_STS_QG2D_DIFFERENCE_RECT);
    }
    auto* node = new QG2Subband(*a, meet, parent);
    try {
        if (a->isLeaf()) {
            if (!node->isEmpty() && a->hasPlanes()) {
                node->memalloc(false);  // every row is copied below
                for (int32_t band = 0; band < a->m_numBands; ++band)
                    for (int32_t r = meet.y0; r <= meet.y1; ++r)
                        std::copy_n(a->row(band, r - a->m_rect.y0) + (meet.x0 - a->m_rect.x0),
                                    node->m_width, node->row(band, r - meet.y0));
            }
        } else {
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y)
                    node->m_children[x][y] =
                        intersect(a->m_children[x][y], b->m_children[x][y], node);
        }
    } catch (...) {
        delete node;
        throw;
    }
    if (parent == nullptr && node->getDeepestLL()->isEmpty()) {
        delete node;
        return nullptr;
    }
    return node;
}

QG2Subband* QG2Subband::difference(const QG2Subband* a, const QG2Subband* b, QG2Subband* parent) {
    if (a->m_numBands != b->m_numBands) fail(QN_STS_QG2D_DIFFERENCE_BANDS);
    if (a->isLeaf() != b->isLeaf()) fail(QN_STS_QG2D_DIFFERENCE_SHAPE);
    if (!b->isEmpty() && (b->m_rect.x0 != a->m_rect.x0 || b->m_rect.x1 != a->m_rect.x1 ||
                          b->m_rect.y0 != a->m_rect.y0 || b->m_rect.y1 > a->m_rect.y1))
        fail(QN_STS_QG2D_DIFFERENCE_RECT);
    // With nothing shared every row of a is still to be read.
    Rect rest = a->m_rect;
    if (!b->isEmpty()) rest = {a->m_rect.x0, b->m_rect.y1 + 1, a->m_rect.x1, a->m_rect.y1};
    auto* node = new QG2Subband(*a, rest, parent);
    try {
        if (!a->isLeaf())
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y)
                    node->m_children[x][y] =
                        difference(a->m_children[x][y], b->m_children[x][y], node);
    } catch (...) {
        delete node;
        throw;
    }
    return node;
}

void QG2Subband::copy(QG2Subband& src) {
    if (isLeaf() != src.isLeaf()) fail(QN_STS_QG2D_COPY_SHAPE);
    if (!isLeaf()) {
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) m_children[x][y]->copy(*src.m_children[x][y]);
        return;
    }
    if (src.isEmpty() || !src.hasPlanes()) return;
    if (src.m_rect.x0 != m_rect.x0 || src.m_rect.x1 != m_rect.x1 || src.m_rect.y0 < m_rect.y0 ||
        src.m_rect.y1 > m_rect.y1)
        fail(QN_STS_QG2D_COPY_RECT);
    if (src.m_numBands != m_numBands) fail(QN_STS_QG2D_BAND_OUTSIDE);
    // Fresh planes are zeroed only in the rows src does not bring.
    const bool fresh = memalloc(false);
    const int32_t first = src.m_rect.y0 - m_rect.y0;
    for (int32_t band = 0; band < m_numBands; ++band) {
        if (fresh) {
            std::fill_n(row(band, 0), size_t(first) * m_width, 0.0f);
            std::fill(row(band, first + src.m_height), row(band, 0) + size_t(m_height) * m_width,
                      0.0f);
        }
        if (src.plane(band) == row(band, first)) continue;
        for (int32_t r = 0; r < src.m_height; ++r)
            std::copy_n(src.row(band, r), m_width, row(band, first + r));
    }
    src.freePlanes();
}

void QG2Subband::lend(QG2Subband& rest, const QG2Subband* shared) {
    if (isLeaf() != rest.isLeaf()) fail(QN_STS_QG2D_COPY_SHAPE);
    if (shared && shared->isLeaf() != isLeaf()) shared = nullptr;
    if (!isLeaf()) {
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                m_children[x][y]->lend(*rest.m_children[x][y],
                                       shared ? shared->m_children[x][y] : nullptr);
        return;
    }
    if (rest.isEmpty() || rest.hasPlanes()) return;
    if (rest.m_rect.x0 != m_rect.x0 || rest.m_rect.x1 != m_rect.x1 || rest.m_rect.y0 < m_rect.y0 ||
        rest.m_rect.y1 > m_rect.y1 || rest.m_pitch != m_pitch)
        fail(QN_STS_QG2D_COPY_RECT);
    if (rest.m_numBands != m_numBands) fail(QN_STS_QG2D_BAND_OUTSIDE);
    // The rows rest does not bring are zeroed here, as copy would for fresh planes, but for those
    // above it that the shared rows will cover.
    const bool fresh = memalloc(false);
    const int32_t first = rest.m_rect.y0 - m_rect.y0;
    const bool above = shared && !shared->isEmpty() && shared->hasPlanes() &&
                       shared->m_rect.x0 == m_rect.x0 && shared->m_rect.x1 == m_rect.x1 &&
                       shared->m_rect.y0 == m_rect.y0 && shared->m_rect.y1 + 1 == rest.m_rect.y0;
    rest.makeSlots();
    for (int32_t band = 0; band < m_numBands; ++band) {
        if (fresh) {
            if (!above) std::fill_n(row(band, 0), size_t(first) * m_width, 0.0f);
            std::fill(row(band, first + rest.m_height), row(band, 0) + size_t(m_height) * m_width,
                      0.0f);
        }
        rest.borrowPlane(band, row(band, first));
    }
}

}  // namespace Quenlo
