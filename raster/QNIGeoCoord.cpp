/*
 * Maps between pixel and map coordinates with an origin, two resolutions and two rotation terms,
 * and carries an owned WKT text. The plain conversions keep the origin fixed at every
 * magnification, while the Ex forms shift it to the centre of the first scaled pixel.
 * scaleGeoCoord builds that shift into a new object, and getGeoCoordForScene goes on from there to
 * a scene's upper left corner. Equality is tolerant for the numbers and exact for the text.
 */
#include "QNIGeoCoord.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "QNIScene.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// A copy of the text in array new; null for null. Throws when memory runs out.
char* copyWKT(const char* wkt) {
    if (wkt == nullptr) return nullptr;
    const size_t n = std::strlen(wkt) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy == nullptr) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    std::memcpy(copy, wkt, n);
    return copy;
}

// Origins are compared absolutely, or relatively for large map coordinates.
bool originEqual(double a, double b) {
    const double d = std::fabs(a - b);
    // For 5000000 and 5000000.0004 the difference 0.0004 fails the first test but passes the
    // second, whose limit is about 0.0005.
    return d <= 1e-6 || d <= std::fabs(a + b) * 5e-11;
}

// Resolutions and rotations are compared relatively; a zero term only equals zero.
bool termEqual(double a, double b) {
    // Also keeps the division below away from a zero divisor.
    if (a == 0 || b == 0) return a == b;
    return std::fabs(a / b - 1) <= 1e-6;
}

}  // namespace

QNIGeoCoord::QNIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : m_x(x), m_y(y), m_xRes(xRes), m_yRes(yRes), m_xRot(xRot), m_yRot(yRot), m_wkt(copyWKT(wkt)) {}

QNIGeoCoord::QNIGeoCoord(const QNIGeoCoord& other)
    : QNIGeoCoord(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot,
                  other.m_wkt) {}

// No text is copied here (a null WKT copies to null), so nothing can throw.
QNIGeoCoord::QNIGeoCoord(QNIGeoCoord&& other) noexcept
    : QNIGeoCoord(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot,
                  nullptr) {
    m_wkt = std::exchange(other.m_wkt, nullptr);
}

// The text is copied before the old one is freed, so running out of memory leaves this object
// unchanged.
QNIGeoCoord& QNIGeoCoord::operator=(const QNIGeoCoord& other) {
    if (this == &other) return *this;
    char* wkt = copyWKT(other.m_wkt);
    delete[] m_wkt;
    m_wkt = wkt;
    set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
    return *this;
}

// The source keeps its six numbers and loses only its text.
QNIGeoCoord& QNIGeoCoord::operator=(QNIGeoCoord&& other) noexcept {
    if (this == &other) return *this;
    delete[] m_wkt;
    m_wkt = std::exchange(other.m_wkt, nullptr);
    set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
    return *this;
}

QNIGeoCoord::~QNIGeoCoord() { delete[] m_wkt; }

void QNIGeoCoord::setWKT(const char* wkt) {
    // The same pointer means nothing to do. Copying before freeing also allows a pointer into the
    // current text.
    if (wkt == m_wkt) return;
    char* copy = copyWKT(wkt);
    delete[] m_wkt;
    m_wkt = copy;
}

void QNIGeoCoord::get(double& x, double& y, double& xRes, double& yRes, double& xRot,
                      double& yRot) const {
    x = m_x;
    y = m_y;
    xRes = m_xRes;
    yRes = m_yRes;
    xRot = m_xRot;
    yRot = m_yRot;
}

void QNIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot) {
    m_x = x;
    m_y = y;
    m_xRes = xRes;
    m_yRes = yRes;
    m_xRot = xRot;
    m_yRot = yRot;
}

// Because of the tolerances, a == b and b == c do not imply a == c.
bool QNIGeoCoord::operator==(const QNIGeoCoord& other) const {
    if (!originEqual(m_x, other.m_x) || !originEqual(m_y, other.m_y)) return false;
    if (!termEqual(m_xRes, other.m_xRes) || !termEqual(m_yRes, other.m_yRes)) return false;
    if (!termEqual(m_xRot, other.m_xRot) || !termEqual(m_yRot, other.m_yRot)) return false;
    // A missing text equals only another missing text, not an empty one.
    if (m_wkt == nullptr || other.m_wkt == nullptr) return m_wkt == other.m_wkt;
    return std::strcmp(m_wkt, other.m_wkt) == 0;
}

