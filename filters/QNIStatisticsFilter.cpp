/*
 * Gathers per-band minimum, maximum, mean and deviation from the pixels that pass through, without
 * changing them. decodeBegin clears the totals, so they describe the latest read. Each decodeStrip
 * lets the base class fill the buffer, adds the strip to the running sums, through a mask when
 * no-data or alpha may exclude pixels, and has updateStats derive the means anew. An alpha band is
 * gathered over all pixels and so has its own count. updateDynamicRange turns the gathered
 * extremes into a pair of range pixels.
 */
#include "QNIStatisticsFilter.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "QNIDataTypeDispatch.h"
#include "QNIFilterStatus.h"
#include "QNIInsertFilter.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// One band's running totals, copied out of the filter's arrays for a pass and stored back after
// it, so that successive strips add up.
struct BandSums {
    double min;
    double max;
    double sum;
    double sumSquares;
};

// One pass over a band of the strip; a null mask counts every pixel.
template <typename T>
void gatherBand(const QNISceneBuffer& buffer, uint16_t band, uint32_t cols, uint32_t rows,
                const uint8_t* mask, BandSums& sums) {
    double lo = sums.min;
    double hi = sums.max;
    double sum = sums.sum;
    double squares = sums.sumSquares;
    // Buffer rows are a full stride apart, which may be more than cols, while the mask is packed
    // with exactly cols entries per row; the two offsets must not be mixed up.
    const uint64_t stride = buffer.getTotalNumCols();
    const T* base = static_cast<const T*>(buffer.getBandData(band));
    for (uint32_t r = 0; r < rows; ++r) {
        const T* row = base + r * stride;
        const uint8_t* keep = mask ? mask + uint64_t(r) * cols : nullptr;
        for (uint32_t c = 0; c < cols; ++c) {
            if (keep && keep[c] == 0) continue;
            const double v = static_cast<double>(row[c]);
            // Two separate tests, not an else: after a reset the first sample has to replace both
            // the minimum and the maximum.
            if (v < lo) lo = v;
            if (v > hi) hi = v;
            sum += v;
            squares += v * v;
        }
    }
    sums = {lo, hi, sum, squares};
}

// Clears the mask entries of the pixels whose sample of the band `drop` says so.
template <typename T, typename Drop>
void maskWhere(const QNISceneBuffer& buffer, uint16_t band, uint32_t cols, uint32_t rows,
               uint8_t* mask, Drop drop) {
    // Entries are cleared and never set again, so calls for several bands add up: a pixel is
    // dropped as soon as one band's sample matches.
    const uint64_t stride = buffer.getTotalNumCols();
    const T* base = static_cast<const T*>(buffer.getBandData(band));
    for (uint32_t r = 0; r < rows; ++r) {
        const T* row = base + r * stride;
        uint8_t* out = mask + uint64_t(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            if (drop(row[c])) out[c] = 0;
        }
    }
}

// A sample's value in type T: its own bytes when it has that type, else converted when it fits.
template <typename T>
bool sampleAs(const QNISample& sample, T& value) {
    if (sample.getDataType() == dataTypeOf<T>()) {
        std::memcpy(&value, sample.getValueAddr(), sizeof(T));
        return true;
    }
    const double v = sample.getValueAsDouble();
    if constexpr (std::is_integral_v<T>) {
        // Written as a negated test so that NaN, which fails both comparisons, is refused too;
        // converting it to an integer would be undefined. For UINT8 a value of 300 is refused and
        // the caller's variable stays as it was.
        if (!(v >= double(std::numeric_limits<T>::min()) &&
              v <= double(std::numeric_limits<T>::max()))) {
            return false;
        }
    }
    value = static_cast<T>(v);
    return true;
}

// The lowest and highest value a range end of the type may take.
void typeBounds(QNIDataType type, double& lo, double& hi) {
    // Floating types span their whole finite range, so toSampleValue brings an infinity back to
    // the largest finite value.
    if (type == QNIDataType::FLOAT32) {
        lo = -double(FLT_MAX);
        hi = double(FLT_MAX);
    } else if (type == QNIDataType::FLOAT64) {
        lo = -DBL_MAX;
        hi = DBL_MAX;
    } else {
        lo = QNIUtils::getMinValue(type);
        hi = QNIUtils::getMaxValue(type);
    }
}

// A gathered value as a sample of the type: clamped into it, integers truncated toward zero.
double toSampleValue(QNIDataType type, double v) {
    // For UINT8, 300.7 becomes 255, -3 becomes 0 and 12.9 becomes 12, so a later cast to the type
    // is always in range.
    double lo = 0;
    double hi = 0;
    typeBounds(type, lo, hi);
    // NaN would pass through the clamp below, as both its comparisons are false.
    if (std::isnan(v)) v = lo;
    v = v < lo ? lo : (v > hi ? hi : v);
    // Rounded to single precision so that the double returned equals what a FLOAT32 sample can
    // store.
    if (type == QNIDataType::FLOAT32) return double(static_cast<float>(v));
    if (type == QNIDataType::FLOAT64) return v;
    return std::trunc(v);
}

