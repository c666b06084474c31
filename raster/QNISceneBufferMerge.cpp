// No-data merge of scene buffers: which source pixels carry data, recorded as a run-length mask
// and imported through the compositing import.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIMask.h"
#include "QNIMaskHelper.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

using Quenlo::QNIMask;
using Quenlo::QNIMaskHelper;
using Quenlo::QNIPixel;
using Quenlo::QNISceneBuffer;

namespace {

// Differences are exact for the integer types (32-bit), single precision for FLOAT32 and
// double precision for FLOAT64; squares and sums are always double.
template <typename T>
using DiffType = std::conditional_t<std::is_integral_v<T>, int32_t, T>;

// Converting before subtracting keeps the sign of unsigned samples: 3 and 5 as uint8_t give -2 and
// a square of 4, not a wrapped value.
template <typename T>
inline double squared(T a, T b) {
    const double d = double(DiffType<T>(a) - DiffType<T>(b));
    return d * d;
}

// Whether every buffer band's source band lies within the no-data pixel with the buffer's type.
bool noDataFits(const QNIPixel& props, const QNIPixel& noData, Quenlo::QNIDataType type) {
    // The lookup goes through each band's source band index rather than its position, the same way
    // PIXELREP_NODATA later fetches the values. A pixel without bands fits any no-data pixel.
    for (uint16_t b = 0; b < props.getNumBands(); ++b) {
        const uint16_t source = props.getSample(b).getSourceBandIndex();
        // The range test comes first, so a sample beyond the no-data pixel's bands is not asked
        // for. The type must match because PIXELREP_NODATA copies sizeof(T) raw bytes from that
        // sample.
        if (source >= noData.getNumBands() || noData.getSample(source).getDataType() != type) {
            return false;
        }
    }
    return true;
}

// No data by per-band values: band b's value comes from the no-data pixel's sample at band b's
// source band index, read as T without conversion.
template <typename T>
class PIXELREP_NODATA {
public:
    // Callers run noDataFits with the same two pixels first; the constructor itself checks neither
    // the band index nor the type.
    PIXELREP_NODATA(const QNIPixel& props, const QNIPixel& noData)
        : m_numBands(props.getNumBands()),
          m_values(static_cast<T*>(std::malloc(sizeof(T) * (m_numBands ? m_numBands : 1)))) {
        // The allocation asks for at least one element, so a null pointer means lack of memory
        // even for a pixel with no bands.
        if (!m_values) throw Quenlo::QNUtilException(QN_STS_OUT_OF_MEMORY);
        for (uint16_t b = 0; b < m_numBands; ++b) {
            const uint16_t source = props.getSample(b).getSourceBandIndex();
            __builtin_memcpy(&m_values[b], noData.getSample(source).getValueAddr(), sizeof(T));
        }
    }
    // The object owns a malloc block that its destructor frees, so a copy would free it twice.
    PIXELREP_NODATA(const PIXELREP_NODATA&) = delete;
    PIXELREP_NODATA& operator=(const PIXELREP_NODATA&) = delete;
    ~PIXELREP_NODATA() { std::free(m_values); }

