/*
 * Holds the level and rectangle arithmetic that locators share when they work out which subblocks
 * a region needs. setLevels fixes the level range that isSubbandUsedToDecode compares with
 * subbandLevel, while doLevelSupport combines lowRange and highRange to carry a rectangle one
 * decomposition level down. Rectangles have inclusive corners, so an empty one ends before it
 * starts.
 */
#include "QG3SubblockLocator.h"

#include <algorithm>

#include "QG3ImageInfo.h"
#include "QG3Status.h"

namespace Quenlo {

namespace {

// Integer division rounds toward zero, so negative values need their own branch: -3 gives -((1 +
// 3) / 2) = -2.
int64_t floorHalf(int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
int64_t ceilHalfSigned(int64_t a) { return -floorHalf(-a); }

}  // namespace

QG3SubblockLocator::QG3SubblockLocator(const QG3ImageInfo& info)
    : m_info(info),
      m_region{0, 0, int(info.getWidth()) - 1, int(info.getHeight()) - 1},
      m_endLevel(info.getNumLevels()) {}

// With 3 levels, subbands 0 and 1 are at level 3, 2 to 5 at level 2, 6 to 8 at level 1 and 9 to 12
// at level 0.
int QG3SubblockLocator::subbandLevel(uint8_t subband, uint8_t levels) {
    if (subband == 0) return levels;
    const int g = (subband + 3) / 4;
    if (subband % 4 == 1 && g < levels) return levels - g + 1;
    return levels - g;
}

bool QG3SubblockLocator::intersects(const Rect& a, const Rect& b) {
    return std::max(a.x0, b.x0) <= std::min(a.x1, b.x1) &&
           std::max(a.y0, b.y0) <= std::min(a.y1, b.y1);
}

bool QG3SubblockLocator::inside(const Rect& inner, const Rect& outer) {
    return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 &&
           inner.y1 <= outer.y1;
}

QG3SubblockLocator::Rect QG3SubblockLocator::subblockRect(uint8_t subband,
                                                          uint32_t subblock) const {
    Rect r;
    m_info.getSubblockSupport(subband, subblock, r);
    return r;
}

bool QG3SubblockLocator::isSubbandUsedToDecode(uint8_t subband) const {
    const int L = m_info.getNumLevels();
    const int level = subbandLevel(subband, uint8_t(L));
    // An end level equal to L lifts the upper bound, because subband 0 sits at level L itself and
    // would otherwise be dropped.
    return level >= m_firstLevel && (m_endLevel == L || level < m_endLevel);
}

QNStatus QG3SubblockLocator::setLevels(uint8_t firstLevel, uint8_t endLevel) {
    const int L = m_info.getNumLevels();
    const int first = firstLevel + m_info.getSupportScale();
    const int end = endLevel + m_info.getSupportScale();
    // Checked as int before narrowing to uint8_t; a rejected call leaves both levels unchanged.
    if (first < 0 || end < 0 || first > L || end > L || first > end) return QN_STS_QG3_BAD_ARGUMENT;
    m_firstLevel = uint8_t(first);
    m_endLevel = uint8_t(end);
    return QN_STS_SUCCESS;
}

// An odd length gives the low side the extra coefficient: 5..9 of 17 maps to 2..5, with 8 as the
// highest index allowed.
void QG3SubblockLocator::lowRange(int64_t a0, int64_t a1, int64_t n, int& r0, int& r1) {
    r0 = int(std::max<int64_t>(0, floorHalf(a0)));
    r1 = int(std::min(ceilHalfSigned(a1), ceilHalfSigned(n) - 1));
}

// Starts one coefficient earlier than the low range: 5..9 of 17 maps to 1..5, with 7 as the
// highest index allowed.
void QG3SubblockLocator::highRange(int64_t a0, int64_t a1, int64_t n, int& r0, int& r1) {
    r0 = int(std::max<int64_t>(0, floorHalf(a0) - 1));
    r1 = int(std::min(ceilHalfSigned(a1), floorHalf(n) - 1));
}

QG3SubblockLocator::Rect QG3SubblockLocator::doLevelSupport(const Rect& in, int64_t w, int64_t h,
                                                            int last, Rect* rects) {
    Rect lowX, highX;
    lowRange(in.x0, in.x1, w, lowX.x0, lowX.x1);
    highRange(in.x0, in.x1, w, highX.x0, highX.x1);
    int lowY0, lowY1, highY0, highY1;
    lowRange(in.y0, in.y1, h, lowY0, lowY1);
    highRange(in.y0, in.y1, h, highY0, highY1);
    rects[last] = {highX.x0, highY0, highX.x1, highY1};
    rects[last - 1] = {lowX.x0, highY0, lowX.x1, highY1};
    rects[last - 2] = {highX.x0, lowY0, highX.x1, lowY1};
    rects[last - 3] = {lowX.x0, lowY0, lowX.x1, lowY1};
    return rects[last - 3];
}

}  // namespace Quenlo
