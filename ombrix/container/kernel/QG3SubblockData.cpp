/*
 * Rebuilds the coefficients of one subblock for a number of bands from their bit planes. update or
 * setGeometry first fixes the subblock's size and the window of rows and columns that matter;
 * decode then clears a band's output, adds its planes from the highest bit down, and finishBand
 * turns sign and magnitude into plain integers. Raw and coded planes share one state array per
 * band, through which a coefficient that becomes significant influences how its neighbours are
 * read. Planes are plain records without a destructor, so this class frees their buffers itself.
 */
#include "QG3SubblockData.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "QG3CoefficientState.h"
#include "QG3ContextTables.h"
#include "QG3ImageInfo.h"
#include "QG3MQDecoder.h"
#include "QG3MQStateTable.h"
#include "QG3Status.h"
#include "QNMath.h"

namespace Quenlo {

namespace {

using State = QG3CoefficientState;

// The relevant window of one band: rows and columns inside the subblock, the output and the
// state array positioned at the window's top-left coefficient.
struct Window {
    // Both ends are inclusive, so a row has x1 - x0 + 1 coefficients.
    int32_t x0, x1, y0, y1;
    uint32_t* out;  // coefficient (x0, y0)
    intptr_t outStride;
    uint32_t* state;  // state word of (x0, y0)
    intptr_t stateStride;
};

// Reads the bits of a raw plane, first bit in the most significant position, eight bytes at a
// time; the plane's end is a hard limit.
class RawBits {
public:
    // A null pointer gives an empty range, so the first request for a bit fails.
    RawBits(const uint8_t* bytes, uint32_t length)
        : m_p(bytes), m_end(bytes ? bytes + length : bytes) {}

