#pragma once

#include <memory>

#include "QNIGeomRect.h"
#include "QNLockScale.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3SubblockRectLocator;

// One key per scale, as the scale lock, but only for the planes of subblocks that support a
// scene rectangle; the key id travels with each plane. Its own data: the scale lock's two bytes
// and the rectangle. Locking needs the subblock locator, which is built from the image info and
// not stored.
class QNLockScene : public QNLockScale {
public:
    using Rect = QNIGeomRect<int, true>;

    // Last locked scale 0, no levels, the empty rectangle (0, 1, -1, 0), no locator.
    QNLockScene();
    // For locking: builds the locator; when that fails the lock cannot lock (canLock false).
    QNLockScene(unsigned char lastScale, unsigned char numLevels, const Rect& rect,
                const QG3ImageInfo& info);
    ~QNLockScene() override;

    uint32_t getKeyID(const QG3PlaneDesc& desc) const override;
    QG3LockType getType() const override { return QG3_LOCK_SCENE; }
    bool storeKeyIDWithPlane() const override { return true; }
    bool v_saveTo(QNIOStreamWriter<true>& writer) const override;
    bool v_loadFrom(QNIOStreamReader<true>& reader) override;
    bool canLock() const override { return m_locator != nullptr; }

    // Rebuilds the locator for the stored rectangle over the image's levels; false when the
    // rectangle does not fit the image or memory runs out.
    bool createPlaneLocator(const QG3ImageInfo& info);
    const Rect& getRect() const { return m_rect; }

private:
    Rect m_rect{0, 1, -1, 0};
    std::unique_ptr<QG3SubblockRectLocator> m_locator;
};

}  // namespace Quenlo
