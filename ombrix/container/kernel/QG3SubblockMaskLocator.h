#pragma once

#include <memory>

#include "QG3SubblockLocator.h"
#include "QNIMask.h"

namespace Quenlo {

class QNIMaskSource;

// Locates the subblocks that reconstruct the pixels of a mask: one coefficient mask per
// subband, derived level by level with the same support rule as the rectangle locator.
class QG3SubblockMaskLocator : public QG3SubblockLocator {
public:
    // A subband's coefficient mask and its bounding rectangle.
    struct Mask {
        QNIMask mask;
        Rect support{0, 1, -1, 0};

        // The coefficients of one subband (low or high in x and y) that reach `source`, a mask
        // of w × h.
        QNStatus init(const QNIMask& source, int64_t w, int64_t h, bool xLow, bool yLow);
    };

    explicit QG3SubblockMaskLocator(const QG3ImageInfo& info) : QG3SubblockLocator(info) {}

    QNStatus setMask(QNIMaskSource& source, uint8_t firstLevel, uint8_t endLevel);

    bool subblockSupportsScene(uint8_t subband, uint32_t subblock) const override;
    bool subblockPartiallySupportsScene(uint8_t subband, uint32_t subblock) const override;
    float subblockLocalWeight(uint8_t subband, uint32_t subblock) const override;
    QNStatus subblockZeroCoef(uint8_t subband, uint32_t subblock, int** coefficients,
                              uint16_t bands) const override;
    QNStatus subblockMergeCoef(uint8_t subband, uint32_t subblock, int** destination, int, int, int,
                               int, int** source, int x0, int x1, int y0, int y1,
                               uint16_t bands) const override;

    // Null before a successful setMask.
    const Mask* getSubbandMask(uint8_t subband) const {
        return m_masks ? &m_masks[subband] : nullptr;
    }

private:
    bool valid(uint8_t subband) const;

    std::unique_ptr<Mask[]> m_masks;
};

}  // namespace Quenlo
