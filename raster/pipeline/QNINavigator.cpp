/*
 * Keeps one scene, a rectangle in pixels of the image at the scene's own magnification, and
 * replaces it as a whole on each change. The setters by corner, centre or map coordinates store
 * their result unchecked. Moves and zooms build a new scene and pass it to setScene, which stores
 * it first and only then lets applyStyle check or clip it, so a refused scene stays current.
 * Checking and clipping both measure against the image's size at the scene's magnification.
 */
#include "QNINavigator.h"

#include <algorithm>
#include <cmath>

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIImage.h"

namespace Quenlo {

namespace {

// The status of a style value outside the three known ones.
constexpr QNStatus UnknownStyle = 2;

}  // namespace

QNINavigator::QNINavigator(const QNIImage& image)
    : m_scene(0, 0, image.getWidth(), image.getHeight(), 1.0), m_image(&image) {}

// The scene is taken as given, neither checked nor clipped, so isSceneValid may be false from the
// start.
QNINavigator::QNINavigator(const QNIImage& image, const QNIScene& scene)
    : m_scene(scene), m_image(&image) {}

bool QNINavigator::isSceneValid() const {
    const double mag = m_scene.getMag();
    // The comparisons are written positively and then negated so that a NaN coordinate or
    // magnification fails the test.
    if (!(m_scene.getX() >= 0 && mag >= 0 && m_scene.getY() >= 0)) return false;
    uint32_t width = 0;
    uint32_t height = 0;
    if (m_image->getDimsAtMag(mag, width, height) != QN_STS_SUCCESS) return false;
    // The far edge is exclusive and may touch the image's: at an image width of 100, x 40 with
    // width 60 passes and width 61 fails.
    if (!(m_scene.getX() + m_scene.getWidth() <= width)) return false;
    if (!(m_scene.getY() + m_scene.getHeight() <= height)) return false;
    return mag <= m_image->getMaxMagnification() && mag >= m_image->getMinMagnification();
}

QNStatus QNINavigator::setScene(const QNIScene& scene, Style style) {
    m_scene = scene;
    return applyStyle(style);
}

QNStatus QNINavigator::applyStyle(Style style) {
    switch (style) {
        case AsSet:
            return QN_STS_SUCCESS;
        case Strict:
            return isSceneValid() ? QN_STS_SUCCESS : QN_STS_INVALID_SCENE;
        case Clip:
            // When clipping fails, the scene stored by setScene remains current in its unclipped
            // form.
            return clipToImage() ? QN_STS_SUCCESS : QN_STS_INVALID_SCENE;
        default:
            return UnknownStyle;
    }
}

QNStatus QNINavigator::setSceneToFull() {
    m_scene = QNIScene(0, 0, m_image->getWidth(), m_image->getHeight(), 1.0);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneToIcon() {
    const double mag = m_image->getMinMagnification();
    uint32_t width = 0;
    uint32_t height = 0;
    const QNStatus status = m_image->getDimsAtMag(mag, width, height);
    // Returning before the assignment keeps the previous scene when the size cannot be had.
    if (status != QN_STS_SUCCESS) return status;
    m_scene = QNIScene(0, 0, width, height, mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsULWH(double x, double y, double width, double height, double mag) {
    m_scene = QNIScene(x, y, width, height, mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsULLR(double ulx, double uly, double lrx, double lry, double mag) {
    // Both corners count as part of the scene, hence the added 1: columns 10 to 19 give a width of
    // 10.
    m_scene = QNIScene(ulx, uly, lrx - ulx + 1, lry - uly + 1, mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsCWH(double cx, double cy, double width, double height,
                                     double mag) {
    // The centre becomes an upper-left corner: cx 50 with width 20 starts at x 40 and ends at 60.
    m_scene = QNIScene(cx - width * 0.5, cy - height * 0.5, width, height, mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsGeoULWH(double gx, double gy, double gw, double gh, double mag) {
    const QNIGeoCoord& geo = m_image->getGeoCoord();
    double col = 0;
    double row = 0;
    const QNStatus status = geo.geoToPixel(gx, gy, mag, col, row);
    if (status != QN_STS_SUCCESS) return status;
    // Map size over resolution gives pixels at magnification 1, which mag then scales: 100 map
    // units at 0.5 units a pixel and mag 0.5 give 200 * 0.5 = 100 pixels. A resolution can be
    // negative, as in a north-up image, so the sign is dropped.
    m_scene = QNIScene(col, row, std::fabs(mag * gw / geo.getXRes()),
                       std::fabs(mag * gh / geo.getYRes()), mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsGeoULLR(double gx1, double gy1, double gx2, double gy2,
                                         double mag) {
    const QNIGeoCoord& geo = m_image->getGeoCoord();
    double c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    QNStatus status = geo.geoToPixel(gx1, gy1, mag, c1, r1);
    // Both corners must convert before the scene is touched; the first failure is the status
    // returned.
    if (status == QN_STS_SUCCESS) status = geo.geoToPixel(gx2, gy2, mag, c2, r2);
    if (status != QN_STS_SUCCESS) return status;
    m_scene = QNIScene(c1, r1, c2 - c1 + 1, r2 - r1 + 1, mag);
    return QN_STS_SUCCESS;
}

QNStatus QNINavigator::setSceneAsGeoCWH(double gcx, double gcy, double gw, double gh, double mag) {
    // Map y grows upwards: the upper-left point lies half the height above the centre.
    return setSceneAsGeoULWH(gcx - gw * 0.5, gcy + gh * 0.5, gw, gh, mag);
}

QNStatus QNINavigator::moveBy(double dx, double dy, Style style) {
    return setScene(QNIScene(m_scene.getX() + dx, m_scene.getY() + dy, m_scene.getWidth(),
                             m_scene.getHeight(), m_scene.getMag()),
                    style);
}

QNStatus QNINavigator::moveTo(double x, double y, Style style) {
    return setScene(QNIScene(x, y, m_scene.getWidth(), m_scene.getHeight(), m_scene.getMag()),
                    style);
}

QNStatus QNINavigator::zoomBy(double factor, Style style) {
    return zoomTo(m_scene.getMag() * factor, style);
}

// Position and size keep their pixel numbers and only the magnification changes, so the scene
// covers another part of the image: x 100 at magnification 1 becomes x 100 at magnification 2,
// which is column 50 at full size.
QNStatus QNINavigator::zoomTo(double mag, Style style) {
    return setScene(
        QNIScene(m_scene.getX(), m_scene.getY(), m_scene.getWidth(), m_scene.getHeight(), mag),
        style);
}

bool QNINavigator::clipToImage() {
    uint32_t width = 0;
    uint32_t height = 0;
    if (m_image->getDimsAtMag(m_scene.getMag(), width, height) != QN_STS_SUCCESS) return false;
    // The bounds take the scene's own magnification, so both rectangles are in the same pixel
    // scale.
    return clipToScene(QNIScene(0, 0, width, height, m_scene.getMag()));
}

// Intersects the two rectangles by their edges. Magnifications are not compared: bounds must
// already be in the scene's pixel scale, and the result keeps the scene's magnification.
bool QNINavigator::clipToScene(const QNIScene& bounds) {
    const double x0 = std::max(m_scene.getX(), bounds.getX());
    const double x1 =
        std::min(m_scene.getX() + m_scene.getWidth(), bounds.getX() + bounds.getWidth());
    if (x1 < x0) return false;
    const double y0 = std::max(m_scene.getY(), bounds.getY());
    const double y1 =
        std::min(m_scene.getY() + m_scene.getHeight(), bounds.getY() + bounds.getHeight());
    if (y1 < y0) return false;
    // Rectangles that merely touch get past the tests above: a scene from x 100 against bounds
    // ending at 100 has x0 equal to x1. The tolerance also refuses slivers left by floating-point
    // error.
    if (x1 - x0 <= 1e-8 || y1 - y0 <= 1e-8) return false;
    m_scene = QNIScene(x0, y0, x1 - x0, y1 - y0, m_scene.getMag());
    return true;
}

void QNINavigator::roundScene() {
    m_scene = QNIScene(QNIScene::round(m_scene.getX()), QNIScene::round(m_scene.getY()),
                       QNIScene::round(m_scene.getWidth()), QNIScene::round(m_scene.getHeight()),
                       m_scene.getMag());
}

// Starts at 256 or the image's maximum, whichever is lower, and halves until the size fits. A 1000
// by 800 image with maximum 1 and limits of 300 by 300 is tried at 1, 0.5 and 0.25, where 250 by
// 200 fits. The next step is tested against the minimum before it is taken, and out is written
// only on success.
QNStatus QNINavigator::bestFit(double maxWidth, double maxHeight, QNIScene& out) const {
    double mag = std::min(256.0, m_image->getMaxMagnification());
    const double lowest = m_image->getMinMagnification();
    for (;;) {
        uint32_t width = 0;
        uint32_t height = 0;
        const QNStatus status = m_image->getDimsAtMag(mag, width, height);
        if (status != QN_STS_SUCCESS) return status;
        if (width <= maxWidth && height < maxHeight) {
            out = QNIScene(0, 0, width, height, mag);
            return QN_STS_SUCCESS;
        }
        // Halving ends at zero too, so an image without a lower limit cannot loop for ever.
        if (lowest > mag * 0.5 || !(mag * 0.5 > 0)) return QN_STS_FAILURE;
        mag *= 0.5;
    }
}

// Worked out from the image's georeference at each call and returned by value, so later moves do
// not alter an earlier result.
QNIGeoCoord QNINavigator::getGeoCoord() const {
    return m_image->getGeoCoord().getGeoCoordForScene(m_scene);
}

}  // namespace Quenlo
