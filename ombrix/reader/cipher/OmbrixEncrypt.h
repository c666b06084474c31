#pragma once

#include <cstddef>

#include "EncryptSupportSizeAwareBuffer.h"
#include "Encryption.h"
#include "KeyProvider.h"
#include "QNIMetadataDatabase.h"
#include "QNSecretText.h"

namespace Quenlo {

// The lock of a QG2 file, kept as three metadata records: the lock type ("IMAGE::FILE_IS_LOCKED",
// UINT8), a stored random key ("IMAGE::KEY", 72 UINT8) and a check text enciphered with the
// content key ("IMAGE::SIGNATURE", 32 UINT8). The content key is the stored key enciphered with
// the user's key; a key is right when record 123 deciphers to the check text.
class OmbrixEncrypt {
public:
    // The fixed check text, 32 ASCII bytes without a terminator in the records.
    static constexpr char CHECK_TEXT[] = "OMBRIX-QG2-IMAGE-LOCK-SIGNATURE!";
    static constexpr size_t CHECK_TEXT_LENGTH = sizeof CHECK_TEXT - 1;
    static_assert(CHECK_TEXT_LENGTH == 32);

    OmbrixEncrypt() = delete;

    static bool isLocked(const QNIMetadataDatabase& db);
    // The 8-bit lock type of record 121; TYPE_ERROR when there is none or it is not UINT8.
    static KeyProvider::LOCK_TYPE getLockType(const QNIMetadataDatabase& db);
    // Adds record 121; the database's status (50504 when the file is already locked).
    static QNStatus lock(QNIMetadataDatabase& db, KeyProvider::LOCK_TYPE type);
    // Removes records 123, 122 and 121; the status of the last removal (50503 when unlocked).
    static QNStatus unlock(QNIMetadataDatabase& db);
    // Adds 72 random key bytes as record 122 and hands a copy of them out in `key`. The
    // database's status; 8 without memory, 4100 without random bytes.
    static QNStatus insertKey(QNIMetadataDatabase& db,
                              EncryptSupportSizeAwareBuffer<unsigned char>& key);
    // A copy of record 122's bytes; empty when there is none.
    static EncryptSupportSizeAwareBuffer<unsigned char> extractKey(const QNIMetadataDatabase& db);
    // Enciphers a copy of the stored key with the cipher's key and makes it the cipher's key: the
    // cipher then holds the file's content key. A stored key that is empty or above 72 bytes
    // throws SecurityException with 4009.
    static void setVIDKey(Encryption& cipher,
                          const EncryptSupportSizeAwareBuffer<unsigned char>& storedKey);
    // Adds the check text enciphered with the cipher as record 123.
    static QNStatus insertSignature(QNIMetadataDatabase& db, const Encryption& cipher);
    // Whether record 123 deciphers to the check text; a missing, non-UINT8 or short record does
    // not match.
    static bool keyMatchesLock(const QNIMetadataDatabase& db, const Encryption& cipher);
    // Deciphers the 32 bytes of `text` in place and compares them with the check text.
    static bool keyMatchesLock(char* text, const Encryption& cipher);
    static QNSecretText transform(const QNSecretText& text, KeyProvider::LOCK_TYPE type) {
        return KeyProvider::transform(text, type);
    }
};

}  // namespace Quenlo
