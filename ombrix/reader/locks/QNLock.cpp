/*
 * Holds one cipher and an array of keys for a lock whose concrete kind decides, through virtual
 * methods, how many keys there are and which plane uses which. init prepares the keys, loadFrom
 * replaces them with records from a stream, and MyUnlock finds a plane's key and deciphers its
 * bytes in place. Because loadFrom makes fresh keys, init for unlocking has to follow it. Only
 * MyUnlock takes the mutex here, so the other two must not run beside it.
 */
#include "QNLock.h"

#include <new>

#include "QG3Status.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

QNLock::~QNLock() = default;

std::string QNLock::getKeyName(unsigned key) const {
    return "the portion locked with key " + std::to_string(key);
}

bool QNLock::init(KeyProvider::LOCK_DIR direction) {
    try {
        // The keys receive its bare address, so a later init keeps this cipher instead of
        // replacing it.
        if (!m_cipher) m_cipher.reset(new (std::nothrow) Encryption);
        if (!m_cipher) return false;
        if (direction != KeyProvider::DIR_LOCK && direction != KeyProvider::DIR_UNLOCK) {
            return false;
        }
        return initKeys(direction);
    } catch (...) {
        return false;
    }
}

bool QNLock::initKeys(KeyProvider::LOCK_DIR direction) {
    const unsigned count = getNumKeys();
    for (unsigned i = 0; i < count; ++i) {
        QNQG3Key& key = getKey(i);
        if (!key.init(direction, m_cipher.get())) return false;
        if (direction == KeyProvider::DIR_LOCK && m_providerType != KeyProvider::TYPE_NONE) {
            key.setUserKeyProviderType(m_providerType);
            if (!key.tryToGetContentKey(getKeyName(i).c_str())) return false;
        }
    }
    return true;
}

QNQG3Key& QNLock::getKey(unsigned index) {
    if (!m_keys) {
        const unsigned count = getNumKeys();
        m_keys.reset(new (std::nothrow) QNQG3Key[count ? count : 1]);
        if (!m_keys) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        m_numKeys = count;
    }
    if (index >= m_numKeys) throw QNUtilException(QN_STS_QG3_SECURITY);
    return m_keys[index];
}

unsigned char QNLock::getNumKeyIdBytes() const {
    const unsigned n = getNumKeys();
    if (n == 0) return 0;
    if (n < 255) return 1;
    if (n < 65535) return 2;
    return 4;
}

// With 3 keys a stored 255 means not locked; with 300 keys the mark is 65535 and 255 is an
// ordinary key. A four-byte mark already equals NOT_LOCKED and passes through unchanged.
unsigned QNLock::decompressKeyId(unsigned stored) const {
    const unsigned n = getNumKeys();
    if (n == 0) return NOT_LOCKED;
    if (n < 255) return stored == 255 ? NOT_LOCKED : stored;
    if (n < 65535) return stored == 65535 ? NOT_LOCKED : stored;
    return stored;
}

bool QNLock::loadFrom(QNIOStreamReader<true>& reader, bool newFormat) {
    if (!v_loadFrom(reader)) return false;
    // Asked only now, since the kind's own data may determine the count. A record that fails below
    // leaves the new array in place, partly loaded.
    const unsigned count = getNumKeys();
    std::unique_ptr<QNQG3Key[]> keys(new (std::nothrow) QNQG3Key[count ? count : 1]);
    if (!keys) return false;
    m_keys = std::move(keys);
    m_numKeys = count;
    for (unsigned i = 0; i < count; ++i) {
        if (!m_keys[i].loadFrom(reader, newFormat)) return false;
    }
    return true;
}

uint32_t QNLock::keyOfPlane(const QG3PlaneDesc& desc, const QG3PlaneData& plane) const {
    return storeKeyIDWithPlane() ? decompressKeyId(plane.m_keyId) : getKeyID(desc);
}

QNStatus QNLock::MyUnlock(QNLock* lock, const QG3PlaneDesc& desc, QG3PlaneData& plane) {
    if (!lock) return QN_STS_QG3_SECURITY;
    std::lock_guard<std::mutex> hold(lock->m_mutex);
    return qnUtilGuarded(
        [&]() -> QNStatus {
            const uint32_t index = lock->keyOfPlane(desc, plane);
            if (index == NOT_LOCKED) return QN_STS_SUCCESS;
            // A stored id may exceed the keys, such as 7 with 3 keys, and is refused before getKey
            // would throw.
            if (index >= lock->getNumKeys()) return QN_STS_QG3_SECURITY;
            QNQG3Key& key = lock->getKey(index);
            if (!key.haveContentKey() && !key.tryToGetContentKey(lock->getKeyName(index).c_str())) {
                return QN_STS_QG3_SECURITY;
            }
            if (plane.m_bytes && plane.m_length) key.decryptContent(plane.m_bytes, plane.m_length);
            return QN_STS_SUCCESS;
        },
        QN_STS_QG3_SECURITY);
}

}  // namespace Quenlo
