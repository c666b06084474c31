#pragma once

#include <memory>

#include "QG3SubblockLocator.h"

namespace Quenlo {

// Locates the subblocks that reconstruct a rectangle of the image: one coefficient rectangle
// per subband.
class QG3SubblockRectLocator : public QG3SubblockLocator {
public:
    explicit QG3SubblockRectLocator(const QG3ImageInfo& info) : QG3SubblockLocator(info) {}

    // `scene` in the coordinates of the image's support at firstLevel; the levels are decode
    // levels. QN_STS_QG3_BAD_ARGUMENT for a scene or level range outside the image.
    QNStatus setScene(const Rect& scene, uint8_t firstLevel, uint8_t endLevel);

    bool subblockSupportsScene(uint8_t subband, uint32_t subblock) const override;
    bool subblockPartiallySupportsScene(uint8_t subband, uint32_t subblock) const override;
    float subblockLocalWeight(uint8_t subband, uint32_t subblock) const override;
    QNStatus subblockZeroCoef(uint8_t subband, uint32_t subblock, int** coefficients,
                              uint16_t bands) const override;
    QNStatus subblockMergeCoef(uint8_t subband, uint32_t subblock, int** destination, int, int, int,
                               int, int** source, int x0, int x1, int y0, int y1,
                               uint16_t bands) const override;

    // The coefficient rectangle of a subband; null before a successful setScene.
    const Rect* getSubbandRect(uint8_t subband) const {
        return m_rects ? &m_rects[subband] : nullptr;
    }

private:
    bool valid(uint8_t subband) const;

    std::unique_ptr<Rect[]> m_rects;
};

}  // namespace Quenlo
