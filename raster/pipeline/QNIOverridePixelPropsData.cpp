#include "QNIOverridePixelPropsData.h"

#include <algorithm>

#include "QNIImage.h"
#include "QNIMakeNoThrow.h"

namespace Quenlo {

namespace {

// A copy of the pixel into `held`, or 8 with `held` empty.
QNStatus copyInto(std::unique_ptr<QNIPixel>& held, const QNIPixel& pixel) {
    QNIPixel* copy = qniMakeNoThrow<QNIPixel>(pixel);  // before reset: pixel may be held's own
    held.reset(copy);
    return copy ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

}  // namespace

QNIOverridePixelPropsData::QNIOverridePixelPropsData() = default;

QNIOverridePixelPropsData::~QNIOverridePixelPropsData() = default;

const QNIPixel& QNIOverridePixelPropsData::unsetPixel() {
    static const QNIPixel pixel;
    return pixel;
}

QNStatus QNIOverridePixelPropsData::setPixelProps(const QNIPixel& pixel) {
    m_rangeSource.store(nullptr, std::memory_order_release);
    const QNStatus status = copyInto(m_pixelProps, pixel);
    if (status != QN_STS_SUCCESS) return status;
    return setDefaultDynamicRange();
}

QNStatus QNIOverridePixelPropsData::setDefaultDynamicRange() {
    const QNIPixel& pixel = m_pixelProps ? *m_pixelProps : unsetPixel();
    QNStatus status = copyInto(m_minDynamicRange, pixel);
    if (status != QN_STS_SUCCESS) return status;
    m_minDynamicRange->setSampleValuesToMin();
    status = copyInto(m_maxDynamicRange, pixel);
    if (status != QN_STS_SUCCESS) return status;
    m_maxDynamicRange->setSampleValuesToMax();
    return QN_STS_SUCCESS;
}

QNStatus QNIOverridePixelPropsData::setPixelBPS(uint8_t bits) {
    if (bits == 0 || !m_pixelProps) return QN_STS_SUCCESS;
    for (uint16_t b = 0; b < m_pixelProps->getNumBands(); ++b) {
        m_pixelProps->getSample(b).setPrecision(bits);
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOverridePixelPropsData::setColorSpace(QNIColorSpace space) {
    settleDynamicRange();
    for (QNIPixel* pixel : {m_pixelProps.get(), m_minDynamicRange.get(), m_maxDynamicRange.get(),
                            m_backgroundPixel.get(), m_noDataPixel.get()}) {
        if (pixel == nullptr) continue;
        const QNStatus status = pixel->overrideColorSpace(space);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOverridePixelPropsData::setDynamicRange(const QNIPixel& min, const QNIPixel& max) {
    m_rangeSource.store(nullptr, std::memory_order_release);
    // Both copies first: either argument may be one of the pixels replaced.
    std::unique_ptr<QNIPixel> newMin(qniMakeNoThrow<QNIPixel>(min));
    std::unique_ptr<QNIPixel> newMax(qniMakeNoThrow<QNIPixel>(max));
    m_minDynamicRange = std::move(newMin);
    m_maxDynamicRange = std::move(newMax);
    return m_minDynamicRange && m_maxDynamicRange ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

void QNIOverridePixelPropsData::followDynamicRange(const QNIImage& source) {
    m_rangeSource.store(&source, std::memory_order_release);
}

namespace {

// The source's range end in the layout and type of `layout`; bands beyond the source's colour
// bands (an alpha band it lacks) keep the end of their type that `layout` was set to.
void conformed(const QNIPixel& end, QNIPixel& layout) {
    if (end.getNumBands() == layout.getNumBands() && end.getDataType() == layout.getDataType() &&
        end.getColorSpace() == layout.getColorSpace()) {
        layout = end;
        return;
    }
    const bool alphaAdded = layout.hasAlphaBand() && !end.hasAlphaBand();
    const uint16_t shared = std::min<uint16_t>(
        end.getNumBands(), alphaAdded ? layout.getNumBandsWithoutAlpha() : layout.getNumBands());
    for (uint16_t b = 0; b < shared; ++b)
        layout.getSample(b).setValueFromDouble(end.getSample(b).getValueAsDouble());
}

}  // namespace

void QNIOverridePixelPropsData::takeFollowedRange() const {
    std::lock_guard<std::mutex> hold(m_rangeLock);
    const QNIImage* source = m_rangeSource.load(std::memory_order_acquire);
    if (!source) return;
    auto* self = const_cast<QNIOverridePixelPropsData*>(this);
    const QNIPixel& layout = m_pixelProps ? *m_pixelProps : unsetPixel();
    std::unique_ptr<QNIPixel> low(qniMakeNoThrow<QNIPixel>(layout));
    std::unique_ptr<QNIPixel> high(qniMakeNoThrow<QNIPixel>(layout));
    if (low && high) {
        low->setSampleValuesToMin();
        high->setSampleValuesToMax();
        conformed(source->getMinDynamicRange(), *low);
        conformed(source->getMaxDynamicRange(), *high);
        self->m_minDynamicRange = std::move(low);
        self->m_maxDynamicRange = std::move(high);
    }
    // Without memory the type's range, which setPixelProps left, stays.
    self->m_rangeSource.store(nullptr, std::memory_order_release);
}

QNStatus QNIOverridePixelPropsData::setBackgroundPixel(const QNIPixel* pixel) {
    return makeSpecialPixel(pixel, m_backgroundPixel);
}

QNStatus QNIOverridePixelPropsData::setNoDataPixel(const QNIPixel* pixel) {
    return makeSpecialPixel(pixel, m_noDataPixel);
}

QNStatus QNIOverridePixelPropsData::makeSpecialPixel(const QNIPixel* pixel,
                                                     std::unique_ptr<QNIPixel>& held) {
    if (pixel == nullptr) {
        held.reset();
        return QN_STS_SUCCESS;
    }
    // An alpha band on one side only: the colour values go into the image's own layout, the
    // alpha sample keeping the pixel properties' value.
    if (m_pixelProps && m_pixelProps->hasAlphaBand() != pixel->hasAlphaBand()) {
        std::unique_ptr<QNIPixel> merged(qniMakeNoThrow<QNIPixel>(*m_pixelProps));
        if (merged) merged->setNonAlphaSampleValuesFromPixel(*pixel);  // before held is dropped
        held = std::move(merged);
        return held ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
    }
    return copyInto(held, *pixel);
}

}  // namespace Quenlo
