/*
 * Turns a lock kind into a default-constructed object of the matching class, allocated with
 * nothrow new, so callers need one null check for either failure.
 */
#include "QNLockRegistry.h"

#include <new>

#include "QNLockImage.h"
#include "QNLockScale.h"
#include "QNLockScene.h"

namespace Quenlo {

QNLock* QNLockRegistry::create(QG3LockType type) {
    switch (type) {
        case QG3_LOCK_IMAGE:
            return new (std::nothrow) QNLockImage;
        case QG3_LOCK_SCALE:
            return new (std::nothrow) QNLockScale;
        case QG3_LOCK_SCENE:
            return new (std::nothrow) QNLockScene;
        default:
            return nullptr;
    }
}

}  // namespace Quenlo
