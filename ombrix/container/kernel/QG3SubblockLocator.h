#pragma once

#include <cstdint>

#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;

// Which subblocks carry coefficients needed to reconstruct a region of an image over a range of
// levels, how much of each lies in the region, and zeroing or merging coefficients by region.
// Until a region is set the queries answer false, 0 or QN_STS_QG3_BAD_CONTEXT.
class QG3SubblockLocator {
public:
    using Rect = QNIGeomRect<int, true>;

    // The image info is borrowed and must outlive the locator.
    explicit QG3SubblockLocator(const QG3ImageInfo& info);
    virtual ~QG3SubblockLocator() = default;

    virtual bool subblockSupportsScene(uint8_t subband, uint32_t subblock) const = 0;
    virtual bool subblockPartiallySupportsScene(uint8_t subband, uint32_t subblock) const = 0;
    virtual float subblockLocalWeight(uint8_t subband, uint32_t subblock) const = 0;
    virtual QNStatus subblockZeroCoef(uint8_t subband, uint32_t subblock, int** coefficients,
                                      uint16_t bands) const = 0;
    virtual QNStatus subblockMergeCoef(uint8_t subband, uint32_t subblock, int** destination, int,
                                       int, int, int, int** source, int x0, int x1, int y0, int y1,
                                       uint16_t bands) const = 0;

    // The level of a subband: the coarsest band sits at the level count; each group's low-pass
    // overflow band one level above its detail bands, except the finest group's, which keeps
    // level 0 (stored keys rely on that; nothing decides what to decode by it).
    static int subbandLevel(uint8_t subband, uint8_t levels);
    bool isSubbandUsedToDecode(uint8_t subband) const;

    const Rect& getRegion() const { return m_region; }
    uint8_t getFirstLevel() const { return m_firstLevel; }
    uint8_t getEndLevel() const { return m_endLevel; }

    // One decomposition level of the support rule: the coefficient ranges of the four subbands
    // ending at `last` (4g) that reach `in` in a level input of w × h, written to rects; returns
    // the low-pass range, the next coarser level's input.
    static Rect doLevelSupport(const Rect& in, int64_t w, int64_t h, int last, Rect* rects);
    static void lowRange(int64_t a0, int64_t a1, int64_t n, int& r0, int& r1);
    static void highRange(int64_t a0, int64_t a1, int64_t n, int& r0, int& r1);

protected:
    static bool intersects(const Rect& a, const Rect& b);
    static bool inside(const Rect& inner, const Rect& outer);
    // The subblock's rectangle in subband coordinates.
    Rect subblockRect(uint8_t subband, uint32_t subblock) const;

    // Region, first and end level from the call's levels and the image's support scale.
    QNStatus setLevels(uint8_t firstLevel, uint8_t endLevel);

    const QG3ImageInfo& m_info;
    Rect m_region;
    uint8_t m_firstLevel = 0;
    uint8_t m_endLevel;
};

}  // namespace Quenlo
