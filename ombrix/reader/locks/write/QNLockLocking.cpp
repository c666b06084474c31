// The locking side of QNLock: enciphering planes and saving the lock.
#include <mutex>

#include "QG3Status.h"
#include "QNLock.h"
#include "QNUtilGuard.h"

namespace Quenlo {

// Writes the lock's own data first, then the key records in index order; the first failure stops
// it, and bytes already written stay in the stream.
bool QNLock::saveTo(QNIOStreamWriter<true>& writer) {
    try {
        if (!v_saveTo(writer)) return false;
        const unsigned count = getNumKeys();
        for (unsigned i = 0; i < count; ++i) {
            if (!getKey(i).saveTo(writer)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

QNStatus QNLock::MyLock(QNLock* lock, const QG3PlaneDesc& desc, QG3PlaneData& plane) {
    if (!lock) return QN_STS_QG3_SECURITY;
    if (!lock->canLock()) return QN_STS_QG3_BAD_CONTEXT;
    // Held for the whole plane: the keys share one cipher, so setting its key and enciphering must
    // not interleave with another thread.
    std::lock_guard<std::mutex> hold(lock->m_mutex);
    return qnUtilGuarded(
        [&]() -> QNStatus {
            const uint32_t index = lock->getKeyID(desc);
            // Stored before the NOT_LOCKED test, so planes left open carry an id too.
            if (lock->storeKeyIDWithPlane()) plane.m_keyId = lock->compressKeyId(index);
            if (index == NOT_LOCKED) return QN_STS_SUCCESS;
            if (index >= lock->getNumKeys()) return QN_STS_QG3_SECURITY;
            if (plane.m_bytes && plane.m_length) {
                lock->getKey(index).encryptContent(plane.m_bytes, plane.m_length);
            }
            return QN_STS_SUCCESS;
        },
        QN_STS_QG3_SECURITY);
}

}  // namespace Quenlo
