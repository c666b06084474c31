/*
 * Counts the samples of a pixel window into one histogram per band and a weighted combined one,
 * and does so for the strips that pass through the filter. decodeStrip takes a strip from the
 * previous stage and hands it to calculateHistogram, which checks the window, sets the band
 * weights and dispatches on the data type. countWithPolicy then picks the rule for left-out
 * pixels, and CountSamples runs the loops with that rule as a template parameter, so it is not
 * chosen anew per pixel. initialize must have succeeded before strips are read, because it makes
 * the histogram they add to.
 */
#include "QNIHistogramFilter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "QNIFilterDataTypes.h"
#include "QNIFilterStatus.h"
#include "QNIInsertFilter.h"
#include "QNIMakeNoThrow.h"
#include "QNISceneBuffer.h"
#include "QNISceneBufferAcc.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

namespace {

using namespace Quenlo;

// The raw values of colour bands 0 .. n-1 of a pixel; null when memory runs out.
template <typename T>
std::unique_ptr<T[]> valuesOf(const QNIPixel& pixel, uint16_t n) {
    // At least one element is requested, so a pixel without colour bands still yields an array and
    // null keeps the single meaning of a failed allocation.
    std::unique_ptr<T[]> values(new (std::nothrow) T[n ? n : 1]);
    if (!values) return values;
    for (uint16_t b = 0; b < n && b < pixel.getNumBands(); ++b)
        values[b] = qniSampleValue<T>(pixel, b);
    // Bands the pixel lacks compare against 0: a one-band no-data pixel of value 9 on a three-band
    // image stands for (9, 0, 0).
    for (uint16_t b = pixel.getNumBands(); b < n; ++b) values[b] = T(0);
    return values;
}

// Locked-pixel policies: which pixels the counter leaves out. Equality is of values of T, so
// a floating-point sample that is not a number matches nothing.
// `rows` holds the row of each band, the alpha band's after the colour bands'.
template <typename T>
struct NoLockedPixels {
    bool isLocked(const T* const*, uint16_t, uint32_t) const { return false; }
};

// Leaves a pixel out only when all n colour bands equal the stored values: with (0, 0, 0) stored,
// a pixel (0, 0, 1) is still counted.
template <typename T>
struct OneLockedPixel {
    std::unique_ptr<T[]> values;
    bool isLocked(const T* const* rows, uint16_t n, uint32_t c) const {
        for (uint16_t k = 0; k < n; ++k) {
            if (!(rows[k][c] == values[k])) return false;
        }
        return true;
    }
};

// The bands are tested one by one, so mixtures are left out too: with no-data (0, 0, 0) and
// background (255, 255, 255) a pixel (0, 255, 0) goes, while (0, 7, 0) is counted because 7
// matches neither.
template <typename T>
struct TwoLockedPixels {
    std::unique_ptr<T[]> noData;
    std::unique_ptr<T[]> background;
    // Each band may match either pixel.
    bool isLocked(const T* const* rows, uint16_t n, uint32_t c) const {
        for (uint16_t k = 0; k < n; ++k) {
            const T v = rows[k][c];
            if (!(v == noData[k]) && !(v == background[k])) return false;
        }
        return true;
    }
};

// Carries only the limit; the comparison is made in CountSamples::skips, which reads the alpha
// from the row behind the n colour rows.
template <typename T>
struct AlphaLockedPixel {
    T threshold;
};

template <typename T, template <typename> class Policy>
struct CountSamples {
    static constexpr bool kAlpha = std::is_same_v<Policy<T>, AlphaLockedPixel<T>>;

    Policy<T> policy;

    bool skips(const T* const* rows, uint16_t n, uint32_t c) const {
        // The comparison is strict, so an alpha equal to the threshold is counted.
        if constexpr (kAlpha) {
            return rows[n][c] < policy.threshold;
        } else {
            return policy.isLocked(rows, n, c);
        }
    }