// The smallest 2^k - 1 not below v (0 for 0).
double roundUpToBits(double v) {
    // Runs through 0, 1, 3, 7 and so on until v is reached: 200 gives 255, and 256 gives 511.
    uint64_t all = 0;
    while (double(all) < v) all = (all << 1) | 1;
    return double(all);
}

}  // namespace

QNIStatisticsFilter* QNIStatisticsFilter::create() {
    return new (std::nothrow) QNIStatisticsFilter();
}

QNStatus QNIStatisticsFilter::push(QNIImageStage*& stage) {
    QNIStatisticsFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    return qniInsertFilter(stage, filter, filter->initialize(stage));
}

// The arrays are reserved for the stage's bands at once, so getStats has something to point at
// before the first read.
QNStatus QNIStatisticsFilter::initialize(QNIImageStage* stage) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    return reserveBands(stage->getNumBands());
}

// Arrays that are large enough are kept and only cleared, with m_numBands staying at the larger
// count: a request for 3 bands after 4 keeps 4. Growing replaces them, and pointers handed out by
// getStats then dangle.
QNStatus QNIStatisticsFilter::reserveBands(uint16_t bands) {
    if (bands <= m_numBands && m_min) {
        clearStats();
        return QN_STS_SUCCESS;
    }
    std::unique_ptr<double[]>* arrays[] = {&m_min,  &m_max,      &m_sum,      &m_sumSquares,
                                           &m_mean, &m_variance, &m_deviation};
    const size_t size = bands ? bands : 1;
    for (std::unique_ptr<double[]>* array : arrays) {
        // Zero-filled because clearStats does not touch the mean, variance and deviation, which
        // updateStats writes later.
        array->reset(new (std::nothrow) double[size]());
        if (!*array) {
            // Some arrays may be new and others missing at this point. A band count of 0 keeps the
            // loops off them and makes the next request for bands allocate all of them again.
            m_numBands = 0;
            return QN_STS_OUT_OF_MEMORY;
        }
    }
    m_numBands = bands;
    clearStats();
    return QN_STS_SUCCESS;
}

void QNIStatisticsFilter::clearStats() {
    m_count = 0;
    m_alphaCount = 0;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        // Reversed extremes, so that whatever finite sample comes first replaces both.
        m_min[b] = DBL_MAX;
        m_max[b] = -DBL_MAX;
        m_sum[b] = 0;
        m_sumSquares[b] = 0;
    }
}

void QNIStatisticsFilter::updateStats() {
    for (uint16_t b = 0; b < m_numBands; ++b) {
        // The divisor must match the pixels that went into the sums: all of them for the alpha
        // band, the kept ones for the others.
        const uint64_t n = int32_t(b) == m_alphaBand ? m_alphaCount : m_count;
        if (n == 0) {
            // Nothing gathered: zeros rather than the NaN of a division by zero.
            m_mean[b] = m_variance[b] = m_deviation[b] = 0;
            continue;
        }
        const double count = double(n);
        m_mean[b] = m_sum[b] / count;
        // The variance of the pixels themselves, divided by n and not n - 1. Samples 2, 4 and 6
        // have sum 12 and squares 56, giving (56 - 144 / 3) / 3, about 2.67, and a deviation of
        // about 1.63.
        const double variance = (m_sumSquares[b] - m_sum[b] * m_sum[b] / count) / count;
        // Rounding may take a constant band's variance just below zero.
        m_variance[b] = variance > 0 ? variance : 0;
        m_deviation[b] = std::sqrt(m_variance[b]);
    }
}

// Hands out the filter's own arrays, not copies: later strips change them and the caller must not
// free them. The count leaves out masked pixels. When it is 0 after a reset, the minimum and
// maximum of the bands other than alpha still hold the reversed starting values, so look at the
// count first.
void QNIStatisticsFilter::getStats(const double*& minimum, const double*& maximum,
                                   const double*& mean, const double*& deviation,
                                   uint64_t& count) const {
    minimum = m_min.get();
    maximum = m_max.get();
    mean = m_mean.get();
    deviation = m_deviation.get();
    count = m_count;
}

uint32_t QNIStatisticsFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(scene);
}

