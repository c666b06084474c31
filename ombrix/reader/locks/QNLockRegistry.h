#pragma once

#include "QG3LockType.h"
#include "QNLock.h"

namespace Quenlo {

// Makes the lock of a kind read from a security packet.
class QNLockRegistry {
public:
    QNLockRegistry() = delete;

    // A new default-constructed lock of kind 1, 2 or 3, owned by the caller; null for any other
    // kind or when memory runs out.
    static QNLock* create(QG3LockType type);
};

}  // namespace Quenlo
