/*
 * Forwards mask queries to another source after moving the scene into that source's frame. The
 * inner source is reference-counted: init() takes the reference and the destructor drops it. Until
 * init() supplies one, the scene queries return a null-pointer status.
 */
#include "QNIShiftedMask.h"

#include <new>

namespace Quenlo {

QNIShiftedMask* QNIShiftedMask::create() { return new (std::nothrow) QNIShiftedMask(); }

QNIShiftedMask::~QNIShiftedMask() {
    if (m_inner != nullptr) m_inner->release();
}

// Retains the new source before releasing the old, so passing the current one again cannot destroy
// it in between.
QNStatus QNIShiftedMask::init(QNIMaskSource* inner, double dx, double dy, double scale) {
    if (inner != nullptr) inner->retain();
    if (m_inner != nullptr) m_inner->release();
    m_inner = inner;
    m_dx = dx;
    m_dy = dy;
    m_scale = scale;
    return QN_STS_SUCCESS;
}

// With dx 10 and scale 2, a scene at x 100 and magnification 0.5 becomes x 100 + 10·0.5·2 = 110 at
// magnification 1.
QNIScene QNIShiftedMask::shifted(const QNIScene& scene) const {
    const double m = scene.getMag();
    return QNIScene(scene.getX() + m_dx * m * m_scale, scene.getY() + m_dy * m * m_scale,
                    scene.getWidth(), scene.getHeight(), m * m_scale);
}

QNStatus QNIShiftedMask::getMask(const QNIScene& scene, QNIMask& mask) {
    if (m_inner == nullptr) return QN_STS_NULL_POINTER;
    return m_inner->getMask(shifted(scene), mask);
}

QNStatus QNIShiftedMask::getArea(const QNIScene& scene, double& area) {
    if (m_inner == nullptr) return QN_STS_NULL_POINTER;
    return m_inner->getArea(shifted(scene), area);
}

QNStatus QNIShiftedMask::getBBoxScene(const QNIScene& scene, QNIScene& bboxScene) const {
    if (m_inner == nullptr) return QN_STS_NULL_POINTER;
    QNIScene box;
    QNStatus sts = m_inner->getBBoxScene(shifted(scene), box);
    if (sts != QN_STS_SUCCESS) return sts;
    // The box is in the inner source's frame at m·scale; bring it back to the caller's frame.
    const double m = scene.getMag();
    const double innerMag = box.getMag();
    // Undoes the scale, 1 · 1/2 = 0.5 in the example of shifted(); a zero scale has no inverse, so
    // the magnification then stays as it is.
    const double back = (m_scale != 0.0) ? 1.0 / m_scale : 1.0;
    bboxScene = QNIScene(box.getX() - m_dx * m * m_scale, box.getY() - m_dy * m * m_scale,
                         box.getWidth(), box.getHeight(), innerMag * back);
    return QN_STS_SUCCESS;
}

const char* QNIShiftedMask::getName() const {
    return m_inner != nullptr ? m_inner->getName() : nullptr;
}

int32_t QNIShiftedMask::getLayer() const { return m_inner != nullptr ? m_inner->getLayer() : 0; }

}  // namespace Quenlo
