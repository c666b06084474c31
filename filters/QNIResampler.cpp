/*
 * Scales a rectangle of a source, given as one buffer or as two stacked ones, into a destination
 * rectangle by nearest-neighbour, bilinear or bicubic interpolation. create picks the class for
 * the method and sample type; a resample then runs check, setup, run and cleanup in that order.
 * setup works out the source columns and fractions once for all rows, and run fills a table of row
 * pointers per band and hands each destination row to doResampleRow. These tables are members that
 * live for one resample, so one object cannot serve two calls at the same time.
 */
#include "QNIResampler.h"

#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "QNIDataTypeDispatch.h"
#include "QNIImage.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// The interpolated value in the sample type: integers truncate toward zero (32-bit unsigned
// through a 64-bit integer so that all its values survive), float rounds to nearest.
template <typename T>
inline T storeInterpolated(double v) {
    if constexpr (std::is_same_v<T, uint32_t>) {
        return static_cast<T>(static_cast<int64_t>(v));
    } else {
        return static_cast<T>(v);
    }
}

// Cubic convolution (a = -1) of four samples at fraction t.
inline double cubic(double pm, double p0, double p1, double p2, double t) {
    // Nested form of the polynomial: t = 0 gives p0 and t = 1 gives p1. In between it can leave
    // the range of the samples: 0, 100, 100, 0 at t = 0.5 gives 125, which is why BiCubic clamps
    // before storing.
    return p0 + t * ((p1 - pm) + t * ((2 * pm - 2 * p0 + p1 - p2) + t * (p0 - pm - p1 + p2)));
}

template <typename T, typename A>
class NearestNeighbor : public QNIResampler {
public:
    NearestNeighbor(bool pixelCentre) : QNIResampler(dataTypeOf<T>(), 0, 0, true, pixelCentre) {}
    ~NearestNeighbor() override {}

protected:
    void doResampleRow(void* out, int32_t row, double) const override {
        // The fraction is ignored: firstRowPosition has already added the half pixel that turns
        // the floor in run into rounding, so row is the nearest one.
        const T* __restrict in = static_cast<const T*>(rowAt(row));
        T* __restrict dst = static_cast<T*>(out);
        const int32_t* __restrict cols = tapColumns();
        const uint32_t width = getDestWidth();
        for (uint32_t i = 0; i < width; ++i) dst[i] = in[cols[i]];
    }
};

// Rows filtered across, kept from one destination row to the next while still used, so that
// every source row is filtered once per band (with the arithmetic of filtering it anew). N is
// the number of rows a destination row combines; Filter(in, out) filters one source row.
template <typename A, int N>
class FilteredRows {
public:
    void reset(uint32_t width) {
        m_width = width;
        m_rows.reset(new (std::nothrow) A[size_t(width) * N + 1]);
        // Rows are recognised by address alone, so keys left from an earlier resample could match
        // a new buffer at the same address and return stale data.
        std::fill(std::begin(m_keys), std::end(m_keys), nullptr);
        if (!m_rows) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    void release() {
        m_rows.reset();
        std::fill(std::begin(m_keys), std::end(m_keys), nullptr);
    }
    // The filtered rows of the N source rows, filtering those not kept into slots the
    // destination row does not use.
    template <typename Filter>
    void get(const void* const* rows, const A** out, Filter&& filter) {
        // Slots that already hold a needed row are marked before any slot is refilled; otherwise
        // filtering an early row could overwrite one needed later. With N = 2, going from rows A,
        // B to B, C finds B in slot 1 and filters C into slot 0 over A.
        int slot[N];
        bool used[N] = {};
        for (int k = 0; k < N; ++k) {
            slot[k] = -1;
            for (int s = 0; s < N; ++s) {
                if (m_keys[s] == rows[k]) {
                    slot[k] = s;
                    used[s] = true;
                }
            }
        }
        for (int k = 0; k < N; ++k) {
            if (slot[k] < 0) {
                // The search ends within the N slots: the used ones hold different requested rows,
                // and this row is not among them, so at most N - 1 are taken.
                int s = 0;
                while (used[s]) ++s;
                filter(rows[k], m_rows.get() + size_t(s) * m_width);
                m_keys[s] = rows[k];
                used[s] = true;
                // Near the image edges the row table repeats pointers, so later entries with the
                // same address share this slot instead of being filtered again.
                for (int j = k; j < N; ++j) {
                    if (rows[j] == rows[k]) slot[j] = s;
                }
            }
            out[k] = m_rows.get() + size_t(slot[k]) * m_width;
        }
    }

private:
    std::unique_ptr<A[]> m_rows;
    const void* m_keys[N] = {};
    uint32_t m_width = 0;
};

// Base of the two interpolating methods: keeps the filtered rows for the length of a resample.
template <typename A, int N>
class Interpolating : public QNIResampler {
protected:
    using QNIResampler::QNIResampler;

