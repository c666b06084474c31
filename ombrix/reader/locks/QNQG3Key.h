#pragma once

#include <cstdint>
#include <string>

#include "EncryptSupportSizeAwareBuffer.h"
#include "Encryption.h"
#include "KeyProvider.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

// One content key of a lock. Read from a file it holds the digest that recognises the user's
// key and recovers the content key on first use by asking the key provider registered for its
// provider type; made for locking it takes its content key from the user's key. The cipher is the
// lock's, shared by all its keys. Key bytes are wiped when replaced and when the key goes.
class QNQG3Key {
public:
    static constexpr unsigned DIGEST_LENGTH = Encryption::DIGEST_LENGTH;
    // The bytes of a key record of major version 0.
    static constexpr unsigned RECORD_LENGTH = 26;

    QNQG3Key() = default;
    ~QNQG3Key();
    QNQG3Key(const QNQG3Key&) = delete;
    QNQG3Key& operator=(const QNQG3Key&) = delete;

    // Keeps the cipher. Direction 1 replaces the content key by 72 random bytes (0 to 254);
    // direction 2 changes nothing. False for other directions, or when no random bytes or no
    // memory can be had.
    bool init(KeyProvider::LOCK_DIR direction, Encryption* cipher);

    void setUserKeyProviderType(KeyProvider::LOCK_TYPE type) {
        m_userType = static_cast<uint8_t>(type);
    }
    KeyProvider::LOCK_TYPE getUserKeyProviderType() const {
        return static_cast<KeyProvider::LOCK_TYPE>(m_userType);
    }
    // No stored digest is waiting for the user's key.
    bool haveContentKey() const { return !m_haveStoredDigest; }
    bool hasUserKeyDigest() const { return m_haveUserDigest; }
    uint16_t getContentKeyLength() const { return static_cast<uint16_t>(m_contentKey.getSize()); }

    // Asks the provider of the key's provider type, up to three times, for the user's key.
    // Locking: at least 20 bytes are needed; their digest is kept and they become the content
    // key. Unlocking: the key's digest must equal the stored one (a wrong key is reported to the
    // provider and ends the asking); it gives the content key. False when no key came; an empty
    // key stops all further asking. Exceptions of the provider pass, leaving the key unchanged.
    bool tryToGetContentKey(const char* keyName);

    // The cipher takes the content key, then works on the bytes in place. A missing content key
    // throws SecurityException with 4009.
    void encryptContent(void* bytes, unsigned length);  // in the locking library
    void decryptContent(void* bytes, unsigned length);

    // The 26-byte record; false for a key without a user key digest (never locked with a key)
    // or of provider type 5 (none), or on a short write. In the locking library.
    bool saveTo(QNIOStreamWriter<true>& writer) const;
    // newFormat: the 26-byte record (length, 2 reserved, provider type, digest, 1 reserved);
    // otherwise length, provider type, that many enciphered content key bytes and, unless the
    // type is 5, the digest. A length of 0 or above 72 is refused, as is a short read.
    bool loadFrom(QNIOStreamReader<true>& reader, bool newFormat);

private:
    bool unlockWith(KeyProvider& provider, const EncryptSupportSizeAwareBuffer<unsigned char>& key);
    void lockWith(const EncryptSupportSizeAwareBuffer<unsigned char>& key);

    EncryptSupportSizeAwareBuffer<unsigned char> m_contentKey;
    EncryptSupportSizeAwareBuffer<unsigned char> m_userKey;
    uint8_t m_storedDigest[DIGEST_LENGTH] = {};
    bool m_haveStoredDigest = false;
    uint8_t m_userType = KeyProvider::TYPE_NONE;
    Encryption* m_cipher = nullptr;
    KeyProvider::LOCK_DIR m_direction = KeyProvider::DIR_UNLOCK;
    bool m_newFormat = true;
    uint8_t m_userDigest[DIGEST_LENGTH] = {};
    bool m_haveUserDigest = false;
    bool m_mayAsk = true;
};

}  // namespace Quenlo
