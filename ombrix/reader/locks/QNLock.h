#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Encryption.h"
#include "KeyProvider.h"
#include "QG3LockType.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNQG3Key.h"

namespace Quenlo {

// The lock of a QG3/QG4 image: decides which content key protects each plane and holds the keys,
// which share one cipher. Read from a security packet, it is shared by every plane store client
// of the image; key recovery and deciphering are serialised by the lock's own mutex, so decodes
// on several threads may use it at once.
class QNLock {
public:
    // The key index of a plane that is not locked.
    static constexpr uint32_t NOT_LOCKED = 0xFFFFFFFFu;

    QNLock() = default;
    virtual ~QNLock();
    QNLock(const QNLock&) = delete;
    QNLock& operator=(const QNLock&) = delete;

    virtual uint32_t getKeyID(const QG3PlaneDesc& desc) const = 0;
    virtual QG3LockType getType() const = 0;
    virtual unsigned getNumKeys() const = 0;
    // Shown to the user when asking for the key: "the portion locked with key <index>".
    virtual std::string getKeyName(unsigned key) const;
    // Whether the key index is written with each plane.
    virtual bool storeKeyIDWithPlane() const { return false; }
    // The kind's own data.
    virtual bool v_saveTo(QNIOStreamWriter<true>& writer) const = 0;
    virtual bool v_loadFrom(QNIOStreamReader<true>& reader) = 0;
    // Whether getKeyID can place every plane (a scene lock needs its locator).
    virtual bool canLock() const { return true; }

    // Creates the cipher when there is none, then prepares the keys: direction 1 gives each key
    // random content bytes and, unless the provider type is 5, asks the provider for its
    // password; direction 2 hands the keys the cipher. False on any failure, including an
    // exception of the provider (none leaves this call).
    bool init(KeyProvider::LOCK_DIR direction);
    // The key array is made on first use with getNumKeys() entries (no memory: QNUtilException
    // with 8). The index must be below getNumKeys().
    QNQG3Key& getKey(unsigned index);

    // Width of the key ids stored with planes: 0 without keys, 1 below 255 keys, 2 below 65535,
    // else 4. The all-ones value of that width marks a plane that is not locked.
    unsigned char getNumKeyIdBytes() const;
    unsigned compressKeyId(unsigned key) const { return key; }
    unsigned decompressKeyId(unsigned stored) const;

    void setKeyProviderType(KeyProvider::LOCK_TYPE type) { m_providerType = type; }
    KeyProvider::LOCK_TYPE getKeyProviderType() const { return m_providerType; }

    // The kind's data, then each key's record; false at the first failure. In the locking
    // library.
    bool saveTo(QNIOStreamWriter<true>& writer);
    // The kind's data, then getNumKeys() fresh keys each loading its record.
    bool loadFrom(QNIOStreamReader<true>& reader, bool newFormat);

    // Enciphers the plane in place with its key and, for a lock that stores key ids, sets the
    // plane's key id. 2011 without a lock, 2010 for a lock that cannot place planes, a status
    // from the cipher otherwise. In the locking library.
    static QNStatus MyLock(QNLock* lock, const QG3PlaneDesc& desc, QG3PlaneData& plane);
    // Deciphers the plane in place, recovering its content key on first use. 0 also for a plane
    // that is not locked. 2011 without a lock, for a key id beyond the keys or when no content
    // key can be had; an exception on the way becomes its status (a refusing password delegate's
    // code, 4009, 8; 8 for bad_alloc, else 2011) and leaves the key as it was.
    static QNStatus MyUnlock(QNLock* lock, const QG3PlaneDesc& desc, QG3PlaneData& plane);

private:
    // The key of the plane: from its stored id or from its descriptor.
    uint32_t keyOfPlane(const QG3PlaneDesc& desc, const QG3PlaneData& plane) const;
    bool initKeys(KeyProvider::LOCK_DIR direction);

    std::unique_ptr<QNQG3Key[]> m_keys;
    unsigned m_numKeys = 0;  // entries of m_keys
    KeyProvider::LOCK_TYPE m_providerType = KeyProvider::TYPE_NONE;
    std::unique_ptr<Encryption> m_cipher;
    std::mutex m_mutex;
};

}  // namespace Quenlo