    void setup(const QNIGeomRect<int, true>& dstRect, const QNIGeomRect<int, true>& srcRect,
               double xOffset, double yOffset, double xScale, double yScale) override {
        // The base goes first because it sets the destination width that sizes the filtered rows.
        QNIResampler::setup(dstRect, srcRect, xOffset, yOffset, xScale, yScale);
        try {
            m_filtered.reset(getDestWidth());
        } catch (const QNUtilException&) {
            // resample does not reach its own cleanup when setup throws, so the base tables are
            // given back here before the exception goes on.
            cleanup(dstRect, srcRect, xOffset, yOffset, xScale, yScale);
            throw;
        }
    }
    void cleanup(const QNIGeomRect<int, true>& dstRect, const QNIGeomRect<int, true>& srcRect,
                 double xOffset, double yOffset, double xScale, double yScale) override {
        m_filtered.release();
        QNIResampler::cleanup(dstRect, srcRect, xOffset, yOffset, xScale, yScale);
    }

    // Mutable because doResampleRow is const yet replaces kept rows as it moves down the
    // destination.
    mutable FilteredRows<A, N> m_filtered;
};

template <typename T, typename A>
class BiLinear : public Interpolating<A, 2> {
public:
    BiLinear(bool pixelCentre) : Interpolating<A, 2>(dataTypeOf<T>(), 0, 1, false, pixelCentre) {}
    ~BiLinear() override {}

protected:
    void doResampleRow(void* out, int32_t row, double f) const override {
        const void* rows[2] = {this->rowAt(row), this->rowAt(int64_t(row) + 1)};
        const A* h[2];
        this->m_filtered.get(rows, h,
                             [this](const void* in, A* filtered) { filter(in, filtered); });
        T* __restrict dst = static_cast<T*>(out);
        const A* __restrict top = h[0];
        const A* __restrict bottom = h[1];
        const uint32_t width = this->getDestWidth();
        const A fraction = A(f);
        for (uint32_t i = 0; i < width; ++i) {
            // The rows were already blended across, so this is the vertical step: 10 above and 20
            // below at fraction 0.25 give 12.5, stored as 12 in an integer type.
            dst[i] = storeInterpolated<T>(top[i] + (bottom[i] - top[i]) * fraction);
        }
    }

private:
    void filter(const void* row, A* __restrict out) const {
        const T* __restrict in = static_cast<const T*>(row);
        const int32_t* __restrict cols = this->tapColumns();
        const double* __restrict fractions = this->fractions();
        const uint32_t width = this->getDestWidth();
        for (uint32_t i = 0; i < width; ++i) {
            // setup has clamped both columns into the source, so no bounds test is needed here.
            // Past either edge both taps are the same column and the fraction has no effect.
            const A a0 = A(in[cols[2 * i]]);
            out[i] = a0 + (A(in[cols[2 * i + 1]]) - a0) * A(fractions[i]);
        }
    }
};

template <typename T, typename A>
class BiCubic : public Interpolating<A, 4> {
public:
    BiCubic(bool pixelCentre)
        : Interpolating<A, 4>(dataTypeOf<T>(), -1, 2, false, pixelCentre),
          m_low(double(std::numeric_limits<T>::lowest())),
          m_high(double(std::numeric_limits<T>::max())) {}
    ~BiCubic() override {}

protected:
    void doResampleRow(void* out, int32_t row, double f) const override {
        const void* rows[4];
        // The four rows run from one above the base row to two below it, matching the tap range -1
        // to 2 given to the base class.
        for (int k = 0; k < 4; ++k) rows[k] = this->rowAt(int64_t(row) - 1 + k);
        const A* h[4];
        this->m_filtered.get(rows, h,
                             [this](const void* in, A* filtered) { filter(in, filtered); });
        T* __restrict dst = static_cast<T*>(out);
        const uint32_t width = this->getDestWidth();
        const A fraction = A(f);
        for (uint32_t i = 0; i < width; ++i) {
            A value = cubic(h[0][i], h[1][i], h[2][i], h[3][i], fraction);
            // Overshoot is cut before the conversion, because converting a double outside an
            // integer type's range is undefined. Samples 0, 255, 255, 0 at the midpoint give
            // 318.75, which a uint8_t stores as 255.
            if (value > m_high) value = m_high;
            if (value < m_low) value = m_low;
            dst[i] = storeInterpolated<T>(value);
        }
    }

private:
    void filter(const void* row, A* __restrict out) const {
        const T* __restrict in = static_cast<const T*>(row);
        const int32_t* __restrict cols = this->tapColumns();
        const double* __restrict fractions = this->fractions();
        const uint32_t width = this->getDestWidth();
        for (uint32_t i = 0; i < width; ++i) {
            // setup writes one column per tap for each destination pixel, so pixel i owns entries
            // 4 * i to 4 * i + 3.
            const int32_t* c = cols + 4 * i;
            out[i] = cubic(A(in[c[0]]), A(in[c[1]]), A(in[c[2]]), A(in[c[3]]), A(fractions[i]));
        }
    }

