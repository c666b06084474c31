#pragma once

#include "QNIOverridePixelPropsData.h"

namespace Quenlo {

// Answers the pixel properties, dynamic range, background and no-data pixels from its own
// data, and takes their overrides. A stage built on it sets the pixel properties (and with them
// the dynamic range) in its initialize.
//
// The override operations carry no `override`: over a stage they override the stage's virtual
// ones, over a plain QNIImage (which has none) they are ordinary members.
template <class Base>
class QNIOverridePixelProps : public Base, protected QNIOverridePixelPropsData {
public:
    using Base::Base;

    const QNIPixel& getPixelProps() const override {
        return m_pixelProps ? *m_pixelProps : unsetPixel();
    }
    const QNIPixel* getBackgroundPixel() const override { return m_backgroundPixel.get(); }
    const QNIPixel* getNoDataPixel() const override { return m_noDataPixel.get(); }
    const QNIPixel& getMinDynamicRange() const override {
        settleDynamicRange();
        return m_minDynamicRange ? *m_minDynamicRange : unsetPixel();
    }
    const QNIPixel& getMaxDynamicRange() const override {
        settleDynamicRange();
        return m_maxDynamicRange ? *m_maxDynamicRange : unsetPixel();
    }

    QNStatus overrideBackgroundPixel(const QNIPixel* pixel) { return setBackgroundPixel(pixel); }
    QNStatus overrideNoDataPixel(const QNIPixel* pixel) { return setNoDataPixel(pixel); }
    QNStatus overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) {
        return setDynamicRange(min, max);
    }
    QNStatus overridePixelBPS(uint8_t bits) { return setPixelBPS(bits); }
    QNStatus overrideColorSpace(QNIColorSpace space) { return setColorSpace(space); }
};

}  // namespace Quenlo
