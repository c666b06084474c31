/*
 * Drops the alpha band of the previous stage and writes a replacement value into the colour bands
 * where that alpha lies below a cut. initialize takes the cut from the stage's data type and trims
 * the pixel descriptions to the colour bands. decodeBegin builds m_readPixel, the requested bands
 * followed by alpha, and decodeStrip reads a strip in that layout and masks it band by band into
 * the caller's buffer, so decodeBegin must have succeeded first. Over a stage without alpha both
 * calls go to the base class.
 */
#include "QNIAlphaMaskFilter.h"

#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "QNIFilterDataTypes.h"
#include "QNIInsertFilter.h"
#include "QNIMakeNoThrow.h"
#include "QNIModificationFlags.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// Half the alpha range of a data type; 1.0 for a type strips refuse.
double alphaCutOf(QNIDataType type) {
    // maskBand truncates the cut for integers, so 127.5 becomes 127 for uint8: an alpha of 126 is
    // replaced and 127 is kept. Signed types split at 0, so -1 is replaced and 0 is kept.
    switch (type) {
        case QNIDataType::UINT8:
            return 127.5;
        case QNIDataType::UINT16:
            return 32767.5;
        case QNIDataType::UINT32:
            return 2147483647.5;
        case QNIDataType::SINT8:
        case QNIDataType::SINT16:
        case QNIDataType::SINT32:
            return 0;
        case QNIDataType::FLOAT32:
        case QNIDataType::FLOAT64:
            return 0.5;
        default:
            return 1.0;
    }
}

// Alpha sits last, so an n one short of the band count cuts it off and keeps the colour bands in
// their order.
QNIPixel firstBands(const QNIPixel& pixel, uint16_t n) { return QNIPixel(pixel, nullptr, n); }

// Band `band` of `out` is band `band` of `in`, or `replacement` where the alpha band of `in`
// lies below the cut (a NaN alpha never does).
template <typename T>
void maskBand(const QNISceneBuffer& in, uint16_t alphaBand, uint16_t band, QNISceneBuffer& out,
              uint32_t cols, uint32_t rows, double cut, T replacement) {
    T threshold;
    if constexpr (std::is_integral_v<T>) {
        threshold = T(std::trunc(cut));
    } else {
        threshold = T(cut);
    }
    for (uint32_t r = 0; r < rows; ++r) {
        // Alpha is read as T like the colour band, so the caller has to check beforehand that the
        // two share a data type.
        const T* alpha = static_cast<const T*>(in.getSample(0, r, alphaBand));
        const T* src = static_cast<const T*>(in.getSample(0, r, band));
        T* dst = static_cast<T*>(out.getSample(0, r, band));
        for (uint32_t c = 0; c < cols; ++c) dst[c] = alpha[c] < threshold ? replacement : src[c];
    }
}

}  // namespace

QNIAlphaMaskFilter* QNIAlphaMaskFilter::create() { return new (std::nothrow) QNIAlphaMaskFilter(); }

QNIAlphaMaskFilter::~QNIAlphaMaskFilter() = default;

QNStatus QNIAlphaMaskFilter::initialize(QNIImageStage* stage, const QNIPixel* replacement) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    m_alphaCut = alphaCutOf(stage->getDataType());
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    status = qnUtilGuarded(
        [&]() -> QNStatus {
            const QNIPixel& props = stage->getPixelProps();
            m_hasAlpha = props.hasAlphaBand();
            const uint16_t n = m_hasAlpha ? uint16_t(props.getNumBands() - 1) : props.getNumBands();
            // The band selection keeps the colour roles, so the alpha bit goes with the band.
            status = setPixelProps(firstBands(props, n));
            if (status == QN_STS_SUCCESS && stage->getBackgroundPixel()) {
                const QNIPixel background = firstBands(*stage->getBackgroundPixel(), n);
                status = setBackgroundPixel(&background);
            }
            // The replacement takes over both roles, overriding the background copied just above.
            // decodeStrip takes its fill value from the no-data pixel, so this is how the
            // replacement reaches the samples; without one, the stage's own no-data pixel serves.
            if (status == QN_STS_SUCCESS && replacement) {
                const QNIPixel value = firstBands(*replacement, n);
                status = setBackgroundPixel(&value);
                if (status == QN_STS_SUCCESS) status = setNoDataPixel(&value);
            } else if (status == QN_STS_SUCCESS && stage->getNoDataPixel()) {
                const QNIPixel noData = firstBands(*stage->getNoDataPixel(), n);
                status = setNoDataPixel(&noData);
            }
            if (status == QN_STS_SUCCESS) {
                // The range limits are cut to the same n bands, so that they line up with the
                // pixel set above.
                status = setDynamicRange(firstBands(stage->getMinDynamicRange(), n),
                                         firstBands(stage->getMaxDynamicRange(), n));
            }
            return status;
        },
        QN_STS_FAILURE);
    return status;
}