    // The caller must have checked that the window lies inside the buffer and that the histogram
    // has a band for each band of the buffer: rows, columns and bands are indexed here without a
    // test.
    QNStatus count(const QNISceneBuffer& buffer, uint16_t n, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height, const double* weights, QNIHistogram& histogram) const {
        QNISceneBufferAcc<T> acc(buffer);
        const QNStatus status = acc.alloc();
        if (status != QN_STS_SUCCESS) throw QNUtilException(status);
        // 8-bit samples of up to three colour bands are counted per value and folded in once.
        if constexpr (sizeof(T) == 1) {
            switch (n) {
                case 0:
                    return countTabulated<0>(acc, x, y, width, height, weights, histogram);
                case 1:
                    return countTabulated<1>(acc, x, y, width, height, weights, histogram);
                case 2:
                    return countTabulated<2>(acc, x, y, width, height, weights, histogram);
                case 3:
                    return countTabulated<3>(acc, x, y, width, height, weights, histogram);
                default:
                    break;
            }
        }
        // One row pointer per colour band and one for alpha. Without an alpha band the last
        // pointer stays null and is not read, because only the alpha branches use rows[n].
        std::vector<const T*> rows(size_t(n) + 1);
        QNIBandHistogram& combined = histogram.getCombinedHistogram();
        for (uint32_t r = y; r < y + height; ++r) {
            for (uint16_t k = 0; k < rows.size() && k < buffer.getNumBands(); ++k)
                rows[k] = acc[k][r];
            for (uint32_t c = x; c < x + width; ++c) {
                // This must come before the skip test, so that the alpha histogram also covers the
                // pixels whose colours are left out.
                if constexpr (kAlpha) histogram.getBandHistogram(n).addSample(double(rows[n][c]));
                if (skips(rows.data(), n, c)) continue;
                double sum = 0;
                for (uint16_t k = 0; k < n; ++k) {
                    const double v = double(rows[k][c]);
                    histogram.getBandHistogram(k).addSample(v);
                    sum += v * weights[k];
                }
                combined.addSample(sum);
            }
        }
        return QN_STS_SUCCESS;
    }

    // The same counts for 8-bit samples of N colour bands: per band a count per value, folded
    // into the band histograms at the end (integer sums in double are exact, so the sums are the
    // same), and the weighted values from tables of the same products, added in the same order.
    template <uint16_t N>
    QNStatus countTabulated(const QNISceneBufferAcc<T>& acc, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, const double* weights, QNIHistogram& histogram) const {
        constexpr uint16_t kRows = kAlpha ? N + 1 : N;
        // C++ has no zero-length arrays, so with neither colour bands nor alpha one unused row
        // remains.
        uint32_t counts[kRows ? kRows : 1][256] = {};
        double weighted[N ? N : 1][256];
        double lowest = 0;
        double highest = 0;
        for (uint16_t k = 0; k < N; ++k) {
            // Entry i belongs to the sample value kLowest + i, the same index that countRows uses
            // for the counts.
            for (int32_t i = 0; i < 256; ++i) weighted[k][i] = double(kLowest + i) * weights[k];
            // Rounded addition is monotonic, so no pixel's weighted sum lies outside the sums of
            // the smallest and of the largest products, added in the same order.
            const auto [lo, hi] = std::minmax_element(weighted[k], weighted[k] + 256);
            lowest = k == 0 ? *lo : lowest + *lo;
            highest = k == 0 ? *hi : highest + *hi;
        }
        QNIBandHistogram::Tally combined(histogram.getCombinedHistogram());
        // The bounds decide once for the whole window whether sums need a range check. For UINT8
        // RGB they are 0 and about 255 (76.5 + 153 + 25.5).
        if (combined.holdsInRange(lowest, highest)) {
            countRows<N, true>(acc, x, y, width, height, weighted, counts, combined);
        } else {
            countRows<N, false>(acc, x, y, width, height, weighted, counts, combined);
        }
        // With alpha, row N holds the alpha counts and goes to band N, the one behind the colour
        // bands.
        for (uint16_t k = 0; k < kRows; ++k) {
            QNIBandHistogram& band = histogram.getBandHistogram(k);
            for (int32_t i = 0; i < 256; ++i) band.addSamples(kLowest + i, counts[k][i]);
        }
        return QN_STS_SUCCESS;
    }

    // The rows of countTabulated; `kInRange` when every weighted sum's bin is known to lie in the
    // combined histogram's range, so that it needs no clamp.
    template <uint16_t N, bool kInRange, size_t kRows>
    void countRows(const QNISceneBufferAcc<T>& acc, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height, const double (&weighted)[N ? N : 1][256],
                   uint32_t (&counts)[kRows][256], QNIBandHistogram::Tally& combined) const {
        for (uint32_t r = y; r < y + height; ++r) {
            const T* rows[kRows];
            // The bound is not kRows: that is 1 even with no band to look up, when acc[0] must not
            // be touched.
            for (uint16_t k = 0; k < (kAlpha ? N + 1 : N); ++k) rows[k] = acc[k][r];
            for (uint32_t c = x; c < x + width; ++c) {
                if constexpr (kAlpha) ++counts[N][int32_t(rows[N][c]) - kLowest];
                if (skips(rows, N, c)) continue;
                double sum = 0;
                if constexpr (N > 0) {
                    // The sum starts at the first product: 0 + x is x, as with positive weights no
                    // product is -0.
                    const int32_t first = int32_t(rows[0][c]) - kLowest;
                    ++counts[0][first];
                    sum = weighted[0][first];
                    for (uint16_t k = 1; k < N; ++k) {
                        const int32_t i = int32_t(rows[k][c]) - kLowest;
                        ++counts[k][i];
                        sum += weighted[k][i];
                    }
                }
                if constexpr (kInRange) {
                    combined.addInRange<std::is_unsigned_v<T>>(sum);
                } else {
                    combined.addNumber(sum);
                }
            }
        }
    }