    // Taken from lowest() rather than min(), which for a floating-point type is the smallest
    // positive normal value and would cut off negative results.
    double m_low;
    double m_high;
};

template <template <typename, typename> class M>
QNIResampler* make(QNIDataType type, bool pixelCentre) {
    // The pointer alone reports the outcome: it stays null when the lambda is not called for the
    // type or when memory runs out, as the lambda returns success either way.
    QNIResampler* result = nullptr;
    dispatchDataType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        result = new (std::nothrow) M<T, double>(pixelCentre);
        return QN_STS_SUCCESS;
    });
    return result;
}

// A column index, clamped to 0 .. width - 1 while still a double so that no position overflows.
inline int32_t clampColumn(double c, uint32_t width) {
    // The negated test also sends NaN to column 0. With 100 columns, 1e12 gives 99 and -3 gives 0.
    // A width of 0 has no valid answer; check rules it out whenever there is something to write.
    if (!(c > 0)) return 0;
    const double last = double(width) - 1;
    return c >= last ? int32_t(last) : int32_t(c);
}

bool inside(const QNIGeomRect<int, true>& r, const QNISceneBuffer& buffer) {
    // x1 and y1 name the last pixel itself, so a rectangle ending at column 99 needs a buffer of
    // at least 100 columns.
    return r.x0 >= 0 && r.y0 >= 0 && int64_t(r.x1) < int64_t(buffer.getNumCols()) &&
           int64_t(r.y1) < int64_t(buffer.getNumRows());
}

}  // namespace

// The caller owns the returned object. Null means an unknown method, an unsupported type or no
// memory.
QNIResampler* QNIResampler::create(QNIDataType type, QNIResampleMethod method, bool pixelCentre) {
    switch (method) {
        case QNIResampleMethod::NEAREST_NEIGHBOR:
            return make<NearestNeighbor>(type, pixelCentre);
        case QNIResampleMethod::BILINEAR:
            return make<BiLinear>(type, pixelCentre);
        case QNIResampleMethod::BICUBIC:
            return make<BiCubic>(type, pixelCentre);
        default:
            return nullptr;
    }
}

