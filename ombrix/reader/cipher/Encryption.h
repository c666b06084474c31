#pragma once

#include <cstdint>

#include "QNBlowfish.h"

namespace Quenlo {

// The content cipher of locked images: Blowfish in 64-bit cipher feedback, every call started
// again from one fixed vector, so each plane or block is enciphered on its own and the same key
// over the same bytes always gives the same result. Also the SHA-1 that recognises keys. The key
// bytes and the schedule are wiped when replaced and when the cipher goes. Used by one thread at
// a time.
class Encryption {
public:
    static constexpr unsigned MAX_KEY_LENGTH = 72;
    static constexpr unsigned DIGEST_LENGTH = 20;
    // The fixed vector: the bytes of this value in little-endian order. Stored files rely on it.
    static constexpr uint64_t INITIAL_VECTOR = 0x5B31D9F04C82A6E3ull;

    // Allocates the key schedule; throws QNUtilException with 8 when it cannot.
    Encryption();
    virtual ~Encryption();
    Encryption(const Encryption&) = delete;
    Encryption& operator=(const Encryption&) = delete;

    // 0 for an empty key, 2 for 1 to 72 bytes, 1 for a longer one.
    static int checkKey(const char* text);
    static int checkKey(const void* key, unsigned long length);

    // The text's characters without the terminator.
    void setKey(const char* text);
    // Keeps a copy of the key and builds the schedule. A length of 0 or above 72 throws
    // SecurityException with 4009; no memory for the copy throws QNUtilException with 8. On
    // either failure the cipher keeps its previous key.
    void setKey(const void* key, unsigned long length);
    // 72 bytes from the system's generator, each 0 to 254; 4100 (SecurityException) when the
    // system gives none.
    void setRandomKey();
    void resetKey();
    bool isKeySet() const { return m_keyLength != 0; }
    const uint8_t* getKeyBytes() const { return m_key; }
    unsigned long getKeyLength() const { return m_keyLength; }

    // In place; without a key the data is left unchanged.
    void encrypt(void* data, unsigned long length) const;
    void decrypt(void* data, unsigned long length) const;

    // The 20-byte SHA-1 of the data.
    static void sha(const void* data, unsigned long length, unsigned char* digest);

private:
    void run(void* data, unsigned long length, bool encrypt) const;

    QNBlowfish m_blowfish;
    uint8_t* m_key = nullptr;
    unsigned long m_keyLength = 0;
};

}  // namespace Quenlo