QNStatus QNIStatisticsFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    const QNStatus status = reserveBands(pixel.getNumBands());
    if (status != QN_STS_SUCCESS) return status;
    // The alpha band is the last one; -1 equals no band index, so updateStats then uses m_count
    // throughout.
    m_alphaBand = pixel.hasAlphaBand() ? int32_t(pixel.getNumBands()) - 1 : -1;
    return QNIImageFilter::decodeBegin(pixel, scene);
}

QNStatus QNIStatisticsFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNStatus status = QNIImageFilter::decodeStrip(buffer, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    // The arrays were sized for the pixel given to decodeBegin; a buffer with more bands would
    // index past their end.
    if (buffer.getNumBands() > m_numBands) return QN_STS_BAD_CONTEXT;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    // Without a no-data pixel or an alpha band nothing can be excluded, and the mask with its
    // allocation is spared.
    const bool everyPixel = getNoDataPixel() == nullptr && !buffer.getPixelProps().hasAlphaBand();
    status = everyPixel ? gatherAll(buffer, cols, rows) : gatherMasked(buffer, cols, rows);
    if (status != QN_STS_SUCCESS) return status;
    updateStats();
    return QN_STS_SUCCESS;
}

QNStatus QNIStatisticsFilter::gatherBands(const QNISceneBuffer& buffer, uint32_t cols,
                                          uint32_t rows, const uint8_t* mask) {
    const uint16_t bands = buffer.getNumBands();
    // The alpha band is gathered over every pixel of the strip.
    const int32_t alpha = buffer.getPixelProps().hasAlphaBand() ? int32_t(bands) - 1 : -1;
    for (uint16_t b = 0; b < bands; ++b) {
        // The pass works on a copy that is stored only once the dispatch has succeeded, so a band
        // of an unsupported type leaves its totals as they were.
        BandSums sums{m_min[b], m_max[b], m_sum[b], m_sumSquares[b]};
        const uint8_t* bandMask = int32_t(b) == alpha ? nullptr : mask;
        const QNStatus status =
            dispatchDataType(buffer.getPixelProps().getSample(b).getDataType(), [&](auto tag) {
                gatherBand<typename decltype(tag)::type>(buffer, b, cols, rows, bandMask, sums);
                return QN_STS_SUCCESS;
            });
        if (status != QN_STS_SUCCESS) return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
        m_min[b] = sums.min;
        m_max[b] = sums.max;
        m_sum[b] = sums.sum;
        m_sumSquares[b] = sums.sumSquares;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIStatisticsFilter::gatherAll(const QNISceneBuffer& buffer, uint32_t cols,
                                        uint32_t rows) {
    const QNStatus status = gatherBands(buffer, cols, rows, nullptr);
    if (status != QN_STS_SUCCESS) return status;
    // Widened before multiplying: 65536 by 65536 pixels would wrap to 0 in 32 bits. The counts
    // move only after the bands have been gathered.
    const uint64_t pixels = uint64_t(cols) * rows;
    m_count += pixels;
    m_alphaCount += pixels;
    return QN_STS_SUCCESS;
}

QNStatus QNIStatisticsFilter::gatherMasked(const QNISceneBuffer& buffer, uint32_t cols,
                                           uint32_t rows) {
    const uint64_t pixels = uint64_t(cols) * rows;
    std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[pixels ? pixels : 1]);
    if (!mask) return QN_STS_OUT_OF_MEMORY;
    // Every pixel starts as kept, and buildMask only takes pixels away.
    std::memset(mask.get(), 255, pixels);
    QNStatus status = buildMask(buffer, cols, rows, mask.get());
    if (status == QN_STS_SUCCESS) status = gatherBands(buffer, cols, rows, mask.get());
    if (status != QN_STS_SUCCESS) return status;
    // A pixel counts once for all bands, as they share one mask; the alpha band ignores the mask
    // and counts every pixel.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < pixels; ++i) kept += mask[i] != 0;
    m_count += kept;
    m_alphaCount += pixels;
    return QN_STS_SUCCESS;
}

QNStatus QNIStatisticsFilter::buildMask(const QNISceneBuffer& buffer, uint32_t cols, uint32_t rows,
                                        uint8_t* mask) const {
    const QNIPixel& pixel = buffer.getPixelProps();
    // A no-data pixel takes precedence: when there is one, alpha values exclude nothing. The value
    // is looked up by source band, since the buffer's bands may be a selection, and bands beyond
    // the no-data pixel are passed over.
    if (const QNIPixel* noData = getNoDataPixel()) {
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const uint16_t source = buffer.getSourceBandIndex(b);
            if (source >= noData->getNumBands()) continue;
            const QNISample& value = noData->getSample(source);
            const QNStatus status =
                dispatchDataType(pixel.getSample(b).getDataType(), [&](auto tag) {
                    using T = typename decltype(tag)::type;
                    T typed{};
                    // A no-data value the band's type cannot hold matches no sample.
                    if (sampleAs(value, typed)) {
                        maskWhere<T>(buffer, b, cols, rows, mask,
                                     [typed](T v) { return v == typed; });
                    }
                    return QN_STS_SUCCESS;
                });
            if (status != QN_STS_SUCCESS) return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
        }
        return QN_STS_SUCCESS;
    }

    // Reached only without a no-data pixel. gatherMasked is then called for buffers with an alpha
    // band only, so the last band is the alpha band.
    const uint16_t alpha = uint16_t(buffer.getNumBands() - 1);
    const uint16_t source = buffer.getSourceBandIndex(alpha);
    const QNIPixel& lowPixel = getMinDynamicRange();
    const QNIPixel& highPixel = getMaxDynamicRange();
    const QNIDataType type = pixel.getSample(alpha).getDataType();
    // Half of the type's range serves as the limit unless the dynamic range covers the alpha band,
    // whose middle then replaces it.
    double middle = (QNIUtils::getMinValue(type) + QNIUtils::getMaxValue(type)) * 0.5;
    if (source < lowPixel.getNumBands() && source < highPixel.getNumBands()) {
        middle = (lowPixel.getSample(source).getValueAsDouble() +
                  highPixel.getSample(source).getValueAsDouble()) *
                 0.5;
    }
    const QNStatus status = dispatchDataType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // For UINT8 with a range of 0 to 255 the middle, 127.5, truncates to 127: alpha 127 is
        // kept and 126 dropped.
        const T threshold = static_cast<T>(toSampleValue(type, middle));
        maskWhere<T>(buffer, alpha, cols, rows, mask, [threshold](T v) { return v < threshold; });
        return QN_STS_SUCCESS;
    });
    return status == QN_STS_SUCCESS ? status : QN_STS_FILTER_UNSUPPORTED_DATATYPE;
}