QNIResampler::QNIResampler(QNIDataType type, int32_t firstTap, int32_t lastTap, bool nearest,
                           bool pixelCentre)
    : m_dataType(type),
      m_firstTap(firstTap),
      m_lastTap(lastTap),
      m_nearest(nearest),
      m_pixelCentre(pixelCentre) {}

QNIResampler::~QNIResampler() = default;

QNIScene QNIResampler::addPadding(const QNIScene& scene) const {
    // Widens by the tap range and then outward to whole pixels, so that each tap finds its pixel.
    // For bicubic, x = 10.5 with width 20 becomes floor(9.5) = 9 to ceil(32.5) = 33, a width of
    // 24.
    const double x0 = std::floor(scene.getX() + m_firstTap);
    const double y0 = std::floor(scene.getY() + m_firstTap);
    const double x1 = std::ceil(scene.getX() + scene.getWidth() + m_lastTap);
    const double y1 = std::ceil(scene.getY() + scene.getHeight() + m_lastTap);
    return QNIScene(x0, y0, x1 - x0, y1 - y0, scene.getMag());
}

QNIScene QNIResampler::addPadding(const QNIImage& image, const QNIScene& scene) const {
    const QNIScene padded = addPadding(scene);
    uint32_t width = 0;
    uint32_t height = 0;
    image.getDimsAtMag(scene.getMag(), width, height);
    // Padding beyond the image is dropped, as there are no pixels to read there; the resampler
    // makes up for it by repeating edge rows and columns.
    const double x0 = std::max(padded.getX(), 0.0);
    const double y0 = std::max(padded.getY(), 0.0);
    const double x1 = std::min(padded.getX() + padded.getWidth(), double(width));
    const double y1 = std::min(padded.getY() + padded.getHeight(), double(height));
    return QNIScene(x0, y0, x1 - x0, y1 - y0, scene.getMag());
}

QNIGeomRect<double, false> QNIResampler::getSrcRect(const QNIScene& inner, const QNIScene& outer) {
    QNIGeomRect<double, false> r;
    // The offsets stay fractional so that a scene starting between two pixels keeps its place:
    // 10.5 within an outer scene starting at 9 gives 1.5.
    r.x0 = inner.getUpperLeftX() - outer.getUpperLeftX();
    r.y0 = inner.getUpperLeftY() - outer.getUpperLeftY();
    r.x1 = inner.getLowerRightX() - outer.getUpperLeftX();
    r.y1 = inner.getLowerRightY() - outer.getUpperLeftY();
    return r;
}

QNIGeomRect<int, true> QNIResampler::getDestRect(const QNIScene& outer, const QNIScene& inner) {
    QNIGeomRect<int, true> r;
    // Both corners are measured from the outer scene's upper-left pixel, so the result indexes a
    // buffer that holds the outer scene.
    r.x0 = inner.getUpperLeftCol() - outer.getUpperLeftCol();
    r.y0 = inner.getUpperLeftRow() - outer.getUpperLeftRow();
    r.x1 = inner.getLowerRightCol() - outer.getUpperLeftCol();
    r.y1 = inner.getLowerRightRow() - outer.getUpperLeftRow();
    return r;
}

void QNIResampler::resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                            const QNISceneBuffer& src, const QNIGeomRect<int, true>& srcRect,
                            double xOffset, double yOffset, double xScale, double yScale) {
    resample(dst, dstRect, src, srcRect, xOffset, Rows{yOffset, 0, 0}, xScale, yScale);
}

void QNIResampler::resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                            const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom,
                            const QNIGeomRect<int, true>& srcRect, double xOffset, double yOffset,
                            double xScale, double yScale) {
    resample(dst, dstRect, srcTop, srcBottom, srcRect, xOffset, Rows{yOffset, 0, 0}, xScale,
             yScale);
}

