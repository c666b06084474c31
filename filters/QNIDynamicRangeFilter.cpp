#include "QNIDynamicRangeFilter.h"

#include <cmath>
#include <new>
#include <type_traits>

#include "QNIFilterDataTypes.h"
#include "QNIInsertFilter.h"
#include "QNIMask.h"
#include "QNIMaskHelper.h"
#include "QNIModificationFlags.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// The types a band is mapped onto.
bool isMappedType(QNIDataType type) {
    switch (type) {
        case QNIDataType::UINT8:
        case QNIDataType::SINT8:
        case QNIDataType::UINT16:
        case QNIDataType::SINT16:
        case QNIDataType::FLOAT32:
        case QNIDataType::FLOAT64:
            return true;
        default:
            return false;
    }
}

// The types a band is mapped from: those, and 32-bit integers, which reach the others only
// through this filter.
bool isSourceType(QNIDataType type) {
    return isMappedType(type) || type == QNIDataType::UINT32 || type == QNIDataType::SINT32;
}

// The mapping of one band: [a, b] onto [c, d].
struct BandMap {
    double a, b, c, d;
    float scaleF, offsetF;
    double scaleD, offsetD;
    bool single;  // the single-precision constants hold the range

    BandMap(double a_, double b_, double c_, double d_) : a(a_), b(b_), c(c_), d(d_) {
        scaleF = (float(d) - float(c)) / (float(b) - float(a));
        offsetF = float(c) - float(a) * scaleF;
        scaleD = (d - c) / (b - a);
        offsetD = c - a * scaleD;
        // A range that collapses in single precision keeps the double constants.
        single = float(b) > float(a) && std::isfinite(scaleF) && std::isfinite(offsetF);
    }
};

// An integer result: rounded half up and clamped in double, so no conversion of NaN, an
// infinity or an out-of-range value is ever made (NaN gives the destination minimum). The ends
// are whole numbers, so the clamp can come before the rounding, which is then a truncation.
template <typename D>
D toInteger(double y, const BandMap& m) {
    const double v = y + 0.5;
    if (!(v >= m.c)) return D(m.c);
    if (v >= m.d + 1) return D(m.d);
    int32_t t = int32_t(v);
    if (double(t) > v) --t;
    return D(t);
}

template <typename S, typename D, typename F>
void mapRows(const QNISceneBuffer& src, uint16_t band, QNISceneBuffer& dst, uint32_t cols,
             uint32_t rows, F map) {
    for (uint32_t r = 0; r < rows; ++r) {
        const S* in = static_cast<const S*>(src.getSample(0, r, band));
        D* out = static_cast<D*>(dst.getSample(0, r, band));
        for (uint32_t x = 0; x < cols; ++x) out[x] = map(in[x]);
    }
}

// One loop per arithmetic, chosen once per band. 32-bit integers, which single precision does
// not hold beyond 2^24, map in double.
template <typename S, typename D>
void mapBand(const QNISceneBuffer& src, uint16_t band, QNISceneBuffer& dst, uint32_t cols,
             uint32_t rows, const BandMap& m) {
    constexpr bool wide = std::is_integral_v<S> && sizeof(S) == 4;
    if constexpr (std::is_floating_point_v<D>) {
        mapRows<S, D>(src, band, dst, cols, rows, [&m](S x) {
            const double y = double(x) * m.scaleD + m.offsetD;
            return D(m.c > y ? m.c : (y > m.d ? m.d : y));
        });
    } else if (wide || !m.single) {
        mapRows<S, D>(src, band, dst, cols, rows,
                      [&m](S x) { return toInteger<D>(double(x) * m.scaleD + m.offsetD, m); });
    } else if constexpr (std::is_same_v<S, double>) {
        const double scale = m.scaleF, offset = m.offsetF;
        mapRows<S, D>(src, band, dst, cols, rows, [&m, scale, offset](S x) {
            return toInteger<D>(double(float(x * scale + offset)), m);
        });
    } else {
        const float scale = m.scaleF, offset = m.offsetF;
        mapRows<S, D>(src, band, dst, cols, rows, [&m, scale, offset](S x) {
            return toInteger<D>(double(float(x) * scale + offset), m);
        });
    }
}

