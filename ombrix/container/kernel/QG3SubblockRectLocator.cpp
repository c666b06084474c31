/*
 * Turns an image rectangle into one coefficient rectangle per subband, then answers subblock
 * queries against that table. setScene must succeed first: it walks the levels from full size down
 * and fills the table. It drops the old table before any check, so after a failure the support
 * queries answer false, the weight is 0 and the coefficient methods report a bad context.
 * subblockMergeCoef needs the table to exist but copies the window its caller gives, not the
 * scene's.
 */
#include "QG3SubblockRectLocator.h"

#include <algorithm>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3Status.h"

namespace Quenlo {

bool QG3SubblockRectLocator::valid(uint8_t subband) const {
    return m_rects && subband < m_info.getNumSubbands();
}

QNStatus QG3SubblockRectLocator::setScene(const Rect& scene, uint8_t firstLevel, uint8_t endLevel) {
    m_rects.reset();
    if (scene.x0 < 0 || scene.y0 < 0 || m_info.getSubbands() == nullptr)
        return QN_STS_QG3_BAD_ARGUMENT;
    Rect support;
    QNStatus status = m_info.getSupportAtScale(int8_t(firstLevel), true, true, support);
    if (status != QN_STS_SUCCESS) return status;
    // The scene counts from the support's origin: with support.x0 = 2, columns 0 to 9 become 2 to
    // 11.
    const Rect region{scene.x0 + support.x0, scene.y0 + support.y0, scene.x1 + support.x0,
                      scene.y1 + support.y0};
    // Ends are inclusive, so equal corners still hold one pixel. The starts need no test against
    // the support, as negative ones were refused above.
    if (region.x1 > support.x1 || region.y1 > support.y1 || region.x1 < region.x0 ||
        region.y1 < region.y0)
        return QN_STS_QG3_BAD_ARGUMENT;
    status = setLevels(firstLevel, endLevel);
    if (status != QN_STS_SUCCESS) return status;
    m_region = region;

    const int L = m_info.getNumLevels();
    std::unique_ptr<Rect[]> rects(new (std::nothrow) Rect[4 * L + 1]);
    if (!rects) return QN_STS_QG3_OUT_OF_MEMORY;
    // Ends one before their starts make an empty inclusive rectangle, the value of an entry until
    // a level fills it.
    for (int s = 0; s <= 4 * L; ++s) rects[s] = {0, 1, -1, 0};

    int64_t w = m_info.getWidth(), h = m_info.getHeight();
    // Table positions go downwards by four a level: with L = 3 the steps get 12, 8 and 4, which
    // leaves index 0 for the final result.
    int last = 4 * L;
    Rect current{0, 0, int(w) - 1, int(h) - 1};
    auto step = [&](const Rect& in) {
        current = doLevelSupport(in, w, h, last, rects.get());
        last -= 4;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    };
    // Levels before the first one wanted take their full extent. They cannot be skipped, because
    // they bring w, h and last to where m_region applies.
    for (int level = 0; level < m_firstLevel; ++level) step({0, 0, int(w) - 1, int(h) - 1});
    current = m_region;
    for (int level = m_firstLevel; level < m_endLevel; ++level) step(current);
    for (int level = m_endLevel; level < L; ++level) step({0, 0, int(w) - 1, int(h) - 1});
    rects[0] = current;
    m_rects = std::move(rects);
    return QN_STS_SUCCESS;
}

bool QG3SubblockRectLocator::subblockSupportsScene(uint8_t subband, uint32_t subblock) const {
    if (!valid(subband) || !isSubbandUsedToDecode(subband)) return false;
    const Rect r = subblockRect(subband, subblock);
    return intersects(r, m_rects[subband]);
}

bool QG3SubblockRectLocator::subblockPartiallySupportsScene(uint8_t subband,
                                                            uint32_t subblock) const {
    if (!valid(subband) || !isSubbandUsedToDecode(subband)) return false;
    const Rect r = subblockRect(subband, subblock);
    return intersects(r, m_rects[subband]) && !inside(r, m_rects[subband]);
}

float QG3SubblockRectLocator::subblockLocalWeight(uint8_t subband, uint32_t subblock) const {
    if (!valid(subband) || !isSubbandUsedToDecode(subband)) return 0.0f;
    const Rect r = subblockRect(subband, subblock);
    const Rect& q = m_rects[subband];
    if (inside(r, q)) return 1.0f;
    if (!intersects(r, q)) return 0.0f;
    // Inclusive ends need the + 1. A 64 by 64 subblock sharing 32 columns and 32 rows with the
    // scene weighs 1024 / 4096 = 0.25.
    const float common = float(std::min(r.x1, q.x1) - std::max(r.x0, q.x0) + 1) *
                         float(std::min(r.y1, q.y1) - std::max(r.y0, q.y0) + 1);
    return common / (float(r.getWidth()) * float(r.getHeight()));
}

QNStatus QG3SubblockRectLocator::subblockZeroCoef(uint8_t, uint32_t, int**, uint16_t) const {
    return m_rects ? QN_STS_SUCCESS : QN_STS_QG3_BAD_CONTEXT;
}

QNStatus QG3SubblockRectLocator::subblockMergeCoef(uint8_t subband, uint32_t subblock,
                                                   int** destination, int, int, int, int,
                                                   int** source, int x0, int x1, int y0, int y1,
                                                   uint16_t bands) const {
    if (!valid(subband)) return QN_STS_QG3_BAD_CONTEXT;
    const Rect r = subblockRect(subband, subblock);
    const int width = r.getWidth();
    // Inside the subblock only, whatever the caller asks.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    // With width 64, a request for columns -3 to 70 becomes 0 to 63; a window wholly outside
    // copies nothing and still succeeds.
    x1 = std::min(x1, width - 1), y1 = std::min(y1, r.getHeight() - 1);
    for (uint16_t b = 0; b < bands; ++b)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) destination[b][y * width + x] = source[b][y * width + x];
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