void QNIResampler::resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                            const QNISceneBuffer& src, const QNIGeomRect<int, true>& srcRect,
                            double xOffset, const Rows& rows, double xScale, double yScale) {
    // Checked before anything is allocated, so a bad rectangle throws with no tables to give back.
    check(dst, dstRect, srcRect, src, nullptr);
    setup(dstRect, srcRect, xOffset, rows.origin, xScale, yScale);
    run(dst, dstRect, srcRect, rows, yScale, src, nullptr);
    cleanup(dstRect, srcRect, xOffset, rows.origin, xScale, yScale);
}

void QNIResampler::resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                            const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom,
                            const QNIGeomRect<int, true>& srcRect, double xOffset, const Rows& rows,
                            double xScale, double yScale) {
    check(dst, dstRect, srcRect, srcTop, &srcBottom);
    setup(dstRect, srcRect, xOffset, rows.origin, xScale, yScale);
    run(dst, dstRect, srcRect, rows, yScale, srcTop, &srcBottom);
    cleanup(dstRect, srcRect, xOffset, rows.origin, xScale, yScale);
}

void QNIResampler::resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                            const QNISceneBuffer& src, const QNIGeomRect<double, false>& srcRect) {
    // The whole buffer serves as the source, and the fractional rectangle sets only origin and
    // scale, so taps may read real pixels just outside it. Scales count source pixels per
    // destination pixel: 50 columns spread over 100 give 0.5.
    QNIGeomRect<int, true> whole;
    whole.x1 = int(src.getNumCols()) - 1;
    whole.y1 = int(src.getNumRows()) - 1;
    const double xScale = (srcRect.x1 - srcRect.x0) / double(dstRect.getWidth());
    const double yScale = (srcRect.y1 - srcRect.y0) / double(dstRect.getHeight());
    resample(dst, dstRect, src, whole, srcRect.x0, srcRect.y0, xScale, yScale);
}

double QNIResampler::firstRowPosition(double yOffset, double yScale) const {
    // With pixel centres, destination row 0 has its centre at 0.5 * yScale in the source, which is
    // index 0.5 * yScale - 0.5. At yScale = 2 that is 0.5, halfway between rows 0 and 1. The
    // nearest method adds another 0.5 so that a later floor rounds.
    return yOffset + (m_pixelCentre ? (yScale - 1) * 0.5 : 0.0) + (m_nearest ? 0.5 : 0.0);
}

// rows.first counts the destination rows before this rectangle, and rows.base is the source row
// that the buffer starts with, so strips land where a single pass would. Centre-aligned
// interpolation with origin 0, yScale 2, first 100, base 200 and j = 3 gives 0.5 + 206 - 200 =
// 6.5.
double QNIResampler::rowPosition(const Rows& rows, int64_t j, double yScale) const {
    // Every position from the origin by one product, never by sums along the rows, and the
    // base taken off last, which is exact for a whole number of rows.
    return (firstRowPosition(rows.origin, yScale) + double(rows.first + j) * yScale) -
           double(rows.base);
}