double valueAt(const QNIPixel& pixel, uint16_t band) {
    return pixel.getSample(band).getValueAsDouble();
}

}  // namespace

QNIDynamicRangeFilter* QNIDynamicRangeFilter::create() {
    return new (std::nothrow) QNIDynamicRangeFilter();
}

QNIDynamicRangeFilter::~QNIDynamicRangeFilter() = default;

QNStatus QNIDynamicRangeFilter::initialize(QNIImageStage* stage, const QNIPixel* srcMin,
                                           const QNIPixel* srcMax, const QNIPixel& dstMin,
                                           const QNIPixel& dstMax) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    try {
        m_srcMin = srcMin ? *srcMin : stage->getMinDynamicRange();
        m_srcMax = srcMax ? *srcMax : stage->getMaxDynamicRange();
        m_dstMin = dstMin;
        m_dstMax = dstMax;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (!isSourceType(stage->getDataType())) return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    return reinit();
}

QNStatus QNIDynamicRangeFilter::initialize(QNIImageStage* stage, const QNIPixel* srcMin,
                                           const QNIPixel* srcMax, QNIDataType dataType) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (dataType == QNIDataType::NONE) dataType = stage->getDataType();
    QNIPixel dstMin(stage->getColorSpace(), stage->getNumBands(), dataType);
    QNIPixel dstMax(dstMin);
    dstMin.setSampleValuesToMin();
    dstMax.setSampleValuesToMax();
    return initialize(stage, srcMin, srcMax, dstMin, dstMax);
}

QNStatus QNIDynamicRangeFilter::initialize(QNIImageStage* stage, QNIDataType dataType) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    QNIPixel srcMin(stage->getPixelProps());
    QNIPixel srcMax(srcMin);
    srcMin.setSampleValuesToMin();
    srcMax.setSampleValuesToMax();
    QNIPixel dstMin(stage->getColorSpace(), stage->getNumBands(), dataType);
    QNIPixel dstMax(dstMin);
    dstMin.setSampleValuesToMin();
    dstMax.setSampleValuesToMax();
    return initialize(stage, &srcMin, &srcMax, dstMin, dstMax);
}

QNStatus QNIDynamicRangeFilter::setSrcMinMax(const QNIPixel& min, const QNIPixel& max) {
    m_srcMin = min;
    m_srcMax = max;
    return reinit();
}

QNStatus QNIDynamicRangeFilter::setDstMinMax(const QNIPixel& min, const QNIPixel& max) {
    m_dstMin = min;
    m_dstMax = max;
    return reinit();
}

