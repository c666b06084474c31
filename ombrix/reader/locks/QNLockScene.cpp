/*
 * Gives a plane a key only when both the base class's scale test and the locator's rectangle test
 * pass. The rectangle is saved and loaded but the locator is not, so a default-constructed lock
 * filled by v_loadFrom answers NOT_LOCKED for every plane until createPlaneLocator has succeeded.
 */
#include "QNLockScene.h"

#include <new>

#include "QG3ImageInfo.h"
#include "QG3SubblockRectLocator.h"

namespace Quenlo {

QNLockScene::QNLockScene() = default;

QNLockScene::QNLockScene(unsigned char lastScale, unsigned char numLevels, const Rect& rect,
                         const QG3ImageInfo& info)
    : QNLockScale(lastScale, numLevels), m_rect(rect) {
    createPlaneLocator(info);
}

QNLockScene::~QNLockScene() = default;

uint32_t QNLockScene::getKeyID(const QG3PlaneDesc& desc) const {
    const uint32_t key = scaleKey(desc.m_subband);
    if (key == NOT_LOCKED || !m_locator) return NOT_LOCKED;
    return m_locator->subblockSupportsScene(desc.m_subband, desc.m_subblock) ? key : NOT_LOCKED;
}

bool QNLockScene::v_saveTo(QNIOStreamWriter<true>& writer) const {
    return QNLockScale::v_saveTo(writer) && writer.write(int32_t(m_rect.x0)) == QN_STS_SUCCESS &&
           writer.write(int32_t(m_rect.y0)) == QN_STS_SUCCESS &&
           writer.write(int32_t(m_rect.x1)) == QN_STS_SUCCESS &&
           writer.write(int32_t(m_rect.y1)) == QN_STS_SUCCESS;
}

bool QNLockScene::v_loadFrom(QNIOStreamReader<true>& reader) {
    Rect rect;
    if (!QNLockScale::v_loadFrom(reader) || reader.read(rect.x0) != QN_STS_SUCCESS ||
        reader.read(rect.y0) != QN_STS_SUCCESS || reader.read(rect.x1) != QN_STS_SUCCESS ||
        reader.read(rect.y1) != QN_STS_SUCCESS) {
        return false;
    }
    // An existing locator is left as it was; createPlaneLocator must run before getKeyID answers
    // for this rectangle.
    m_rect = rect;
    return true;
}

bool QNLockScene::createPlaneLocator(const QG3ImageInfo& info) {
    // Dropped first, so that a failure below leaves canLock false.
    m_locator.reset();
    std::unique_ptr<QG3SubblockRectLocator> locator(new (std::nothrow)
                                                        QG3SubblockRectLocator(info));
    if (!locator) return false;
    // With 6 levels and support scale 2 the end level is 4; a support scale above the level count
    // gives a negative value and is refused.
    const int endLevel = int(info.getNumLevels()) - int(info.getSupportScale());
    if (endLevel < 0 || endLevel > 255) return false;
    if (locator->setScene(m_rect, 0, static_cast<uint8_t>(endLevel)) != QN_STS_SUCCESS)
        return false;
    m_locator = std::move(locator);
    return true;
}

}  // namespace Quenlo
