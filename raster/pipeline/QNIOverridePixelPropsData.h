#pragma once

#include <cstdint>
#include <memory>

#include "QNIColorSpace.h"
#include "QNIPixel.h"
#include "QNStatus.h"

namespace Quenlo {

// Pixel properties, dynamic range, background and no-data pixels of a stage built on
// QNIOverridePixelProps. Setters store copies; a copy that cannot be had gives 8 and leaves
// that pixel unset.
class QNIOverridePixelPropsData {
public:
    QNIOverridePixelPropsData();
    ~QNIOverridePixelPropsData();
    QNIOverridePixelPropsData(const QNIOverridePixelPropsData&) = delete;
    QNIOverridePixelPropsData& operator=(const QNIOverridePixelPropsData&) = delete;

    // Also resets the dynamic range to the data type's.
    QNStatus setPixelProps(const QNIPixel& pixel);
    QNStatus setDefaultDynamicRange();
    // 0 changes nothing; otherwise the precision of every band of the pixel properties.
    QNStatus setPixelBPS(uint8_t bits);
    // Recolours the pixel properties, the dynamic range and the special pixels, in that order;
    // the first failure is returned and the pixels before it stay changed.
    QNStatus setColorSpace(QNIColorSpace space);
    QNStatus setDynamicRange(const QNIPixel& min, const QNIPixel& max);
    // Null leaves none. A pixel that differs from the pixel properties in having an alpha band
    // gives its colour values to a copy of the pixel properties.
    QNStatus setBackgroundPixel(const QNIPixel* pixel);
    QNStatus setNoDataPixel(const QNIPixel* pixel);

protected:
    // What the getters answer while a pixel was never set.
    static const QNIPixel& unsetPixel();
    QNStatus makeSpecialPixel(const QNIPixel* pixel, std::unique_ptr<QNIPixel>& held);

    std::unique_ptr<QNIPixel> m_pixelProps;
    std::unique_ptr<QNIPixel> m_minDynamicRange;
    std::unique_ptr<QNIPixel> m_maxDynamicRange;
    std::unique_ptr<QNIPixel> m_backgroundPixel;
    std::unique_ptr<QNIPixel> m_noDataPixel;
};

}  // namespace Quenlo