QNStatus QNIDynamicRangeFilter::reinit() {
    const QNIImageStage* previous = getPreviousStage();
    if (previous == nullptr) return QN_STS_BAD_CONTEXT;
    const uint16_t n = m_dstMin.getNumBands();
    // Every band a read can select needs all four ends.
    if (n == 0 || n > previous->getNumBands() || m_dstMax.getNumBands() < n ||
        m_srcMin.getNumBands() < n || m_srcMax.getNumBands() < n) {
        return QN_STS_BAD_PARAMETER;
    }
    for (uint16_t b = 0; b < n; ++b) {
        if (!(valueAt(m_dstMin, b) < valueAt(m_dstMax, b))) {
            return QN_STS_FILTER_INVALID_DYNAMIC_RANGE;
        }
    }
    for (uint16_t b = 0; b < m_srcMin.getNumBands() && b < m_srcMax.getNumBands(); ++b) {
        if (!(valueAt(m_srcMin, b) < valueAt(m_srcMax, b))) {
            m_srcMin.getSample(b).setValueToMin();
            m_srcMax.getSample(b).setValueToMax();
        }
    }
    QNStatus status = setPixelProps(m_dstMin);
    if (status != QN_STS_SUCCESS) return status;

    m_keepsValues = true;
    for (uint16_t b = 0; b < n && m_keepsValues; ++b)
        m_keepsValues = valueAt(m_srcMin, b) == valueAt(m_dstMin, b) &&
                        valueAt(m_srcMax, b) == valueAt(m_dstMax, b);
    if (m_keepsValues) {
        followDynamicRange(*previous);
    } else {
        QNIPixel minimum(getPixelProps());
        QNIPixel maximum(getPixelProps());
        status = transformPixel(m_srcMin, m_srcMax, previous->getMinDynamicRange(), m_dstMin,
                                m_dstMax, minimum);
        if (status == QN_STS_SUCCESS) {
            status = transformPixel(m_srcMin, m_srcMax, previous->getMaxDynamicRange(), m_dstMin,
                                    m_dstMax, maximum);
        }
        if (status == QN_STS_SUCCESS) status = setDynamicRange(minimum, maximum);
    }
    if (status == QN_STS_SUCCESS && previous->getBackgroundPixel()) {
        QNIPixel background(getPixelProps());
        status = transformPixel(m_srcMin, m_srcMax, *previous->getBackgroundPixel(), m_dstMin,
                                m_dstMax, background);
        if (status == QN_STS_SUCCESS) status = setBackgroundPixel(&background);
    }
    if (status != QN_STS_SUCCESS) return status;

    m_noDataCollides = false;
    if (previous->getNoDataPixel()) {
        QNIPixel noData(getPixelProps());
        status = transformPixel(m_srcMin, m_srcMax, *previous->getNoDataPixel(), m_dstMin, m_dstMax,
                                noData);
        if (status == QN_STS_SUCCESS) status = setNoDataPixel(&noData);
        if (status != QN_STS_SUCCESS) return status;
        m_replacementPixel = noData;
        for (uint16_t b = 0; b < n && !m_noDataCollides; ++b) {
            const double a = valueAt(m_srcMin, b), bb = valueAt(m_srcMax, b);
            const double c = valueAt(m_dstMin, b), d = valueAt(m_dstMax, b);
            const double x = valueAt(noData, b);
            m_noDataCollides = x == d || bb - a > d - c || x == c;
        }
    }
    m_srcFuzzyThreshold = sourceFuzzyThreshold();

    m_modifications = 0;
    for (uint16_t b = 0; b < n; ++b) {
        if (m_srcMax.getSample(b).getDataType() != m_dstMax.getSample(b).getDataType()) {
            m_modifications |= QNI_MOD_CHANGED_DATATYPE;
        }
        if (std::fabs(valueAt(m_srcMax, b) - valueAt(m_dstMax, b)) > 1e-5 ||
            std::fabs(valueAt(m_srcMin, b) - valueAt(m_dstMin, b)) > 1e-5) {
            m_modifications |= QNI_MOD_ALTERED_COLOR;
        }
    }
    return QN_STS_SUCCESS;
}

// The threshold for no-data among source pixels: the destination's, on the source's scale.
double QNIDynamicRangeFilter::sourceFuzzyThreshold() const {
    const double t = m_dstFuzzyThreshold;
    // Values kept keep their scale.
    if (m_keepsValues) return t;
    const QNIImageStage* previous = getPreviousStage();
    const QNIPixel& pMin = previous->getMinDynamicRange();
    const QNIPixel& pMax = previous->getMaxDynamicRange();
    const QNIPixel& fMin = getMinDynamicRange();
    const QNIPixel& fMax = getMaxDynamicRange();
    if (pMin.getNumBytes() == fMin.getNumBytes()) return t;
    double m = 0;
    for (uint16_t b = 0; b < pMin.getNumBandsWithoutAlpha() && b < fMin.getNumBands(); ++b) {
        const double ratio =
            (valueAt(pMax, b) - valueAt(pMin, b) + 1) / (valueAt(fMax, b) - valueAt(fMin, b) + 1);
        if (ratio > m) m = ratio;
    }
    return t * m * m;
}