void QNIStatisticsFilter::updateDynamicRange(QNIPixel& minPixel, QNIPixel& maxPixel,
                                             bool roundToBits, uint16_t sharedBands) const {
    const uint16_t bands = minPixel.getNumBands();
    const bool hasAlpha = minPixel.hasAlphaBand() && bands > 0;
    // The alpha band never joins the shared range: with four bands including alpha, a request to
    // share 4 becomes 3.
    if (hasAlpha && sharedBands > bands - 1) sharedBands = uint16_t(bands - 1);
    const QNIDataType type = minPixel.getDataType();
    // Returns without a status and leaves both pixels unchanged when the type is invalid, the
    // maximum pixel has too few bands or fewer bands were gathered than asked for.
    if (!QNIUtils::isValid(type) || maxPixel.getNumBands() < bands || bands > m_numBands) return;

    const bool floating = QNIUtils::isFloatingPoint(type);
    const double typeMin = floating ? 0.0 : QNIUtils::getMinValue(type);
    const double typeMax = floating ? 1.0 : QNIUtils::getMaxValue(type);
    const bool isUnsigned =
        type == QNIDataType::UINT8 || type == QNIDataType::UINT16 || type == QNIDataType::UINT32;
    double sharedLow = typeMax;
    double sharedHigh = typeMin;
    for (uint16_t b = 0; b < bands; ++b) {
        double low = toSampleValue(type, m_min[b]);
        double high = toSampleValue(type, m_max[b]);
        // A constant alpha band would give a range of no width. Alpha 255 throughout becomes 0 to
        // 255, and so does 0 throughout, while a constant 128 becomes 0 to 128.
        if (hasAlpha && b == bands - 1 && low == high) {
            high = low == typeMin ? typeMax : low;
            low = typeMin;
        }
        // A UINT16 band holding 12 to 1000 becomes 0 to 1023, the full range of 10 bits. Signed
        // and floating types keep their gathered ends.
        if (roundToBits && isUnsigned) {
            low = 0;
            high = roundUpToBits(high);
        }
        // Shared bands only widen the common range in this loop: UINT8 bands of 10 to 200 and 5 to
        // 180 give 5 to 200. It is complete after the last of them, so their samples are written
        // in the loop below.
        if (b < sharedBands) {
            sharedLow = low < sharedLow ? low : sharedLow;
            sharedHigh = high > sharedHigh ? high : sharedHigh;
        } else {
            minPixel.getSample(b).setValueFromDouble(low);
            maxPixel.getSample(b).setValueFromDouble(high);
        }
    }
    // Without an alpha band sharedBands is not capped above, so the band count has to limit the
    // loop as well.
    for (uint16_t b = 0; b < sharedBands && b < bands; ++b) {
        minPixel.getSample(b).setValueFromDouble(sharedLow);
        maxPixel.getSample(b).setValueFromDouble(sharedHigh);
    }
}

}  // namespace Quenlo
