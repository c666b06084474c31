#include "Encryption.h"

#include <sha1.h>

#include <cstring>
#include <new>

#include "QNSecureRandom.h"
#include "QNSecureWipe.h"
#include "SecurityException.h"

namespace Quenlo {

Encryption::Encryption() = default;

Encryption::~Encryption() { resetKey(); }

int Encryption::checkKey(const char* text) { return checkKey(text, text ? std::strlen(text) : 0); }

int Encryption::checkKey(const void*, unsigned long length) {
    if (length == 0) return 0;
    return length <= MAX_KEY_LENGTH ? 2 : 1;
}

void Encryption::setKey(const char* text) { setKey(text, text ? std::strlen(text) : 0); }

void Encryption::setKey(const void* key, unsigned long length) {
    if (!key || checkKey(key, length) != 2) throw SecurityException(QN_STS_SEC_INVALID_KEY);
    // A lock sets its content key before every plane; building the schedule costs far more than
    // a small plane, so the same key keeps the schedule it has.
    if (length == m_keyLength && std::memcmp(key, m_key, length) == 0) return;
    uint8_t* copy = new (std::nothrow) uint8_t[length];
    if (!copy) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    std::memcpy(copy, key, length);  // the key may be our own bytes: copy before releasing them
    resetKey();
    m_key = copy;
    m_keyLength = length;
    m_blowfish.setKey(m_key, m_keyLength);
}

void Encryption::setRandomKey() {
    uint8_t key[MAX_KEY_LENGTH];
    const QNStatus status = QNSecureRandom::fillKeyBytes(key, sizeof key);
    if (status != QN_STS_SUCCESS) throw SecurityException(status);
    try {
        setKey(key, sizeof key);
    } catch (...) {
        QNSecureWipe::wipe(key, sizeof key);
        throw;
    }
    QNSecureWipe::wipe(key, sizeof key);
}

void Encryption::resetKey() {
    QNSecureWipe::wipe(m_key, m_keyLength);
    delete[] m_key;
    m_key = nullptr;
    m_keyLength = 0;
}

void Encryption::encrypt(void* data, unsigned long length) const { run(data, length, true); }

void Encryption::decrypt(void* data, unsigned long length) const { run(data, length, false); }

void Encryption::run(void* data, unsigned long length, bool encrypt) const {
    if (!isKeySet() || !data || length == 0) return;
    uint8_t iv[QNBlowfish::kBlockBytes];
    for (size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<uint8_t>(INITIAL_VECTOR >> (8 * i));
    int position = 0;
    // Cipher feedback reads each byte before it writes it, so the data is its own output.
    uint8_t* bytes = static_cast<uint8_t*>(data);
    m_blowfish.cfb64(bytes, bytes, length, iv, position, encrypt);
}

void Encryption::sha(const void* data, unsigned long length, unsigned char* digest) {
    SHA1_CTX context;
    SHA1Init(&context);
    if (length) SHA1Update(&context, static_cast<const uint8_t*>(data), length);
    SHA1Final(digest, &context);
    QNSecureWipe::wipe(&context, sizeof context);
}

}  // namespace Quenlo
