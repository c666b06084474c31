/*
 * Obtains the content key of a lock and deciphers plane bytes with it. For reading, loadFrom takes
 * the key record and init supplies the cipher; tryToGetContentKey then fetches the user's key and
 * passes it to unlockWith, after which decryptContent can work. For locking, init sets a random
 * content key, which lockWith replaces once a user key arrives. m_haveStoredDigest marks a key
 * still waiting to be unlocked.
 */
#include "QNQG3Key.h"

#include "KeyProviderRegistry.h"
#include "QG3Status.h"
#include "QNSecureRandom.h"
#include "QNSecureWipe.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

constexpr int kAttempts = 3;
constexpr size_t kLongestKey = 65535;  // key lengths travel in 16 bits

// Compares every byte, so the time taken says nothing about where a wrong key differs.
bool sameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (unsigned i = 0; i < QNQG3Key::DIGEST_LENGTH; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

}  // namespace

QNQG3Key::~QNQG3Key() { QNSecureWipe::wipe(m_userDigest, sizeof m_userDigest); }

bool QNQG3Key::init(KeyProvider::LOCK_DIR direction, Encryption* cipher) {
    m_cipher = cipher;
    if (direction == KeyProvider::DIR_LOCK) {
        EncryptSupportSizeAwareBuffer<unsigned char> random;
        unsigned char* bytes = random.allocate(Encryption::MAX_KEY_LENGTH);
        if (!bytes || QNSecureRandom::fillKeyBytes(bytes, random.getSize()) != QN_STS_SUCCESS) {
            return false;
        }
        m_contentKey = random;
        m_haveStoredDigest = false;
    } else if (direction != KeyProvider::DIR_UNLOCK) {
        return false;
    }
    m_direction = direction;
    return true;
}

bool QNQG3Key::tryToGetContentKey(const char* keyName) {
    if (!m_mayAsk) return false;
    const KeyProviderRegistry::Provider provider =
        KeyProviderRegistry::get(getUserKeyProviderType());
    // Does not clear m_mayAsk, so a provider registered later can still be asked.
    if (!provider) return false;
    const std::string name = keyName ? keyName : "";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const EncryptSupportSizeAwareBuffer<unsigned char> key =
            provider->getBinaryKey(name, m_direction);
        if (key.getSize() == 0) {
            m_mayAsk = false;
            return false;
        }
        // A key the cipher refuses uses up one of the three attempts and the provider is asked
        // again, whereas a usable key with the wrong digest ends the loop.
        if (key.getSize() > kLongestKey || Encryption::checkKey(key.get(), key.getSize()) != 2) {
            continue;
        }
        if (m_direction == KeyProvider::DIR_LOCK) {
            // The digest and the content key take exactly 20 bytes of the user's key.
            if (key.getSize() < DIGEST_LENGTH) return false;
            lockWith(key);
            return true;
        }
        return unlockWith(*provider, key);
    }
    // Reached after three refused keys; m_mayAsk stays true, so a later call asks again.
    return false;
}

void QNQG3Key::lockWith(const EncryptSupportSizeAwareBuffer<unsigned char>& key) {
    EncryptSupportSizeAwareBuffer<unsigned char> userKey, contentKey;
    // Both copies are made before any member changes, so running out of memory leaves the key as
    // it was.
    if (!userKey.assign(key.get(), key.getSize()) || !contentKey.assign(key.get(), DIGEST_LENGTH)) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    Encryption::sha(key.get(), DIGEST_LENGTH, m_userDigest);
    m_haveUserDigest = true;
    m_userKey = userKey;
    m_contentKey = contentKey;
    m_haveStoredDigest = false;
}

bool QNQG3Key::unlockWith(KeyProvider& provider,
                          const EncryptSupportSizeAwareBuffer<unsigned char>& key) {
    uint8_t digest[DIGEST_LENGTH];
    Encryption::sha(key.get(), key.getSize(), digest);
    if (!sameDigest(digest, m_storedDigest)) {
        try {
            provider.notifyKeyIncorrect();
        } catch (...) {
            // The provider's report of a wrong key ends here; the plane fails with 2011.
        }
        return false;
    }
    if (m_newFormat) {
        EncryptSupportSizeAwareBuffer<unsigned char> contentKey;
        if (!contentKey.assign(key.get(), key.getSize()))
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        m_contentKey = contentKey;
    } else {
        // The record carries the content key enciphered with the user's key.
        if (!m_cipher) throw QNUtilException(QN_STS_QG3_BAD_CONTEXT);
        // Until here m_contentKey holds the enciphered bytes from the record; they are deciphered
        // in place, which leaves the cipher set to the user's key.
        m_cipher->setKey(key.get(), key.getSize());
        m_cipher->decrypt(m_contentKey.get(), m_contentKey.getSize());
    }
    // Cleared last, so if a step above throws, haveContentKey still answers false.
    m_haveStoredDigest = false;
    return true;
}

void QNQG3Key::decryptContent(void* bytes, unsigned length) {
    if (!m_cipher) throw QNUtilException(QN_STS_QG3_BAD_CONTEXT);
    // Set again on each call, because unlockWith and the lock's other keys change the key of the
    // same cipher.
    m_cipher->setKey(m_contentKey.get(), m_contentKey.getSize());
    m_cipher->decrypt(bytes, length);
}

bool QNQG3Key::loadFrom(QNIOStreamReader<true>& reader, bool newFormat) {
    uint16_t length = 0;
    uint8_t type = 0;
    uint8_t reserved[2];
    if (reader.read(length) != QN_STS_SUCCESS) return false;
    // Deciphering a plane must never meet a key the cipher refuses.
    if (Encryption::checkKey(nullptr, length) != 2) return false;
    EncryptSupportSizeAwareBuffer<unsigned char> contentKey;
    bool haveDigest = true;
    if (newFormat) {
        // With the length already read this makes 2 + 2 + 1 + 20 + 1 = 26 bytes, the
        // RECORD_LENGTH.
        if (reader.readBytes(reserved, 2) != QN_STS_SUCCESS ||
            reader.read(type) != QN_STS_SUCCESS ||
            reader.readBytes(m_storedDigest, DIGEST_LENGTH) != QN_STS_SUCCESS ||
            reader.readBytes(reserved, 1) != QN_STS_SUCCESS) {
            return false;
        }
        // Only the length is stored: the content key is the user's key itself.
    } else {
        if (reader.read(type) != QN_STS_SUCCESS || !contentKey.allocate(length) ||
            reader.readBytes(contentKey.get(), length) != QN_STS_SUCCESS) {
            return false;
        }
        // Without a provider type no digest follows; haveContentKey is then true at once and the
        // bytes just read serve as the content key without asking anyone.
        haveDigest = type != KeyProvider::TYPE_NONE;
        if (haveDigest && reader.readBytes(m_storedDigest, DIGEST_LENGTH) != QN_STS_SUCCESS) {
            return false;
        }
    }
    // These members change only after the last read has succeeded; m_storedDigest is filled
    // directly by the reads above.
    m_contentKey = contentKey;
    m_userType = type;
    m_haveStoredDigest = haveDigest;
    m_newFormat = newFormat;
    return true;
}

}  // namespace Quenlo
