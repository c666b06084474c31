/*
 * Converts between a scene's real-valued edges and whole pixel rows and columns, and cuts scenes
 * to image bounds. Near edges go through round, while far edges are rounded and then reduced by
 * one to give the last pixel inside. The getPoints overloads and getRect gather the single
 * getters, so a change to the rounding reaches them all.
 */
#include "QNIScene.h"

#include <cmath>

namespace Quenlo {

// The rectangle includes its last column and row, hence the added 1: columns 10 to 19 give a width
// of 10, and getRect returns 10 and 19 again. Unsigned arithmetic keeps the subtraction free of
// signed overflow.
QNIScene::QNIScene(const QNIGeomRect<int, true>& rect, double magnification)
    : m_x(rect.x0),
      m_y(rect.y0),
      m_width(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(rect.x1) -
                                                       static_cast<uint32_t>(rect.x0) + 1u))),
      m_height(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(rect.y1) -
                                                        static_cast<uint32_t>(rect.y0) + 1u))),
      m_mag(magnification) {}

// Halves go upward: 2.5 gives 3 and -2.5 gives -2.
int32_t QNIScene::round(double v) {
    const double r = std::floor(v + 0.5);
    // Only NaN differs from itself. This test and the two limits come before the cast, which is
    // undefined for values an int32_t cannot hold.
    if (!(r == r)) return 0;
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

void QNIScene::getPoints(double& ulx, double& uly, double& lrx, double& lry) const {
    ulx = getUpperLeftX();
    uly = getUpperLeftY();
    lrx = getLowerRightX();
    lry = getLowerRightY();
}

void QNIScene::getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx,
                         double& lly, double& lrx, double& lry, double& cx, double& cy) const {
    ulx = getUpperLeftX();
    uly = getUpperLeftY();
    urx = getUpperRightX();
    ury = getUpperRightY();
    llx = getLowerLeftX();
    lly = getLowerLeftY();
    lrx = getLowerRightX();
    lry = getLowerRightY();
    cx = getCenterX();
    cy = getCenterY();
}

// A scene without width has its last column before its first: x 5 and width 0 give columns 5 and
// 4.
QNIGeomRect<int, true> QNIScene::getRect() const {
    return {getUpperLeftCol(), getUpperLeftRow(), getLowerRightCol(), getLowerRightRow()};
}

void QNIScene::getPoints(int32_t& ulc, int32_t& ulr, int32_t& lrc, int32_t& lrr) const {
    ulc = getUpperLeftCol();
    ulr = getUpperLeftRow();
    lrc = getLowerRightCol();
    lrr = getLowerRightRow();
}

void QNIScene::getPoints(int32_t& ulc, int32_t& ulr, int32_t& urc, int32_t& urr, int32_t& llc,
                         int32_t& llr, int32_t& lrc, int32_t& lrr, int32_t& cc, int32_t& cr) const {
    ulc = getUpperLeftCol();
    ulr = getUpperLeftRow();
    urc = getUpperRightCol();
    urr = getUpperRightRow();
    llc = getLowerLeftCol();
    llr = getLowerLeftRow();
    lrc = getLowerRightCol();
    lrr = getLowerRightRow();
    cc = getCenterCol();
    cr = getCenterRow();
}

bool QNIScene::operator==(const QNIScene& other) const {
    return m_x == other.m_x && m_y == other.m_y && m_width == other.m_width &&
           m_height == other.m_height && m_mag == other.m_mag;
}

// The bounds are in pixels at the scene's own magnification. With x -10, width 50 and maxX 30 the
// result starts at 0 and is 30 wide. A scene past the far bound keeps its position and gets extent
// 0.
QNIScene QNIScene::clip(double maxX, double maxY) const {
    const double x = std::fmax(0.0, m_x);
    const double y = std::fmax(0.0, m_y);
    const double width = std::fmax(0.0, std::fmin(m_x + m_width, maxX) - x);
    const double height = std::fmax(0.0, std::fmin(m_y + m_height, maxY) - y);
    return QNIScene(x, y, width, height, m_mag);
}

}  // namespace Quenlo