void QNIDynamicRangeFilter::setPixelFillMethod(QNIPixelFillMethod method, double fuzzyThreshold) {
    m_fillMethod = method;
    if (method != QNIPixelFillMethod::FUZZY) {
        m_srcFuzzyThreshold = 0;
        m_dstFuzzyThreshold = 0;
    } else if (fuzzyThreshold != m_dstFuzzyThreshold) {
        m_dstFuzzyThreshold = fuzzyThreshold;
        if (getPreviousStage()) m_srcFuzzyThreshold = sourceFuzzyThreshold();
    }
}

QNStatus QNIDynamicRangeFilter::transformPixel(const QNIPixel& srcMin, const QNIPixel& srcMax,
                                               const QNIPixel& in, const QNIPixel& dstMin,
                                               const QNIPixel& dstMax, QNIPixel& out) {
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<void*> inPlanes = qniSamplePlanes(in);
            std::vector<void*> outPlanes = qniSamplePlanes(out);
            const QNISceneBuffer src(in, 1, 1, inPlanes.data(), 1);
            QNISceneBuffer dst(out, 1, 1, outPlanes.data(), 1);
            if (src.getNumBands() < dst.getNumBands()) return QN_STS_BAD_PARAMETER;
            return transformBuffer(srcMin, srcMax, src, dstMin, dstMax, dst, 1, 1);
        },
        QN_STS_FAILURE);
}

QNStatus QNIDynamicRangeFilter::transformBuffer(const QNIPixel& srcMin, const QNIPixel& srcMax,
                                                const QNISceneBuffer& src, const QNIPixel& dstMin,
                                                const QNIPixel& dstMax, QNISceneBuffer& dst,
                                                uint32_t numCols, uint32_t numRows) {
    const uint16_t bands = dst.getNumBands();
    if (src.getNumBands() < bands) return QN_STS_BAD_PARAMETER;
    for (uint16_t i = 0; i < bands; ++i) {
        const uint16_t s = dst.getSourceBandIndex(i);
        if (!isSourceType(src.getPixelProps().getSample(i).getDataType()) ||
            !isMappedType(dst.getPixelProps().getSample(i).getDataType())) {
            return QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM;
        }
        if (s >= srcMin.getNumBands() || s >= srcMax.getNumBands() || s >= dstMin.getNumBands() ||
            s >= dstMax.getNumBands()) {
            return QN_STS_BAD_PARAMETER;
        }
    }
    for (uint16_t i = 0; i < bands; ++i) {
        const uint16_t s = dst.getSourceBandIndex(i);
        const BandMap map(valueAt(srcMin, s), valueAt(srcMax, s), valueAt(dstMin, s),
                          valueAt(dstMax, s));
        const QNStatus status =
            qniFilterDispatch(src.getPixelProps().getSample(i).getDataType(), [&](auto srcTag) {
                using S = typename decltype(srcTag)::type;
                return qniFilterDispatch(
                    dst.getPixelProps().getSample(i).getDataType(), [&](auto dstTag) {
                        using D = typename decltype(dstTag)::type;
                        if constexpr (sizeof(D) <= 2 || std::is_floating_point_v<D>) {
                            mapBand<S, D>(src, i, dst, numCols, numRows, map);
                        }
                        return QN_STS_SUCCESS;
                    });
            });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIDynamicRangeFilter::push(QNIImageStage*& stage, const QNIPixel& wanted,
                                     bool applyDynamicRange) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (wanted.getDataType() == stage->getDataType() &&
        (!applyDynamicRange || stage->isNaturalDynamicRange())) {
        return QN_STS_SUCCESS;
    }
    QNIDynamicRangeFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    return qniInsertFilter(stage, filter,
                           filter->initialize(stage, &stage->getMinDynamicRange(),
                                              &stage->getMaxDynamicRange(), wanted.getDataType()));
}

uint32_t QNIDynamicRangeFilter::getModifications(const QNIScene& scene) const {
    return getPreviousStage()->getModifications(scene) | m_modifications;
}

int64_t QNIDynamicRangeFilter::getEncodingCost(const QNIScene& scene) const {
    const QNIImageStage* previous = getPreviousStage();
    if (previous == nullptr) return 0;
    const int64_t cost = previous->getEncodingCost(scene);
    const int64_t ours = QNIUtils::getNumBytes(getDataType());
    const int64_t theirs = QNIUtils::getNumBytes(previous->getDataType());
    return ours < theirs ? cost * ours / theirs : cost;
}

QNStatus QNIDynamicRangeFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNIImageStage* previous = getPreviousStage();
    if (m_modifications == 0) return previous->readBegin(pixel, scene);
    if (m_noDataCollides && getNoDataPixel()) {
        QNISceneBuffer::shiftNoDataValue(m_fillMethod, m_dstFuzzyThreshold, scene.getMag(),
                                         m_dstMin, m_dstMax, *getNoDataPixel(), m_replacementPixel);
    }
    m_bandSelection.clear();
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        m_bandSelection.push_back(pixel.getSample(b).getSourceBandIndex());
    }
    return previous->readBegin(qniSelectBands(previous->getPixelProps(), m_bandSelection), scene);
}