    // Ordered equality in every band, so a NaN is never no-data.
    bool isNoData(const T* const* planes, uint32_t x) const {
        // One differing band is enough to make the pixel data: with no-data (0, 0, 0), the pixel
        // (0, 0, 1) is kept.
        for (uint16_t b = 0; b < m_numBands; ++b) {
            if (!(planes[b][x] == m_values[b])) return false;
        }
        return true;
    }
    // Squared Euclidean distance over the bands, with no root taken, so thresholds compared with
    // it are in squared units. From no-data (0, 0, 0) the pixel (3, 4, 0) lies at 25.
    double distance(const T* const* planes, uint32_t x) const {
        double sum = 0;
        for (uint16_t b = 0; b < m_numBands; ++b) sum += squared(m_values[b], planes[b][x]);
        return sum;
    }

private:
    uint16_t m_numBands;
    T* m_values;
};

// No data by alpha: a pixel whose alpha (the last band) is at or below the cut.
template <typename T>
class PIXELREP_ALPHA {
public:
    PIXELREP_ALPHA(uint16_t alphaBand, T cut) : m_alphaBand(alphaBand), m_cut(cut) {}
    bool isNoData(const T* const* planes, uint32_t x) const {
        return planes[m_alphaBand][x] <= m_cut;
    }
    // Only the alpha band counts here, the colours do not: with a cut of 127, an alpha of 130 lies
    // at distance 9.
    double distance(const T* const* planes, uint32_t x) const {
        return squared(planes[m_alphaBand][x], m_cut);
    }

private:
    uint16_t m_alphaBand;
    T m_cut;
};

// A destination with neither an alpha band nor a no-data pixel.
struct PIXELREP_NONE {};

// The fuzzy rule: a source pixel near its no-data value is imported only where the destination
// is empty or near its own.
template <typename T, class SrcRep, class DstRep>
class FUZZY_COPIER {
public:
    FUZZY_COPIER(const SrcRep& src, const DstRep& dst, double threshold)
        : m_src(src), m_dst(dst), m_threshold(threshold) {}

    // The tests run in order of precedence and the first that decides ends the matter. The
    // distances, which visit every band of a no-data pixel, are computed only when the equality
    // tests have not settled it.
    bool shouldCopy(const T* const* dstPlanes, const T* const* srcPlanes, uint32_t x) const {
        // A source pixel that is exactly no-data is never copied, not even onto an empty
        // destination.
        if (m_src.isNoData(srcPlanes, x)) return false;
        // PIXELREP_NONE has no isNoData or distance, so this has to be a compile-time branch. The
        // threshold plays no part in it: each source pixel that is not no-data is copied.
        if constexpr (std::is_same_v<DstRep, PIXELREP_NONE>) {
            return true;
        } else {
            if (m_dst.isNoData(dstPlanes, x)) return true;
            const double s = m_src.distance(srcPlanes, x);
            // The source is clearly data once it lies beyond the threshold. With a threshold of
            // 12, a source at distance 25 is copied whatever the destination holds.
            if (s > m_threshold) return true;
            const double d = m_dst.distance(dstPlanes, x);
            // Here the source is near its no-data value, so the destination decides. With a
            // threshold of 12 and a source at 9, a destination at 4 is near its own no-data value
            // and is overwritten, while one at 100 is kept.
            return m_threshold > d || s > 2 * d;
        }
    }

private:
    // Both representations are held by reference and must outlive the copier. In buildMask they
    // may be temporaries, which last until the call that received them returns.
    const SrcRep& m_src;
    const DstRep& m_dst;
    double m_threshold;
};

// The threshold grows as the magnification falls (factor 1 at 1 and above, towards 4 near 0).
double scaledThreshold(double threshold, double magnification, uint16_t numBands) {
    // The added 1/15 keeps the divisor above zero at magnification 0. At 0.2 the quotient is
    // (16/15) / (4/15) = 4, so the factor is 2.
    const double factor = std::sqrt((16.0 / 15.0) / (std::min(1.0, magnification) + 1.0 / 15.0));
    // The distance is a sum over bands, so the threshold grows with their number: 10 per band, at
    // factor 2 with 3 bands, becomes 60.
    return threshold * factor * numBands;
}

// With blending every pixel that is not fully transparent is data; without, only pixels more
// than half opaque.
template <typename T>
T alphaCut(bool blend) {
    const double p = blend ? 1.0 : 0.5;
    const Quenlo::QNIDataType type = Quenlo::dataTypeOf<T>();
    // With blending the cut is the type's minimum. Without it, a range of 0 to 255 gives 127.5,
    // which the cast truncates to 127; since the cut itself counts as no-data, 128 is the first
    // alpha kept.
    const double cut =
        (1 - p) * Quenlo::QNIUtils::getMaxValue(type) + p * Quenlo::QNIUtils::getMinValue(type);
    return static_cast<T>(cut);
}

// Row-address tables of a buffer, advanced one row stride at a time.
template <typename T>
class PlaneRows {
public:
    // Starts at row 0 of each band. If the table cannot be allocated the constructor returns
    // quietly, so ok() must be checked before rows() or next() is used.
    explicit PlaneRows(const QNISceneBuffer& buf)
        : m_numBands(buf.getNumBands()),
          m_stride(buf.getTotalNumCols()),
          m_rows(static_cast<const T**>(std::malloc(sizeof(T*) * (m_numBands ? m_numBands : 1)))) {
        if (!m_rows) return;
        for (uint16_t b = 0; b < m_numBands; ++b) {
            m_rows[b] = static_cast<const T*>(buf.getBandData(b));
        }
    }
    PlaneRows(const PlaneRows&) = delete;
    PlaneRows& operator=(const PlaneRows&) = delete;
    ~PlaneRows() { std::free(m_rows); }