uint32_t QNIAlphaMaskFilter::getModifications(const QNIScene& scene) const {
    const uint32_t flags = getPreviousStage()->getModifications(scene);
    if (!m_hasAlpha) return flags;
    // Masked samples now carry the effect of the alpha, so a claim that the alpha was opaque is
    // withdrawn.
    return (flags & ~QNI_MOD_OPAQUE_ALPHA) | QNI_MOD_MASKED | QNI_MOD_INTERPRETED_ALPHA;
}

QNStatus QNIAlphaMaskFilter::push(QNIImageStage*& stage, const QNIPixel& wanted,
                                  const QNIPixel* replacement) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (wanted.hasAlphaBand() || !stage->getPixelProps().hasAlphaBand()) return QN_STS_SUCCESS;
    QNIAlphaMaskFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    // A failed initialize is not returned directly; its status goes to qniInsertFilter together
    // with the filter.
    return qniInsertFilter(stage, filter, filter->initialize(stage, replacement));
}

QNStatus QNIAlphaMaskFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    // Without alpha the filter is transparent: the caller's pixel goes to the previous stage.
    if (!m_hasAlpha) return QNIImageFilter::decodeBegin(pixel, scene);
    QNIImageStage* previous = getPreviousStage();
    const QNIPixel& props = previous->getPixelProps();
    try {
        std::vector<uint16_t> bands;
        bands.reserve(pixel.getNumBands() + 1u);
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            // This filter's bands are the first bands of the previous stage, so a source index
            // means the same in both. Asking for band 2 of a stage with three colour bands and
            // alpha gives the list 2, 3.
            bands.push_back(pixel.getSample(b).getSourceBandIndex());
        }
        // decodeStrip expects alpha at the end of the strip, so it must be added after the
        // requested bands.
        bands.push_back(uint16_t(props.getNumBands() - 1));
        m_readPixel.reset(qniMakeNoThrow<QNIPixel>(props, bands.data(), uint16_t(bands.size())));
    } catch (const std::bad_alloc&) {
        m_readPixel.reset();
    }
    // Both ways of running out of memory above end with a null pointer and are reported here.
    if (!m_readPixel) return QN_STS_OUT_OF_MEMORY;
    return previous->readBegin(*m_readPixel, scene);
}

QNStatus QNIAlphaMaskFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_hasAlpha) return QNIImageFilter::decodeStrip(buffer, stripScene);
    if (!m_readPixel) return QN_STS_BAD_CONTEXT;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    // Throws QNUtilException when the strip cannot be had.
    QNISceneBuffer strip(*m_readPixel, cols, rows);
    // The strip holds one band more than was requested, the alpha, so it cannot be read straight
    // into the caller's buffer.
    QNStatus status = getPreviousStage()->readStrip(strip, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    const uint16_t alphaBand = uint16_t(strip.getNumBands() - 1);
    const QNIPixel* noData = getNoDataPixel();
    for (uint16_t f = 0; f < buffer.getNumBands() && f < alphaBand; ++f) {
        const QNISample& sample = strip.getPixelProps().getSample(f);
        // Two numberings meet here: f counts the requested bands, while the no-data pixel is
        // indexed by source band. When just band 2 is requested, f is 0 but the replacement comes
        // from no-data sample 2.
        const uint16_t source = buffer.getSourceBandIndex(f);
        // The alpha is read in the band's own type.
        if (strip.getPixelProps().getSample(alphaBand).getDataType() != sample.getDataType()) {
            return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
        }
        status = qniFilterDispatch(sample.getDataType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Without a no-data pixel, or for a band it does not cover, masked samples become 0.
            const T replacement = noData && source < noData->getNumBands()
                                      ? qniSampleValue<T>(*noData, source)
                                      : T(0);
            maskBand<T>(strip, alphaBand, f, buffer, cols, rows, m_alphaCut, replacement);
            return QN_STS_SUCCESS;
        });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