QNStatus QNIDynamicRangeFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    QNIImageStage* previous = getPreviousStage();
    if (m_modifications == 0) return previous->readStrip(buffer, stripScene);
    if (m_bandSelection.size() != buffer.getNumBands()) return QN_STS_BAD_CONTEXT;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    // Throws QNUtilException when the strip cannot be had.
    QNISceneBuffer source(qniSelectBands(previous->getPixelProps(), m_bandSelection), cols, rows);
    QNStatus status = previous->readStrip(source, stripScene);
    if (status == QN_STS_SUCCESS) {
        status =
            transformBuffer(m_srcMin, m_srcMax, source, m_dstMin, m_dstMax, buffer, cols, rows);
    }
    if (status == QN_STS_SUCCESS && m_noDataCollides &&
        m_fillMethod != QNIPixelFillMethod::UNCONDITIONAL) {
        status = repair(source, buffer, stripScene);
    }
    return status;
}

// Data pixels that now read as no-data take the replacement value.
QNStatus QNIDynamicRangeFilter::repair(const QNISceneBuffer& source, QNISceneBuffer& buffer,
                                       const QNIScene& stripScene) const {
    const QNIPixel* prevNoData = getPreviousStage()->getNoDataPixel();
    const QNIPixel* noData = getNoDataPixel();
    if (!prevNoData || !noData) return QN_STS_SUCCESS;
    const double mag = stripScene.getMag();
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    const QNIPixel sourceNoData = qniSelectBands(*prevNoData, m_bandSelection);
    const QNIPixel mappedNoData = qniSelectBands(*noData, m_bandSelection);
    QNIMask sourceMask, mappedMask, repairMask;
    QNStatus status = source.calculateMask(m_fillMethod, mag, m_srcFuzzyThreshold, false,
                                           &sourceNoData, sourceMask);
    if (status != QN_STS_SUCCESS) return status;
    const QNISceneBuffer window(buffer, 0, 0, cols, rows);
    status = window.calculateMask(m_fillMethod, mag, m_dstFuzzyThreshold, false, &mappedNoData,
                                  mappedMask);
    if (status == QN_STS_SUCCESS) status = repairMask.init(rows);
    if (status != QN_STS_SUCCESS) return status;
    QNIMaskHelper inverted, both;
    for (uint32_t r = 0; r < rows; ++r) {
        const QNIMask::Row* data = sourceMask.getRow(r);
        if (data == nullptr) continue;
        inverted.beginRow();
        inverted.addInvertedRow(mappedMask.getRow(r), 0, int32_t(cols) - 1);
        both.beginRow();
        both.addRowIntersection(data, inverted.getRow());
        repairMask.setRow(r, both.endRow());
    }
    return buffer.applyMask(repairMask, m_replacementPixel);
}

QNStatus QNIDynamicRangeFilter::decodeEnd() {
    m_bandSelection.clear();
    return getPreviousStage()->readEnd();
}

}  // namespace Quenlo