    bool ok() const { return m_rows != nullptr; }
    const T* const* rows() const { return m_rows; }
    // The stride is the total column count, which may exceed the visible one, and it counts
    // samples of T. A band of another type would therefore be stepped wrongly.
    void next() {
        for (uint16_t b = 0; b < m_numBands; ++b) m_rows[b] += m_stride;
    }

private:
    uint16_t m_numBands;
    uint64_t m_stride;
    const T** m_rows;
};

// One mask row per buffer row; each run is added as it closes.
template <typename T, typename Decide>
QNStatus buildRows(const QNISceneBuffer* first, const QNISceneBuffer& second, uint32_t cols,
                   uint32_t rows, QNIMask& mask, Decide&& decide) {
    // Without a first buffer the second stands in for it, so that decide still gets valid row
    // pointers and the loop needs no special case.
    PlaneRows<T> a(first ? *first : second);
    PlaneRows<T> b(second);
    // This is checked before any mask row is set. The mask must already have been initialised for
    // `rows` rows, which both callers do.
    if (!a.ok() || !b.ok()) return QN_STS_OUT_OF_MEMORY;
    QNIMaskHelper helper;
    for (uint32_t y = 0; y < rows; ++y) {
        helper.beginRow();
        // A value of -1 means no run is open. The 64-bit type holds that marker as well as any
        // column number.
        int64_t runStart = -1;
        for (uint32_t x = 0; x < cols; ++x) {
            if (decide(a.rows(), b.rows(), x)) {
                if (runStart < 0) runStart = x;
            } else if (runStart >= 0) {
                // Both ends of a run are inclusive, hence the column before the current one.
                // Decisions 0 1 1 0 1 1 give the runs 1 to 2 and, closed after the loop, 4 to 5.
                helper.addRun(int32_t(runStart), int32_t(x) - 1);
                runStart = -1;
            }
        }
        // A run that reaches the last column meets no failing pixel to close it, so it is closed
        // here.
        if (runStart >= 0) helper.addRun(int32_t(runStart), int32_t(cols) - 1);
        // The row is set even when it holds no runs, so a row entirely without data is recorded as
        // empty.
        mask.setRow(y, helper.endRow());
        // Both tables advance together; otherwise decide would compare pixels of different rows.
        a.next();
        b.next();
    }
    return QN_STS_SUCCESS;
}

// Integers of 32 bits get no mask, because their differences need not fit the int32_t that squared
// subtracts in: 4000000000 - 0 already exceeds it.
template <typename T>
constexpr bool kMaskType = !(std::is_integral_v<T> && sizeof(T) == 4);

}  // namespace

