/*
 * Derives the block sizes, zoom levels and floating-point quantisation of an encode from its pixel
 * type and scene, then answers queries about them. init has to succeed first: setZoomLevels checks
 * against the maximum it stores, and getDynamicRange needs its records for FLOAT32 bands. The
 * records are copied, completed and checked once, so that getQuantizationInfo can pass the same
 * memory to the encoder without converting it.
 */
#include "QG4WriterParams.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3QuantizationInfo.h"
#include "QG3Type.h"
#include "QG4WriterStatus.h"
#include "QNIImageStage.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNIUtils.h"

namespace Quenlo {

// getQuantizationInfo reinterprets the record array, so a change to the size or to these offsets
// in either struct must stop the build.
static_assert(sizeof(QG4WriterParams::QuantizationParams) == sizeof(QuantizationInfo) &&
                  offsetof(QG4WriterParams::QuantizationParams, noDataValue) ==
                      offsetof(QuantizationInfo, third) &&
                  offsetof(QG4WriterParams::QuantizationParams, step) ==
                      offsetof(QuantizationInfo, step),
              "the writer hands its records to the encoder unchanged");

unsigned char QG4WriterParams::getDefaultZoomLevels(unsigned width, unsigned height) {
    unsigned m = std::min(width, height);
    unsigned char count = 0;
    // Counts the halvings until the smaller side drops below 32: 600 goes 300, 150, 75, 37, 18 and
    // gives 5. A side already under 32 gives 0.
    while (m >= 32) {
        m /= 2;
        ++count;
    }
    return count;
}

unsigned char QG4WriterParams::getMaxZoomLevels(unsigned width, unsigned height) {
    return QG3ImageInfo::calcMaxNLev(width, height);
}

unsigned char QG4WriterParams::getZoomLevelsForIcon(unsigned width, unsigned height,
                                                    unsigned iconSize) {
    const unsigned char levels = QNIUtils::getNumLevelsForIcon(width, height, iconSize);
    const unsigned char most = getMaxZoomLevels(width, height);
    // The floor of 1 is applied last, so it wins even when the maximum is 0.
    return std::max<unsigned char>(1, std::min(levels, most));
}

QNStatus QG4WriterParams::init(const QNIPixel& pixel, const QNIScene& scene,
                               const QuantizationParams* records) {
    const unsigned w = scene.getNumCols();
    const unsigned h = scene.getNumRows();
    const unsigned larger = std::max(w, h);
    // The limits are applied before narrowing, since a side of 70000 would wrap to 4464 in 16
    // bits. A 100 x 30 scene gets a maximum of 100 and a block size of 64.
    setBlockSizes(static_cast<unsigned short>(std::min(larger, 128u)),
                  static_cast<unsigned short>(std::min(larger, 64u)));
    setBands(pixel);

    m_defaultZoomLevels = getDefaultZoomLevels(w, h);
    m_maxZoomLevels = getMaxZoomLevels(w, h);
    // The encoder needs at least one level; an image too small for one cannot be coded.
    if (m_maxZoomLevels == 0) return QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS;
    // The default can be 0 for a small image, but the level count in use starts at 1 or more.
    m_zoomLevels = std::max<unsigned char>(m_defaultZoomLevels, 1);

    // Records of an earlier init are dropped, so integer input leaves getQuantization null.
    m_quantization.reset();
    if (pixel.getDataType() != QNIDataType::FLOAT32) return QN_STS_SUCCESS;
    return initQuantization(pixel, records);
}

QNStatus QG4WriterParams::initQuantization(const QNIPixel& pixel,
                                           const QuantizationParams* records) {
    if (records == nullptr) return QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_MISSING;
    const uint16_t bands = pixel.getNumBands();
    m_quantization.reset(new (std::nothrow) QuantizationParams[bands]);
    if (!m_quantization) return QN_STS_OUT_OF_MEMORY;
    const float fine = std::ldexp(1.0f, -16);
    for (uint16_t band = 0; band < bands; ++band) {
        QuantizationParams& r = m_quantization[band];
        r = records[band];
        // A record left at its NaN defaults is refused here: the caller must supply both bounds.
        if (std::isnan(r.minimum) || std::isnan(r.maximum) || r.minimum > r.maximum)
            return QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_OVERFLOW;
        // A constant alpha band has an empty range, so it is widened to 0..1 before the step is
        // derived.
        if (band + 1 == bands && r.minimum == r.maximum && pixel.hasAlphaBand()) {
            r.minimum = 0.0f;
            r.maximum = 1.0f;
        }
        // A missing step becomes 1/65536 of the range: 0..256 gives 0.00390625. Equal bounds take
        // 1/65536 itself, because a zero step would break the division in getDynamicRange.
        if (r.step == 0.0f || std::isnan(r.step))
            r.step = (r.maximum != r.minimum) ? (r.maximum - r.minimum) * fine : fine;
        if (!QG3Type::vaildFPQuantization(r.step, r.minimum, r.maximum, false))
            return QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_OVERFLOW;
    }
    return QN_STS_SUCCESS;
}

const QuantizationInfo* QG4WriterParams::getQuantizationInfo() const {
    return reinterpret_cast<const QuantizationInfo*>(m_quantization.get());
}

QNStatus QG4WriterParams::setZoomLevels(unsigned char n) {
    if (n == 0 || n > m_maxZoomLevels) return QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS;
    m_zoomLevels = n;
    return QN_STS_SUCCESS;
}

QNStatus QG4WriterParams::getDynamicRange(const QNIImageStage& source, int& min, int& max) const {
    const QNIPixel& minPixel = source.getMinDynamicRange();
    const QNIPixel& maxPixel = source.getMaxDynamicRange();
    const QNIPixel* noData = source.getNoDataPixel();
    const QNIPixel* background = source.getBackgroundPixel();
    double lo = DBL_MAX;
    // DBL_MIN is the smallest positive normal double, not the most negative one, so bands from -20
    // to -5 give a maximum of 0.
    double hi = DBL_MIN;
    for (uint16_t band = 0; band < minPixel.getNumBands(); ++band) {
        if (minPixel.getSample(band).getDataType() == QNIDataType::FLOAT32) {
            if (!m_quantization) return QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_MISSING;
            const QuantizationParams& r = m_quantization[band];
            // Floating-point bands count in quantisation steps, not sample values: 0..1 with a
            // step of 1/65536 gives 65536.
            const float steps = (r.maximum - r.minimum) / r.step;
            hi = std::max(hi, std::floor(double(steps) + 0.5));
            lo = std::min(lo, noData != nullptr ? -42.0 : 0.0);
            continue;
        }
        lo = std::min(lo, minPixel.getSample(band).getValueAsDouble());
        hi = std::max(hi, maxPixel.getSample(band).getValueAsDouble());
        for (const QNIPixel* extra : {noData, background}) {
            if (extra == nullptr || band >= extra->getNumBands()) continue;
            const double v = extra->getSample(band).getValueAsDouble();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // Without bands `lo` is still DBL_MAX, which does not fit the cast to int.
    if (minPixel.getNumBands() == 0) lo = hi = 0.0;
    min = static_cast<int>(lo);
    max = static_cast<int>(hi);
    return QN_STS_SUCCESS;
}

QNStatus QG4WriterParams::setUseYIQ(bool value) {
    if (m_useYIQ) {
        *m_useYIQ = value;
        return QN_STS_SUCCESS;
    }
    // A null pointer means no choice was made yet. Later calls write in place, so a pointer from
    // getUseYIQ stays valid.
    m_useYIQ.reset(new (std::nothrow) bool(value));
    return m_useYIQ ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QG4WriterParams::setGenerateStats(bool value) {
    m_generateStats = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4WriterParams::setGenerateDynamicRange(unsigned flags) {
    // Flags 5 are kept whole, while 6 lacks the "on" bit and is stored as 0.
    m_generateDynamicRange = (flags & DYNAMIC_RANGE_ON) ? flags : 0;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
