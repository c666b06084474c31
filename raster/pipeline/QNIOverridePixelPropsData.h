#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "QNIColorSpace.h"
#include "QNIPixel.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIImage;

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
    // For a stage that keeps its source's values: the dynamic range is the source's, taken when
    // it is first asked for rather than now, since a source may read samples to know it (a
    // float TIFF) and a stage that is only described needs none. The source's values go into
    // the pixel properties' layout and type; an alpha band the source lacks spans its type.
    // Set after the pixel properties; setPixelProps and setDynamicRange end it. The source must
    // outlive the stage (a filter's previous stage does).
    void followDynamicRange(const QNIImage& source);
    // Null leaves none. A pixel that differs from the pixel properties in having an alpha band
    // gives its colour values to a copy of the pixel properties.
    QNStatus setBackgroundPixel(const QNIPixel* pixel);
    QNStatus setNoDataPixel(const QNIPixel* pixel);

protected:
    // What the getters answer while a pixel was never set.
    static const QNIPixel& unsetPixel();
    QNStatus makeSpecialPixel(const QNIPixel* pixel, std::unique_ptr<QNIPixel>& held);
    // Takes the followed source's range, once, before it is read.
    void settleDynamicRange() const {
        if (m_rangeSource.load(std::memory_order_acquire)) takeFollowedRange();
    }

    std::unique_ptr<QNIPixel> m_pixelProps;
    std::unique_ptr<QNIPixel> m_minDynamicRange;
    std::unique_ptr<QNIPixel> m_maxDynamicRange;
    std::unique_ptr<QNIPixel> m_backgroundPixel;
    std::unique_ptr<QNIPixel> m_noDataPixel;

private:
    void takeFollowedRange() const;

    std::atomic<const QNIImage*> m_rangeSource{nullptr};
    mutable std::mutex m_rangeLock;
};

}  // namespace Quenlo