// Mirrored axes count as well: the plain case has columns running towards larger x and rows
// towards smaller y.
bool QNIGeoCoord::hasRotation() const {
    return m_xRot != 0 || m_yRot != 0 || m_xRes < 0 || m_yRes > 0;
}

// Column and row are in the image scaled by mag, which must not be zero. With x 1000, xRes 10, no
// rotation and mag 0.5, column 4 is full-size column 8 and gives X = 1080.
QNStatus QNIGeoCoord::pixelToGeo(double col, double row, double mag, double& X, double& Y) const {
    const double inv = 1 / mag;
    X = m_x + (m_xRes * col + m_xRot * row) * inv;
    Y = m_y + (m_yRot * col + m_yRes * row) * inv;
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoCoord::pixelToGeoEx(double col, double row, double mag, double& X, double& Y) const {
    // At mag 0.5 the first scaled pixel covers full-size pixels 0 and 1, whose centre is 0.5. The
    // origin moves from 1000 to 1005 and column 4 gives 1085.
    const double s = (1 / mag - 1) * 0.5;
    const double x0 = m_x + s * m_xRes + s * m_xRot;
    const double y0 = m_y + s * m_yRes + s * m_yRot;
    const double inv = 1 / mag;
    X = x0 + (m_xRes * col + m_xRot * row) * inv;
    Y = y0 + (m_yRot * col + m_yRes * row) * inv;
    return QN_STS_SUCCESS;
}

// Inverts the 2 x 2 matrix of pixelToGeo through its determinant. When that is zero the call fails
// and leaves col and row untouched.
QNStatus QNIGeoCoord::geoToPixel(double X, double Y, double mag, double& col, double& row) const {
    const double d = m_xRes * m_yRes - m_yRot * m_xRot;
    if (d == 0) return QN_STS_FAILURE;
    const double dx = X - m_x;
    const double dy = Y - m_y;
    col = (m_yRes * dx - m_xRot * dy) * (mag / d);
    row = (m_xRes * dy - m_yRot * dx) * (mag / d);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoCoord::geoToPixelEx(double X, double Y, double mag, double& col, double& row) const {
    const double d = m_xRes * m_yRes - m_yRot * m_xRot;
    if (d == 0) return QN_STS_FAILURE;
    // The same origin shift as in pixelToGeoEx, so the two undo each other at equal mag.
    const double s = (1 / mag - 1) * 0.5;
    const double dx = X - (m_x + s * m_xRes + s * m_xRot);
    const double dy = Y - (m_y + s * m_yRes + s * m_yRot);
    col = (m_yRes * dx - m_xRot * dy) * (mag / d);
    row = (m_xRes * dy - m_yRot * dx) * (mag / d);
    return QN_STS_SUCCESS;
}

QNIGeoCoord QNIGeoCoord::scaleGeoCoord(double xMag, double yMag) const {
    // The origin moves to the centre of the reduced image's first pixel.
    const double sx = (1 / xMag - 1) * 0.5;
    const double sy = (1 / yMag - 1) * 0.5;
    // xRot multiplies rows and yRot columns, so each scales with the other direction.
    return QNIGeoCoord(m_x + m_xRes * sx + m_xRot * sy, m_y + m_yRot * sx + m_yRes * sy,
                       m_xRes / xMag, m_yRes / yMag, m_xRot / yMag, m_yRot / xMag, m_wkt);
}

// The scene's corner is counted in scaled pixels, so it is applied after the resolutions have been
// divided by the magnification. With x 1000, xRes 10, mag 0.5 and corner column 100, the origin
// becomes 1005 + 20 * 100 = 3005.
QNIGeoCoord QNIGeoCoord::getGeoCoordForScene(const QNIScene& scene) const {
    const double m = scene.getMag();
    QNIGeoCoord g = scaleGeoCoord(m, m);
    const double c = scene.getUpperLeftCol();
    const double r = scene.getUpperLeftRow();
    g.m_x = g.m_x + g.m_xRot * r + g.m_xRes * c;
    g.m_y = g.m_y + g.m_yRes * r + g.m_yRot * c;
    return g;
}

}  // namespace Quenlo
