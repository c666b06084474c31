// The locking side of QG3SecurityPacket: attaching a new lock and writing the body from it.
#include "QG3SecurityPacket.h"
#include "QG3Status.h"

namespace Quenlo {

namespace {

QNStatus writeFromLock(const QG3SecurityPacket& packet, QNIOStreamWriter<true>& writer) {
    QNLock& lock = *packet.getLock();
    // A lock without a key provider has no digest that could recognise a key later.
    if (lock.getKeyProviderType() == KeyProvider::TYPE_NONE) return QN_STS_QG3_SECURITY;
    if (writer.write(static_cast<uint8_t>(packet.getCipher())) != QN_STS_SUCCESS ||
        writer.write(static_cast<uint8_t>(packet.getSha())) != QN_STS_SUCCESS ||
        writer.write(static_cast<uint8_t>(lock.getType())) != QN_STS_SUCCESS ||
        !lock.saveTo(writer)) {
        return QN_STS_QG3_WRITE;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

bool QG3SecurityPacket::setLock(QNLock* lock, bool owned) {
    if (!lock || !lock->init(KeyProvider::DIR_LOCK)) return false;
    if (lock != m_lock) {
        dropLock();
    } else if (!owned) {
        m_ownedLock.release();  // the caller's again
    }
    // A new lock is written from itself, not from a body read earlier.
    setRawDataStream(nullptr);
    m_lock = lock;
    if (owned && !m_ownedLock) m_ownedLock.reset(lock);
    m_lockWriter = &writeFromLock;
    return true;
}

}  // namespace Quenlo