namespace Quenlo {

// Validates the inputs, then picks one representation of no-data for each buffer and hands the
// matching decision to buildRows. The mask is initialised before the later checks, so its contents
// mean nothing unless the call succeeds.
QNStatus QNISceneBuffer::buildMask(QNIPixelFillMethod fillMethod, double magnification,
                                   double threshold, bool blend, const QNISceneBuffer& destination,
                                   const QNIPixel* destinationNoData, const QNISceneBuffer& source,
                                   const QNIPixel* sourceNoData, QNIMask& mask) {
    const bool exact = fillMethod == QNIPixelFillMethod::EXACT;
    const bool fuzzy = fillMethod == QNIPixelFillMethod::FUZZY;
    const bool srcAlpha = source.m_pixel.hasAlphaBand();
    const bool dstAlpha = destination.m_pixel.hasAlphaBand();
    if ((exact || fuzzy) && !sourceNoData && !srcAlpha) return QN_STS_BAD_PARAMETER;

    // The mask covers only the area both buffers share: a destination of 100 by 50 and a source of
    // 80 by 60 give 80 columns and 50 rows.
    const uint32_t cols = std::min(destination.m_numCols, source.m_numCols);
    const uint32_t rows = std::min(destination.m_numRows, source.m_numRows);
    QNStatus status = mask.init(rows);
    if (status != QN_STS_SUCCESS) return status;
    status = destination.m_pixel.checkImpedanceWithoutAlpha(source.m_pixel);
    if (status != QN_STS_SUCCESS) return status;

    // An alpha band in only one of the buffers does not raise the threshold: three bands against
    // four count as three.
    const double t = scaledThreshold(threshold, magnification,
                                     std::min(destination.m_numBands, source.m_numBands));
    const QNIDataType type = destination.m_pixel.getDataType();
    // Runs hold 32-bit signed columns; both buffers must share one type, alpha band included,
    // and no-data pixels must reach every band's source band with that type.
    if (!(exact || fuzzy) || cols > uint32_t(INT32_MAX) || source.m_pixel.getDataType() != type ||
        (!srcAlpha && !noDataFits(source.m_pixel, *sourceNoData, type)) ||
        (!dstAlpha && destinationNoData &&
         !noDataFits(destination.m_pixel, *destinationNoData, type))) {
        return QN_STS_BAD_PARAMETER;
    }
    // Turns the run-time data type into the type T, so that the pixel loops below are compiled for
    // each sample type.
    status = dispatchDataType(type, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        if constexpr (!kMaskType<T>) {
            return QN_STS_BAD_PARAMETER;
        } else {
            const T cut = alphaCut<T>(blend);
            // A generic lambda, so each pairing of source and destination representation gets its
            // own loop without virtual calls per pixel.
            auto withReps = [&](const auto& srcRep, const auto& dstRep) -> QNStatus {
                using SrcRep = std::decay_t<decltype(srcRep)>;
                using DstRep = std::decay_t<decltype(dstRep)>;
                if (exact) {
                    // The exact rule looks at the source alone; the destination's rows are passed
                    // but not read.
                    return buildRows<T>(&destination, source, cols, rows, mask,
                                        [&](const T* const*, const T* const* sp, uint32_t x) {
                                            return !srcRep.isNoData(sp, x);
                                        });
                }
                const FUZZY_COPIER<T, SrcRep, DstRep> copier(srcRep, dstRep, t);
                return buildRows<T>(&destination, source, cols, rows, mask,
                                    [&](const T* const* dp, const T* const* sp, uint32_t x) {
                                        return copier.shouldCopy(dp, sp, x);
                                    });
            };
            auto withSource = [&](const auto& srcRep) -> QNStatus {
                // An alpha band takes precedence over a no-data pixel, for the destination here
                // and for the source below. A no-data pixel given along with alpha is ignored.
                if (dstAlpha) {
                    return withReps(srcRep, PIXELREP_ALPHA<T>(destination.m_numBands - 1, cut));
                }
                if (destinationNoData) {
                    return withReps(srcRep,
                                    PIXELREP_NODATA<T>(destination.m_pixel, *destinationNoData));
                }
                return withReps(srcRep, PIXELREP_NONE{});
            };
            if (srcAlpha) return withSource(PIXELREP_ALPHA<T>(source.m_numBands - 1, cut));
            return withSource(PIXELREP_NODATA<T>(source.m_pixel, *sourceNoData));
        }
    });
    return status == QN_STS_UNSUPPORTED_DATATYPE ? QN_STS_BAD_PARAMETER : status;
}

