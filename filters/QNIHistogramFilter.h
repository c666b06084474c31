#pragma once

#include <cstdint>
#include <memory>

#include "QNIHistogram.h"
#include "QNIImageFilter.h"
#include "QNIOverrideIsSelective.h"

namespace Quenlo {

class QNISceneBuffer;

// A pass-through filter that counts every strip it hands on into a histogram it owns, so that
// after a read the histogram describes the scene read. A band-selected read still counts every
// band of the previous stage. Counts accumulate over reads until resetHistogram.
//
// calculateHistogram counts a window of any buffer: the combined histogram gets 0.3 R + 0.6 G +
// 0.1 B of RGB pixels, the mean of the colour bands otherwise; pixels are left out by the
// stage's rules: with an alpha band those whose alpha is below the middle of its dynamic range
// (the alpha itself always counts), else those equal to the no-data or background pixel (with
// both, each band may match either).
class QNIHistogramFilter : public QNIOverrideIsSelective<QNIImageFilter> {
public:
    static QNIHistogramFilter* create();
    ~QNIHistogramFilter() override;

    QNStatus initialize(QNIImageStage* stage) { return initialize(stage, false); }
    // 50201 for 32-bit integer stages, 8 when no histogram can be made for the pixel.
    QNStatus initialize(QNIImageStage* stage, bool isSelective);
    // On success the caller's stage is the new filter, also handed out (without a reference of
    // its own) through `filter`.
    static QNStatus push(QNIImageStage*& stage, QNIHistogramFilter*& filter);

    void resetHistogram();
    QNIHistogram* getHistogram() const { return m_histogram.get(); }

    uint32_t getModifications(const QNIScene& scene) const override;

    // Counts the window (x, y, width, height) of the buffer into a histogram made for the
    // buffer's pixel; the stage gives no-data, background and dynamic range. 3 for a window
    // outside the buffer or a histogram of fewer bands, 50201 for an unsupported data type,
    // 8 when memory runs out; throws QNUtilException(50008) when row tables cannot be had.
    static QNStatus calculateHistogram(const QNISceneBuffer& buffer, uint32_t x, uint32_t y,
                                       uint32_t width, uint32_t height, const QNIImageStage* stage,
                                       QNIHistogram& histogram);

protected:
    QNIHistogramFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;

private:
    std::unique_ptr<QNIHistogram> m_histogram;
};

}  // namespace Quenlo