    // Turns a sample into a table index, and is used for that with 8-bit types only: 0 for UINT8;
    // -128 for SINT8, so -128 gives index 0 and 127 gives 255.
    static constexpr int32_t kLowest = std::numeric_limits<T>::min();
};

// The middle of the alpha band's dynamic range: truncated for integers, in the sample's
// precision for floating point.
template <typename T>
T alphaThreshold(const QNIImageStage* stage, uint16_t alphaBand, const QNIPixel& pixel) {
    const QNIPixel* lo = stage ? &stage->getMinDynamicRange() : nullptr;
    const QNIPixel* hi = stage ? &stage->getMaxDynamicRange() : nullptr;
    double mid;
    // The stage's range counts only when both of its pixels reach the alpha band; otherwise the
    // limits of the data type stand in.
    if (lo && hi && lo->getNumBands() > alphaBand && hi->getNumBands() > alphaBand) {
        mid = (lo->getSample(alphaBand).getValueAsDouble() +
               hi->getSample(alphaBand).getValueAsDouble()) *
              0.5;
    } else {
        const QNIDataType type = pixel.getSample(alphaBand).getDataType();
        mid = (QNIUtils::getMinValue(type) + QNIUtils::getMaxValue(type)) * 0.5;
    }
    // For UINT8 with the range 0 to 255 the middle is 127.5 and becomes 127, so alpha 126 is left
    // out and alpha 127 is counted.
    return T(mid);
}

// Picks the rule in a fixed order: an alpha band overrides no-data and background, then both
// pixels when they differ, then whichever one exists, then none.
template <typename T>
QNStatus countWithPolicy(const QNISceneBuffer& buffer, uint32_t x, uint32_t y, uint32_t width,
                         uint32_t height, const QNIImageStage* stage, const double* weights,
                         QNIHistogram& histogram) {
    const QNIPixel& pixel = buffer.getPixelProps();
    const uint16_t n = pixel.getNumBandsWithoutAlpha();
    if (pixel.hasAlphaBand()) {
        // The alpha band follows the colour bands, so their number n is also its index.
        CountSamples<T, AlphaLockedPixel> counter{{alphaThreshold<T>(stage, n, pixel)}};
        return counter.count(buffer, n, x, y, width, height, weights, histogram);
    }
    const QNIPixel* noData = stage ? stage->getNoDataPixel() : nullptr;
    const QNIPixel* background = stage ? stage->getBackgroundPixel() : nullptr;
    // When both pixels are equal the single-pixel rule below gives the same result with one
    // comparison per band instead of two.
    if (noData && background && *noData != *background) {
        CountSamples<T, TwoLockedPixels> counter{
            {valuesOf<T>(*noData, n), valuesOf<T>(*background, n)}};
        // The policy dereferences its arrays for each pixel, so a failed allocation has to be
        // caught before counting starts.
        if (!counter.policy.noData || !counter.policy.background) return QN_STS_OUT_OF_MEMORY;
        return counter.count(buffer, n, x, y, width, height, weights, histogram);
    }
    if (noData || background) {
        CountSamples<T, OneLockedPixel> counter{{valuesOf<T>(noData ? *noData : *background, n)}};
        if (!counter.policy.values) return QN_STS_OUT_OF_MEMORY;
        return counter.count(buffer, n, x, y, width, height, weights, histogram);
    }
    const CountSamples<T, NoLockedPixels> counter{};
    return counter.count(buffer, n, x, y, width, height, weights, histogram);
}

}  // namespace