// The single-buffer counterpart of buildMask: the mask spans the whole buffer, and the fuzzy rule
// uses a fixed distance in place of a destination pixel.
QNStatus QNISceneBuffer::calculateMask(QNIPixelFillMethod fillMethod, double magnification,
                                       double threshold, bool blend, const QNIPixel* noData,
                                       QNIMask& mask) const {
    const bool exact = fillMethod == QNIPixelFillMethod::EXACT;
    const bool fuzzy = fillMethod == QNIPixelFillMethod::FUZZY;
    const bool alpha = m_pixel.hasAlphaBand();
    if (!(exact || fuzzy) || (!noData && !alpha)) return QN_STS_BAD_PARAMETER;
    QNStatus status = mask.init(m_numRows);
    if (status != QN_STS_SUCCESS) return status;
    const double t = scaledThreshold(threshold, magnification, m_numBands);
    const QNIDataType type = m_pixel.getDataType();
    if (m_numCols > uint32_t(INT32_MAX) || (!alpha && !noDataFits(m_pixel, *noData, type))) {
        return QN_STS_BAD_PARAMETER;
    }
    status = dispatchDataType(type, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        // Unlike buildMask, this also turns away double samples.
        if constexpr (!kMaskType<T> || std::is_same_v<T, double>) {
            return QN_STS_BAD_PARAMETER;
        } else {
            // The fuzzy rule against a destination that is never no-data and lies at distance
            // R², the square of the sample range.
            constexpr double r2 = std::is_floating_point_v<T> ? 1.0
                                  : sizeof(T) == 1            ? 65025.0
                                                              : 4294836225.0;
            auto withRep = [&](const auto& rep) -> QNStatus {
                return buildRows<T>(nullptr, *this, m_numCols, m_numRows, mask,
                                    [&](const T* const*, const T* const* p, uint32_t x) {
                                        // With 8-bit samples, no-data (0, 0, 0) and t = 30, the
                                        // pixel (5, 5, 0) at 50 is data, (5, 2, 0) at 29 is not,
                                        // and (0, 0, 0) is rejected before any distance is taken.
                                        if (rep.isNoData(p, x)) return false;
                                        if (exact) return true;
                                        if (t > r2) return true;
                                        const double s = rep.distance(p, x);
                                        return s > 2 * r2 || s > t;
                                    });
            };
            if (alpha) return withRep(PIXELREP_ALPHA<T>(m_numBands - 1, alphaCut<T>(blend)));
            return withRep(PIXELREP_NODATA<T>(m_pixel, *noData));
        }
    });
    return status == QN_STS_UNSUPPORTED_DATATYPE ? QN_STS_BAD_PARAMETER : status;
}

QNStatus QNISceneBuffer::mergeData(QNIPixelFillMethod fillMethod, const QNISceneBuffer& source,
                                   const QNIPixel* sourceNoData, const QNIPixel* destinationNoData,
                                   QNIMaskSource* maskSource, const QNIScene& scene,
                                   double threshold, bool blend, float opacity) {
    QNStatus status = m_pixel.checkImpedanceWithoutAlpha(source.m_pixel);
    if (status != QN_STS_SUCCESS) return status;
    QNIMask sourceMask;
    if (maskSource) {
        // The caller's mask is fetched before the fill method is looked at, because it limits the
        // unconditional import too.
        status = maskSource->getMask(scene, sourceMask);
        if (status != QN_STS_SUCCESS) return status;
    }
    const QNIMask* given = maskSource ? &sourceMask : nullptr;
    // With nothing to tell no-data by, or with a method that ignores it, the import is limited by
    // the caller's mask alone, or by none.
    if ((!sourceNoData && !source.m_pixel.hasAlphaBand()) ||
        fillMethod == QNIPixelFillMethod::UNCONDITIONAL) {
        return importData(given, source, blend, opacity);
    }
    // UNCONDITIONAL itself was handled above, so this catches values beyond it. Lower values other
    // than EXACT and FUZZY are refused by buildMask.
    if (uint32_t(fillMethod) > uint32_t(QNIPixelFillMethod::UNCONDITIONAL)) {
        return QN_STS_INVALID_ARGUMENT;
    }
    QNIMask built;
    status = buildMask(fillMethod, scene.getMag(), threshold, blend, *this, destinationNoData,
                       source, sourceNoData, built);
    if (status != QN_STS_SUCCESS) return status;
    if (!given) return importData(&built, source, blend, opacity);
    // A pixel must pass both the caller's mask and the no-data test to be imported.
    QNIMask importMask;
    status = importMask.intersection(sourceMask, built);
    if (status != QN_STS_SUCCESS) return status;
    return importData(&importMask, source, blend, opacity);
}

