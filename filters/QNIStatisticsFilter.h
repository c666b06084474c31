#pragma once

#include <cstdint>
#include <memory>

#include "QNIImageFilter.h"

namespace Quenlo {

// A pass-through filter that gathers, while strips flow through it, every band's minimum,
// maximum, sum and sum of squares over the pixels that are neither no-data nor transparent, and
// keeps mean, variance and standard deviation up to date after each strip. A pixel is left out
// when any one of its bands holds that band's no-data value; without a no-data pixel, when its
// alpha is below the middle of the alpha band's dynamic range. The alpha band itself is
// gathered over every pixel, and its mean and variance divide by the pixels it gathered.
class QNIStatisticsFilter : public QNIImageFilter {
public:
    static QNIStatisticsFilter* create();
    // Puts a filter over the caller's stage and hands the caller the filter in its place; on
    // failure the caller's stage stays as it was.
    static QNStatus push(QNIImageStage*& stage);

    QNStatus initialize(QNIImageStage* stage);

    void clearStats();
    void updateStats();
    // Views of the filter's arrays (one entry per band), valid while it lives; count is the
    // number of pixels gathered into the colour bands.
    void getStats(const double*& minimum, const double*& maximum, const double*& mean,
                  const double*& deviation, uint64_t& count) const;
    // The minima and maxima as a dynamic range in the samples of two caller-owned pixels, each
    // end clamped into the data type; the first sharedBands bands get one common range, an alpha
    // band never shares. roundToBits widens unsigned ranges to 0 .. 2^k - 1.
    void updateDynamicRange(QNIPixel& minPixel, QNIPixel& maxPixel, bool roundToBits,
                            uint16_t sharedBands) const;

    // The previous stage's flags: no pixel changes.
    uint32_t getModifications(const QNIScene& scene) const override;

protected:
    QNIStatisticsFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;

private:
    // Grows the arrays to `bands` entries (new entries empty); 8 when they cannot be had.
    QNStatus reserveBands(uint16_t bands);
    // Adds the strip to every band's sums; a mask (null: every pixel) restricts the colour
    // bands.
    QNStatus gatherBands(const QNISceneBuffer& buffer, uint32_t cols, uint32_t rows,
                         const uint8_t* mask);
    QNStatus gatherAll(const QNISceneBuffer& buffer, uint32_t cols, uint32_t rows);
    QNStatus gatherMasked(const QNISceneBuffer& buffer, uint32_t cols, uint32_t rows);
    // Leaves out (mask entry 0) the pixels holding a no-data value or a transparent alpha.
    QNStatus buildMask(const QNISceneBuffer& buffer, uint32_t cols, uint32_t rows,
                       uint8_t* mask) const;

    uint16_t m_numBands = 0;
    uint64_t m_count = 0;
    // Pixels gathered into an alpha band: all of them, mask or not.
    uint64_t m_alphaCount = 0;
    // The band of the last read that held alpha, or -1.
    int32_t m_alphaBand = -1;
    std::unique_ptr<double[]> m_min;
    std::unique_ptr<double[]> m_max;
    std::unique_ptr<double[]> m_sum;
    std::unique_ptr<double[]> m_sumSquares;
    std::unique_ptr<double[]> m_mean;
    std::unique_ptr<double[]> m_variance;
    std::unique_ptr<double[]> m_deviation;
};

}  // namespace Quenlo