namespace Quenlo {

QNIHistogramFilter* QNIHistogramFilter::create() { return new (std::nothrow) QNIHistogramFilter(); }

QNIHistogramFilter::~QNIHistogramFilter() = default;

QNStatus QNIHistogramFilter::initialize(QNIImageStage* stage, bool isSelective) {
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    setIsSelective(isSelective);
    switch (getDataType()) {
        case QNIDataType::UINT8:
        case QNIDataType::SINT8:
        case QNIDataType::UINT16:
        case QNIDataType::SINT16:
        case QNIDataType::FLOAT32:
        case QNIDataType::FLOAT64:
            break;
        default:
            return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    }
    // The type check above has to precede this: create also returns null for types without
    // histograms, which would then be reported as lack of memory.
    m_histogram.reset(QNIHistogram::create(getPixelProps()));
    return m_histogram ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNIHistogramFilter::push(QNIImageStage*& stage, QNIHistogramFilter*& filter) {
    QNIHistogramFilter* made = create();
    if (!made) return QN_STS_OUT_OF_MEMORY;
    // initialize runs first, as an argument of the call. If it fails, qniInsertFilter releases the
    // new filter, so `made` may be handed out only on success.
    const QNStatus status = qniInsertFilter(stage, made, made->initialize(stage, false));
    if (status == QN_STS_SUCCESS) filter = made;
    return status;
}

void QNIHistogramFilter::resetHistogram() {
    if (m_histogram) m_histogram->reset();
}

// Counting changes no pixel, so the answer is the previous stage's own.
uint32_t QNIHistogramFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(scene);
}

// A band-selected read is begun with the previous stage's full pixel, which must agree with the
// full buffer decodeStrip then reads.
QNStatus QNIHistogramFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNIImageStage* previous = getPreviousStage();
    if (isBandSelected(pixel)) return previous->readBegin(previous->getPixelProps(), scene);
    return previous->readBegin(pixel, scene);
}

QNStatus QNIHistogramFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    if (!m_histogram) return QN_STS_BAD_CONTEXT;
    if (!isBandSelected(buffer.getPixelProps())) {
        const QNStatus status = previous->readStrip(buffer, stripScene);
        if (status != QN_STS_SUCCESS) return status;
        return calculateHistogram(buffer, 0, 0, cols, rows, this, *m_histogram);
    }
    // The caller's buffer lacks bands that must be counted, so the strip is read whole into a
    // buffer of its own and the selected bands are copied out of it.
    std::unique_ptr<QNISceneBuffer> full(
        qniMakeNoThrow<QNISceneBuffer>(previous->getPixelProps(), cols, rows));
    if (!full) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = previous->readStrip(*full, stripScene);
    // getSourceBandIndex maps the caller's band to the full buffer's: a buffer that selects only
    // band 2 takes its band 0 from there. The loop stops at the first failure, and then nothing is
    // counted.
    for (uint16_t i = 0; status == QN_STS_SUCCESS && i < buffer.getNumBands(); ++i) {
        status = buffer.importDataBand(i, *full, buffer.getSourceBandIndex(i));
    }
    if (status != QN_STS_SUCCESS) return status;
    return calculateHistogram(*full, 0, 0, cols, rows, this, *m_histogram);
}

QNStatus QNIHistogramFilter::calculateHistogram(const QNISceneBuffer& buffer, uint32_t x,
                                                uint32_t y, uint32_t width, uint32_t height,
                                                const QNIImageStage* stage,
                                                QNIHistogram& histogram) {
    const QNIPixel& pixel = buffer.getPixelProps();
    // The sums are taken in 64 bits: in 32 bits x = 4294967295 with width 2 would wrap to 1 and
    // pass the test.
    if (uint64_t(x) + width > buffer.getNumCols() || uint64_t(y) + height > buffer.getNumRows() ||
        histogram.getNumBands() < buffer.getNumBands()) {
        return QN_STS_BAD_PARAMETER;
    }
    const uint16_t n = pixel.getNumBandsWithoutAlpha();
    std::unique_ptr<double[]> weights(new (std::nothrow) double[n ? n : 1]);
    if (!weights) return QN_STS_OUT_OF_MEMORY;
    const bool rgb = pixel.getColorSpaceWithoutAlpha() == QNIColorSpace::RGB && n == 3;
    // Four colour bands get 0.25 each and a single band 1.0, so the combined value stays within
    // the range of the samples.
    for (uint16_t k = 0; k < n; ++k)
        weights[k] = rgb ? (k == 0 ? 0.3 : k == 1 ? 0.6 : 0.1) : 1.0 / n;
    const QNIDataType type = pixel.getDataType();
    return qniFilterDispatch(type, [&](auto tag) -> QNStatus {
        using T = typename decltype(tag)::type;
        // Decided at compile time, so the counting templates are not instantiated for 32-bit
        // integers.
        if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>) {
            return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
        } else {
            return countWithPolicy<T>(buffer, x, y, width, height, stage, weights.get(), histogram);
        }
    });
}

}  // namespace Quenlo