void QNIResampler::setup(const QNIGeomRect<int, true>& dstRect,
                         const QNIGeomRect<int, true>& srcRect, double xOffset, double,
                         double xScale, double) {
    // A rectangle that writes nothing needs no column tables.
    const bool empty = dstRect.y1 < dstRect.y0 || dstRect.x1 < dstRect.x0;
    m_destWidth = empty ? 0 : uint32_t(int64_t(dstRect.x1) - dstRect.x0 + 1);
    m_srcWidth = srcRect.x1 >= srcRect.x0 ? uint32_t(int64_t(srcRect.x1) - srcRect.x0 + 1) : 0;
    m_xOrigin = xOffset;
    m_xStep = xScale;

    // Row indices are clamped to the source height before a row is looked up, so the table
    // needs entries from firstTap - 1 to height + lastTap only; both ends repeat edge rows.
    const int64_t height = empty ? 0 : int64_t(srcRect.y1) - srcRect.y0 + 1;
    // One entry for each index in that range: a source of 10 rows needs 13 entries for bilinear
    // (-1 to 11) and 15 for bicubic (-2 to 12).
    const int64_t rows = (height > 0 ? height : 0) + m_lastTap - m_firstTap + 2;
    const uint32_t taps = uint32_t(numTaps());
    m_rowTable.reset(new (std::nothrow) const void*[size_t(rows)]);
    m_tapColumns.reset(new (std::nothrow) int32_t[size_t(m_destWidth) * taps + 1]);
    m_fractions.reset(new (std::nothrow) double[size_t(m_destWidth) + 1]);
    // Any of the three may have failed, so cleanup frees those that were obtained before the
    // throw.
    if (!m_rowTable || !m_tapColumns || !m_fractions) {
        cleanup(dstRect, srcRect, xOffset, 0, xScale, 0);
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    m_rowTableSize = rows;
    // The source row that entry 0 of the table stands for; fillRows counts up from it.
    m_firstRowIndex = int64_t(srcRect.y0) + m_firstTap - 1;

    // Column positions from the first by one product each, as rows are.
    const double q0 = xOffset + (m_pixelCentre ? (xScale - 1) * 0.5 : 0.0);
    for (uint32_t i = 0; i < m_destWidth; ++i) {
        const double q = q0 + double(i) * xScale;
        if (m_nearest) {
            // Columns get their rounding half here, whereas rows get it in firstRowPosition.
            m_tapColumns[i] = clampColumn(std::floor(q + 0.5), m_srcWidth);
            m_fractions[i] = 0;
            continue;
        }
        const double c = std::floor(q);
        // floor keeps the fraction in 0 to 1 for negative positions too: q = -0.25 gives c = -1
        // and fraction 0.75, and both bilinear taps then clamp to column 0.
        m_fractions[i] = q - c;
        for (uint32_t k = 0; k < taps; ++k) {
            // Columns count from srcRect.x0, where the row pointers start. For bicubic at c = 0
            // the taps -1, 0, 1, 2 become columns 0, 0, 1, 2.
            m_tapColumns[i * taps + k] = clampColumn(c + m_firstTap + int32_t(k), m_srcWidth);
        }
    }
}

void QNIResampler::cleanup(const QNIGeomRect<int, true>&, const QNIGeomRect<int, true>&, double,
                           double, double, double) {
    // Resetting empty pointers does nothing, so this can also run after a setup that got only part
    // of its memory.
    m_rowTable.reset();
    m_tapColumns.reset();
    m_fractions.reset();
    m_rowTableSize = 0;
}

void QNIResampler::setup(unsigned int band, const QNIGeomRect<int, true>& srcRect,
                         const QNISceneBuffer& src) {
    // Relies on the table allocated by the setup that takes the rectangles and scales; only the
    // pointers change from band to band.
    fillRows(uint16_t(band), srcRect.y1 - srcRect.y0 + 1, src, nullptr, srcRect.x0);
}

void QNIResampler::setup(unsigned short band, const QNIGeomRect<int, true>& srcRect,
                         const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom) {
    fillRows(band, srcRect.y1 - srcRect.y0 + 1, srcTop, &srcBottom, srcRect.x0);
}

void QNIResampler::fillRows(uint16_t band, int32_t height, const QNISceneBuffer& srcTop,
                            const QNISceneBuffer* srcBottom, int32_t firstCol) {
    // A single source supplies all rows, so the bottom buffer is not touched when it is null.
    const int64_t topRows = srcBottom ? int64_t(srcTop.getNumRows()) : int64_t(height);
    for (int64_t e = 0; e < m_rowTableSize; ++e) {
        int64_t row = m_firstRowIndex + e;
        // Entries outside the source repeat its edge rows, which spares the row filters any edge
        // case: with 10 rows, index 12 becomes 9 and index -2 becomes 0.
        if (row > height - 1) row = height - 1;
        if (row < 0) row = 0;
        // Rows continue from the top buffer into the bottom one: with 6 rows on top, source row 8
        // is row 2 of the bottom buffer.
        m_rowTable[e] =
            row < topRows ? srcTop.getSample(uint32_t(firstCol), uint32_t(row), band)
                          : srcBottom->getSample(uint32_t(firstCol), uint32_t(row - topRows), band);
    }
}

void QNIResampler::check(const QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                         const QNIGeomRect<int, true>& srcRect, const QNISceneBuffer& srcTop,
                         const QNISceneBuffer* srcBottom) const {
    // An empty destination passes whatever the source is, since run returns before it reads or
    // writes a pixel.
    if (dstRect.y1 < dstRect.y0 || dstRect.x1 < dstRect.x0) return;
    // Every row and column the table can reach must lie in the buffers, in the right type.
    const int64_t height = int64_t(srcRect.y1) - srcRect.y0 + 1;
    const int64_t available =
        int64_t(srcTop.getNumRows()) + (srcBottom ? int64_t(srcBottom->getNumRows()) : 0);
    // srcRect must start at row 0 because fillRows clamps to height - 1 and looks rows up from the
    // top of the buffer. Its columns may start further in, as firstCol carries that offset.
    bool fits = inside(dstRect, dst) && srcRect.x0 >= 0 && srcRect.y0 == 0 && height >= 1 &&
                height <= available && int64_t(srcRect.x1) < int64_t(srcTop.getNumCols()) &&
                (!srcBottom || int64_t(srcRect.x1) < int64_t(srcBottom->getNumCols())) &&
                srcRect.x1 >= srcRect.x0;
    // Rows are cast straight to the sample type without conversion, so each destination band needs
    // a source band of exactly that type. Extra source bands are ignored.
    for (uint16_t b = 0; fits && b < dst.getNumBands(); ++b) {
        fits = b < srcTop.getNumBands() && (!srcBottom || b < srcBottom->getNumBands()) &&
               dst.getPixelProps().getSample(b).getDataType() == m_dataType &&
               srcTop.getPixelProps().getSample(b).getDataType() == m_dataType &&
               (!srcBottom || srcBottom->getPixelProps().getSample(b).getDataType() == m_dataType);
    }
    if (!fits) throw QNUtilException(QN_STS_BAD_PARAMETER);
}

void QNIResampler::run(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                       const QNIGeomRect<int, true>& srcRect, const Rows& rows, double yScale,
                       const QNISceneBuffer& srcTop, const QNISceneBuffer* srcBottom) {
    const int64_t height = int64_t(srcRect.y1) - srcRect.y0 + 1;
    if (dstRect.y1 < dstRect.y0 || dstRect.x1 < dstRect.x0) return;

    // Bands form the outer loop because the row table describes one band at a time; going down the
    // rows inside it lets neighbouring destination rows share filtered source rows.
    for (uint16_t b = 0; b < dst.getNumBands(); ++b) {
        if (srcBottom) {
            setup(static_cast<unsigned short>(b), srcRect, srcTop, *srcBottom);
        } else {
            setup(static_cast<unsigned int>(b), srcRect, srcTop);
        }
        for (int32_t j = dstRect.y0; j <= dstRect.y1; ++j) {
            const double p = rowPosition(rows, int64_t(j) - dstRect.y0, yScale);
            double r = std::floor(p);
            // The limits keep the conversion to int32_t in range. p - r can then fall outside 0 to
            // 1, which changes nothing for the interpolating methods: that far out all taps read
            // the same edge row, so the differences the fraction multiplies are zero.
            if (r > double(height)) r = double(height);
            // Positions far above the source are served by its first row all the same.
            if (r < -double(numTaps()) - 1) r = -double(numTaps()) - 1;
            doResampleRow(dst.getSample(uint32_t(dstRect.x0), uint32_t(j), b), int32_t(r), p - r);
        }
    }
}

}  // namespace Quenlo