    inline bool next(uint32_t& bit) {
        if (m_count == 0 && !refill()) return false;
        bit = uint32_t(m_cache >> 63);
        m_cache <<= 1;
        --m_count;
        return true;
    }

private:
    // Called when the cache is used up and thus zero, so new bytes can be ORed in from the top.
    // Three remaining bytes fill bits 63 to 40 and make the count 24.
    bool refill() {
        int n = 0;
        while (n < 8 && m_p < m_end) m_cache |= uint64_t(*m_p++) << (56 - 8 * n++);
        m_count = 8 * n;
        return n > 0;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    uint64_t m_cache = 0;
    int m_count = 0;
};

// Takes one bit per window coefficient, plus a sign bit right after the bit that makes a
// coefficient significant. Bits are consumed for the window alone, so a window other than the
// stored one would shift the meaning of the bits that follow.
QNStatus decodeRawPlane(const QG3PlaneData& plane, const Window& w, uint32_t bit) {
    RawBits bits(plane.m_bytes, plane.m_length);
    for (int32_t y = 0; y <= w.y1 - w.y0; ++y) {
        uint32_t* co = w.out + y * w.outStride;
        uint32_t* st = w.state + y * w.stateStride;
        for (int32_t x = 0; x <= w.x1 - w.x0; ++x) {
            const uint32_t s = st[x];
            uint32_t d;
            if (!bits.next(d)) return QN_STS_QG3_CORRUPT;
            if (s & State::SIGNIFICANT) {
                // Refinement bits are as often 1 as 0: set without a branch.
                st[x] = s | State::REFINED;
                // 0u - d is all ones for d = 1 and zero for d = 0, so it masks the plane's bit.
                co[x] |= bit & (0u - d);
                continue;
            }
            if (!d) continue;
            co[x] |= bit;
            uint32_t sign;
            if (!bits.next(sign)) return QN_STS_QG3_CORRUPT;
            // The stored bit is relative to the sign table: a bit equal to the table's entry means
            // positive.
            const bool negative = (sign ^ QG3ContextTables::est_sign[State::signIndex(s)]) != 0;
            if (negative) co[x] |= State::SIGN;
            // Neighbours to the right and below see this change within the same plane, those to
            // the left and above from the next plane on. The scan order is therefore part of the
            // format.
            State::becomeSignificant<false>(st + x, w.stateStride, negative);
        }
    }
    return QN_STS_SUCCESS;
}

void decodeCodedPlane(const QG3PlaneData& plane, const Window& w, uint32_t bit,
                      const uint8_t* sigTable, QG3MQDecoder::Contexts& cx) {
    // The byte decoder starts anew for this plane, while the contexts in cx carry on from the
    // coded planes before it.
    QG3MQDecoder mq;
    mq.init(plane.m_bytes, plane.m_bytes ? plane.m_length : 0);
    const uint8_t* refineTable = QG3ContextTables::mag_refine_cntxt;
    const uint8_t* signTable = QG3ContextTables::sign_cntxt;
    const uint8_t* estTable = QG3ContextTables::est_sign;
    const intptr_t stride = w.stateStride;
    const int32_t width = w.x1 - w.x0 + 1;
    for (int32_t y = 0; y <= w.y1 - w.y0; ++y) {
        uint32_t* co = w.out + y * w.outStride;
        uint32_t* st = w.state + y * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t s = st[x];
            if (s & State::SIGNIFICANT) {
                // The first refinement picks its context by the neighbours; later ones share a
                // single context, which is why REFINED is set below.
                const unsigned c = (s & State::REFINED) ? QG3MQStateTable::kRefineAgainContext
                                                        : refineTable[State::significanceIndex(s)];
                st[x] = s | State::REFINED;
                co[x] |= bit & (0u - mq.decode(cx[c]));
                continue;
            }
            if (!mq.decode(cx[sigTable[State::significanceIndex(s)]])) continue;
            // The plane's bit goes in before the sign is known; the two never collide, since the
            // sign sits in bit 31 and planes start at bit 30.
            co[x] |= bit;
            const unsigned si = State::signIndex(s);
            const bool negative = (mq.decode(cx[signTable[si]]) ^ estTable[si]) != 0;
            if (negative) co[x] |= State::SIGN;
            State::becomeSignificant<true>(st + x, stride, negative);
        }
    }
}

// Sign-magnitude to two's complement; with a reconstruction step, non-zero magnitudes move
// away from zero by `half` at odd positions of the subblock and by half − 1 at even ones.
void finishBand(const Window& w, uint32_t width, bool reconstruct, uint32_t half) {
    for (int32_t y = w.y0; y <= w.y1; ++y) {
        uint32_t* co = w.out + (y - w.y0) * w.outStride;
        // Odd and even count from the subblock's first coefficient, not the window's, so a value
        // does not depend on how much of the subblock is relevant.
        const uint32_t rowIndex = uint32_t(y) * width;
        for (int32_t x = 0; x <= w.x1 - w.x0; ++x) {
            const uint32_t v = co[x];
            uint32_t magnitude = v & State::MAGNITUDE;
            // A coefficient that is still zero has no sign yet and must not be moved.
            if (magnitude == 0) {
                co[x] = 0;
                continue;
            }
            // With half = 8 the last decoded bit was 16: a magnitude of 48 becomes 56 at odd
            // positions and 55 at even ones. The bits below 16 are still zero, so the sum cannot
            // carry into the sign bit.
            if (reconstruct) magnitude += ((rowIndex + uint32_t(w.x0 + x)) & 1u) ? half : half - 1;
            co[x] = (v & State::SIGN) ? uint32_t(-int32_t(magnitude)) : magnitude;
        }
    }
}

// The image's support range [first, last] on one axis of a subband f halvings below the support
// level, for an axis of n samples at that level.
void projectRange(int64_t first, int64_t last, int f, bool high, int64_t n, int64_t& outFirst,
                  int64_t& outLast) {
    if (f <= 0) {
        outFirst = first;
        outLast = last;
        return;
    }
    f = std::min(f, 62);  // beyond that every range has collapsed already
    const int64_t step = int64_t(1) << f;
    // High bands start one coefficient earlier: a first sample of 10 with f = 2 gives 2 in a low
    // band and 1 in a high one.
    outFirst = std::max<int64_t>(0, (first >> f) - (high ? 1 : 0));
    // The right shift rounds down, so negating before and after rounds up: 21 with f = 2 gives 6.
    const int64_t ceilLast = -((-last) >> f);
    // The second bound is the band's last coefficient: 5 samples halved once end at index 2 in the
    // low band and at 1 in the high one.
    outLast = std::min<int64_t>(ceilLast, (n - (high ? step / 2 : 0) - 1) >> f);
}

}  // namespace

QG3SubblockData::~QG3SubblockData() { freePlanes(); }

void QG3SubblockData::freePlanes() {
    if (m_planes == nullptr) return;
    // Must come before delete[], which would drop the pointers without freeing the plane bytes.
    for (uint32_t i = 0; i < uint32_t(m_bands) * kPlanes; ++i) m_planes[i].deleteBuffer();
    delete[] m_planes;
    m_planes = nullptr;
}

// Gives the subblock no size and both ranges a last index below the first, so decode returns
// without touching its output.
void QG3SubblockData::resetGeometry() {
    m_width = 0;
    m_height = 0;
    m_firstColumn = 0;
    m_lastColumn = -1;
    m_firstRow = 0;
    m_lastRow = -1;
}

QNStatus QG3SubblockData::init(uint16_t bands) {
    // With an unchanged band count the array and the planes in it are kept, old bytes included;
    // callers that need empty planes must clear them.
    if (bands != m_bands || (m_planes == nullptr && bands != 0)) {
        freePlanes();
        m_bands = 0;
        if (bands != 0) {
            // The trailing parentheses zero the records. Otherwise random flags could make
            // deleteBuffer free a random pointer.
            m_planes = new (std::nothrow) QG3PlaneData[uint32_t(bands) * kPlanes]();
            if (m_planes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        }
        m_bands = bands;
    }
    m_subband = 0;
    m_index = 0;
    resetGeometry();
    return QN_STS_SUCCESS;
}

// Leaves the geometry empty, so decode does nothing until update or setGeometry has run.
void QG3SubblockData::setSubbandSubblockIndex(uint8_t subband, uint32_t index) {
    m_subband = subband;
    m_index = index;
    resetGeometry();
}

void QG3SubblockData::setSubbandSubblockIndex(uint8_t subband, uint32_t index,
                                              const QG3ImageInfo& info) {
    m_subband = subband;
    m_index = index;
    update(info);
}

void QG3SubblockData::update(const QG3ImageInfo& info) {
    // A subblock the image does not have has nothing relevant.
    if (info.getSubbands() == nullptr || m_subband >= info.getNumSubbands() ||
        m_index >= uint32_t(info.getSubband(m_subband).subblockRows) *
                       info.getSubband(m_subband).subblockColumns) {
        m_support = {0, 1, -1, 0};
        resetGeometry();
        return;
    }
    QNIGeomRect<int, true> support;
    info.getSubblockSupport(m_subband, m_index, support);
    const int o = info.getSupportScale();
    auto project = [o](uint32_t n) -> int64_t {
        // A dimension too large to project is taken as INT32_MAX instead of a wrapped value.
        if (QNMath::willProjectionOverflow(int(n), o)) return INT32_MAX;
        return QNMath::projectImageDimension(int(n), o);
    };
    const int64_t W = project(info.getWidth());
    const int64_t H = project(info.getHeight());
    // Subband 0 is treated like subband 1, and groups of four share a level. Subband 6 with 5
    // levels and scale 0 gives f = 5 - 0 - 1 = 4, high in x and not in y.
    const int e = std::max<int>(1, m_subband);
    const int f = int(info.getNumLevels()) - o - (e - 1) / 4;
    const bool highX = e % 2 == 0;
    const bool highY = (e - 1) % 4 >= 2;
    const QNIGeomRect<int, true>& image = info.getSupportRect();
    int64_t x0, x1, y0, y1;
    projectRange(image.x0, image.x1, f, highX, W, x0, x1);
    projectRange(image.y0, image.y1, f, highY, H, y0, y1);
    // setGeometry clips to the subblock; the clamps keep the values in range first.
    auto relative = [](int64_t v, int origin) {
        // Anything before the subblock becomes -1, which setGeometry turns into 0 for a first
        // index and into an empty range for a last one.
        return int32_t(std::clamp<int64_t>(v - origin, -1, INT32_MAX));
    };
    setGeometry(support, relative(x0, support.x0), relative(x1, support.x0),
                relative(y0, support.y0), relative(y1, support.y0));
}

void QG3SubblockData::setGeometry(const QNIGeomRect<int, true>& support, int32_t firstColumn,
                                  int32_t lastColumn, int32_t firstRow, int32_t lastRow) {
    m_support = support;
    m_width = uint32_t(support.x1 - support.x0 + 1);
    m_height = uint32_t(support.y1 - support.y0 + 1);
    if (support.x1 < support.x0 || support.y1 < support.y0) m_width = m_height = 0;
    // For a subblock 64 wide, columns -1 to 100 become 0 to 63.
    if (firstColumn < 0) firstColumn = 0;
    if (lastColumn > int32_t(m_width) - 1) lastColumn = int32_t(m_width) - 1;
    if (firstRow < 0) firstRow = 0;
    if (lastRow > int32_t(m_height) - 1) lastRow = int32_t(m_height) - 1;
    // Empty ranges get the single form 1 to 0, so that comparing first with last is enough to
    // detect them.
    if (firstColumn > lastColumn) firstColumn = 1, lastColumn = 0;
    if (firstRow > lastRow) firstRow = 1, lastRow = 0;
    m_firstColumn = firstColumn;
    m_lastColumn = lastColumn;
    m_firstRow = firstRow;
    m_lastRow = lastRow;
}

QNStatus QG3SubblockData::copy(const QG3SubblockData& other, bool withPlanes) {
    if (&other == this) return QN_STS_SUCCESS;
    const QNIGeomRect<int, true> support = m_support;
    QNStatus status = init(other.m_bands);
    if (status != QN_STS_SUCCESS) {
        m_support = support;
        return status;
    }
    m_subband = other.m_subband;
    m_index = other.m_index;
    m_support = other.m_support;
    m_width = other.m_width;
    m_height = other.m_height;
    m_firstColumn = other.m_firstColumn;
    m_lastColumn = other.m_lastColumn;
    m_firstRow = other.m_firstRow;
    m_lastRow = other.m_lastRow;
    for (uint32_t i = 0; i < uint32_t(m_bands) * kPlanes; ++i) {
        if (withPlanes) {
            status = m_planes[i].performDeepCopy(other.m_planes[i]);
            if (status != QN_STS_SUCCESS) return status;
        } else {
            // init may have kept the array with old planes, which would otherwise pass for planes
            // of the copied subblock.
            m_planes[i].empty();
        }
    }
    return QN_STS_SUCCESS;
}

// Drops the plane data but keeps the array, the band count and the geometry for reuse.
void QG3SubblockData::setInvalid() {
    for (uint32_t i = 0; m_planes && i < uint32_t(m_bands) * kPlanes; ++i) m_planes[i].empty();
}

// Writes the whole m_width by m_height block of a band, zero outside the window. rowStride and
// offset count ints, and bandRows needs one pointer per band. On an error the band being decoded
// is left in sign and magnitude form.
QNStatus QG3SubblockData::decode(int** bandRows, int rowStride, int offset,
                                 bool reconstruct) const {
    if (m_bands == 0 || m_width == 0 || m_height == 0) return QN_STS_SUCCESS;
    const intptr_t stateStride = intptr_t(m_width) + 2 * State::kBorder;
    // A 64 by 64 subblock takes 68 × 68 = 4624 words with its border.
    const size_t stateWords = size_t(stateStride) * (m_height + 2 * State::kBorder);
    std::unique_ptr<uint32_t[]> state(new (std::nothrow) uint32_t[stateWords]);
    if (!state) return QN_STS_QG3_OUT_OF_MEMORY;
    const uint8_t* sigTable = QG3ContextTables::getSignificanceContext(m_subband);
    const bool rowsRelevant = m_firstRow <= m_lastRow;
    const bool allRelevant = rowsRelevant && m_firstColumn <= m_lastColumn;

    for (uint16_t b = 0; b < m_bands; ++b) {
        uint32_t* out = reinterpret_cast<uint32_t*>(bandRows[b] + offset);
        for (uint32_t y = 0; y < m_height; ++y)
            std::memset(out + intptr_t(y) * rowStride, 0, m_width * sizeof(uint32_t));

        const QG3PlaneData* planes = m_planes + b * kPlanes;
        // Absent planes at the top mean zero high bits; a band without planes stays zero.
        int m = 0;
        while (m < kPlanes && !planes[m].isPresent()) ++m;
        if (m == kPlanes) continue;
        // Plane 0 would be the sign position, which is never stored.
        if (m == 0) return QN_STS_QG3_CORRUPT;

        // Significance and contexts belong to one band, so both start over here.
        std::memset(state.get(), 0, stateWords * sizeof(uint32_t));
        QG3MQDecoder::Contexts cx = QG3MQDecoder::initialContexts();
        const Window w{m_firstColumn,
                       m_lastColumn,
                       m_firstRow,
                       m_lastRow,
                       out + intptr_t(m_firstRow) * rowStride + m_firstColumn,
                       rowStride,
                       state.get() + (m_firstRow + State::kBorder) * stateStride + m_firstColumn +
                           State::kBorder,
                       stateStride};
        // Stops at the first gap: a plane after a missing one is not decoded.
        for (; m < kPlanes && planes[m].isPresent(); ++m) {
            // Plane 1 carries bit 30 and plane 31 carries bit 0.
            const uint32_t bit = 1u << (31 - m);
            if (planes[m].isRaw()) {
                if (!allRelevant) continue;
                const QNStatus status = decodeRawPlane(planes[m], w, bit);
                if (status != QN_STS_SUCCESS) return status;
            } else if (rowsRelevant) {
                decodeCodedPlane(planes[m], w, bit, sigTable, cx);
            }
        }
        // m is now the first plane not decoded, so the step is half the last decoded bit: stopping
        // after plane 27 gives m = 28 and 1 << 3 = 8. With plane 31 decoded the values are exact
        // and no step is added; the remainder just keeps the shift in range.
        if (allRelevant) finishBand(w, m_width, reconstruct && m < kPlanes, 1u << (31 - m % 32));
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