QNStatus QNISceneBuffer::mergeData(QNIPixelFillMethod fillMethod, const QNISceneBuffer& source,
                                   const QNIPixel* sourceNoData, const QNIPixel* destinationNoData,
                                   double magnification, double threshold, bool blend,
                                   float opacity) {
    // With no mask source, the scene serves only to carry the magnification to the other overload.
    const QNIScene scene(0, 0, source.m_numCols, source.m_numRows, magnification);
    return mergeData(fillMethod, source, sourceNoData, destinationNoData, nullptr, scene, threshold,
                     blend, opacity);
}

namespace {

// The value just outside the no-data tolerance: v + d, else v - d, else the end of the range
// farther from v. Integer sums are formed wide enough never to wrap.
template <typename T>
T shiftValue(T v, T lo, T hi, double shift) {
    using Wide = std::conditional_t<std::is_floating_point_v<T>, T,
                                    std::conditional_t<(sizeof(T) < 4), int32_t, int64_t>>;
    // Integer types drop the fraction, so a shift of 4.7 moves the value by 4; floating-point
    // types keep it.
    const Wide d = std::is_floating_point_v<T> ? Wide(shift) : Wide(std::trunc(shift));
    const Wide w = v;
    // Upwards is tried first. For a range of 0 to 255 and d = 4, 0 becomes 4, while 254 would pass
    // 255 and becomes 250.
    if (w + d <= Wide(hi)) return T(w + d);
    if (w - d >= Wide(lo)) return T(w - d);
    // Neither direction fits. For v = 128 in 120 to 130 with d = 20, the lower end is 8 away and
    // the upper 2, so the result is 120; a tie goes to the upper end.
    return w - Wide(lo) <= Wide(hi) - w ? hi : lo;
}

}  // namespace

void QNISceneBuffer::shiftNoDataValue(QNIPixelFillMethod fillMethod, double threshold,
                                      double magnification, const QNIPixel& minimum,
                                      const QNIPixel& maximum, const QNIPixel& noData,
                                      QNIPixel& result) {
    double shift = 1.0;
    if (fillMethod == QNIPixelFillMethod::FUZZY) {
        const double factor =
            std::sqrt((16.0 / 15.0) / (std::min(1.0, magnification) + 1.0 / 15.0));
        // The threshold is a squared distance, so its root is a step in sample values, and the
        // added 1 carries it past the tolerance even after truncation. A threshold of 16 at full
        // magnification gives 5; three bands moved by 5 lie at 75, above the scaled threshold of
        // 48.
        shift = std::sqrt(factor * threshold) + 1;
    }
    // Bands the four pixels do not all have are left alone.
    const uint16_t bands = std::min(
        {noData.getNumBands(), minimum.getNumBands(), maximum.getNumBands(), result.getNumBands()});
    for (uint16_t i = 0; i < bands; ++i) {
        QNISample& out = result.getSample(i);
        // The result band's type governs the copy: the no-data, minimum and maximum samples are
        // read as that same type, without conversion.
        dispatchDataType(out.getDataType(), [&](auto tag) -> QNStatus {
            using T = typename decltype(tag)::type;
            T v, lo, hi;
            __builtin_memcpy(&v, noData.getSample(i).getValueAddr(), sizeof(T));
            __builtin_memcpy(&lo, minimum.getSample(i).getValueAddr(), sizeof(T));
            __builtin_memcpy(&hi, maximum.getSample(i).getValueAddr(), sizeof(T));
            const T shifted = shiftValue<T>(v, lo, hi, shift);
            out.setValueAddr(&shifted);
            return QN_STS_SUCCESS;
        });
    }
}

}  // namespace Quenlo
