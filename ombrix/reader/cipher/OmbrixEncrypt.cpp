/*
 * Reads and checks the lock kept in a QG2 file's metadata. To open a file, a cipher is first given
 * the user's key, then setVIDKey replaces that with the content key made from extractKey's result,
 * and keyMatchesLock tests the outcome against the signature record. Record bytes are fetched
 * through bytesOf, so a missing record and one of another type look the same to its callers.
 */
#include "OmbrixEncrypt.h"

#include <cstring>
#include <new>

#include "QNIMetadataRecord.h"
#include "QNSecureWipe.h"
#include "QNUtilException.h"
#include "SecurityException.h"

namespace Quenlo {

namespace {

// The value bytes of a UINT8 record of the tag and their count; null when there are none.
const uint8_t* bytesOf(const QNIMetadataDatabase& db, QNIMetadataTag tag, size_t& count) {
    count = 0;
    const QNIMetadataRecord* record = nullptr;
    if (db.get(tag, record) != QN_STS_SUCCESS || !record ||
        record->getDataType() != QNI_METADATA_UINT8) {
        return nullptr;
    }
    unsigned dims = 0;
    const uint32_t* shape = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(record->getArrayData(dims, shape));
    if (bytes) count = static_cast<size_t>(record->computeLen());
    return bytes;
}

// Compares every byte, so the time taken says nothing about where a wrong key differs.
bool isCheckText(const uint8_t* deciphered) {
    uint8_t difference = 0;
    for (size_t i = 0; i < OmbrixEncrypt::CHECK_TEXT_LENGTH; ++i) {
        // Differences are collected with OR and cannot cancel out: 0x4E against the first
        // character 'O' (0x4F) leaves 0x01 set through all later rounds.
        difference |= static_cast<uint8_t>(deciphered[i] ^
                                           static_cast<uint8_t>(OmbrixEncrypt::CHECK_TEXT[i]));
    }
    return difference == 0;
}

}  // namespace

bool OmbrixEncrypt::isLocked(const QNIMetadataDatabase& db) {
    return db.has(QNI_TAG_IMAGE_FILE_IS_LOCKED);
}

KeyProvider::LOCK_TYPE OmbrixEncrypt::getLockType(const QNIMetadataDatabase& db) {
    size_t count = 0;
    const uint8_t* value = bytesOf(db, QNI_TAG_IMAGE_FILE_IS_LOCKED, count);
    // The byte is cast without a check against the enumerators: 1 becomes TYPE_PASSWORD, while 7
    // is passed on as a lock type that has no name.
    return value && count >= 1 ? static_cast<KeyProvider::LOCK_TYPE>(*value)
                               : KeyProvider::TYPE_ERROR;
}

QNStatus OmbrixEncrypt::unlock(QNIMetadataDatabase& db) {
    // The statuses of the first two removals are dropped, so a file that has only the lock record
    // still unlocks with success.
    db.remove(QNI_TAG_IMAGE_SIGNATURE);
    db.remove(QNI_TAG_IMAGE_KEY);
    return db.remove(QNI_TAG_IMAGE_FILE_IS_LOCKED);
}

EncryptSupportSizeAwareBuffer<unsigned char> OmbrixEncrypt::extractKey(
    const QNIMetadataDatabase& db) {
    EncryptSupportSizeAwareBuffer<unsigned char> key;
    size_t count = 0;
    const uint8_t* bytes = bytesOf(db, QNI_TAG_IMAGE_KEY, count);
    if (bytes && count && !key.assign(bytes, count)) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return key;
}

// Call this once for each user key set: a second call would encipher the stored key with the
// content key and give a different result.
void OmbrixEncrypt::setVIDKey(Encryption& cipher,
                              const EncryptSupportSizeAwareBuffer<unsigned char>& storedKey) {
    const size_t length = storedKey.getSize();
    // Only 2 stands for a length of 1 to 72, which also keeps the copy below inside the content
    // buffer.
    if (Encryption::checkKey(storedKey.get(), length) != 2) {
        throw SecurityException(QN_STS_SEC_INVALID_KEY);
    }
    uint8_t content[Encryption::MAX_KEY_LENGTH];
    std::memcpy(content, storedKey.get(), length);
    // Has to run while the cipher still holds the user's key. With no key set, encrypt changes
    // nothing and the stored key itself would become the content key.
    cipher.encrypt(content, length);
    try {
        cipher.setKey(content, length);
    } catch (...) {
        QNSecureWipe::wipe(content, sizeof content);
        throw;
    }
    QNSecureWipe::wipe(content, sizeof content);
}

bool OmbrixEncrypt::keyMatchesLock(const QNIMetadataDatabase& db, const Encryption& cipher) {
    size_t count = 0;
    const uint8_t* stored = bytesOf(db, QNI_TAG_IMAGE_SIGNATURE, count);
    // A longer record is accepted, but only its first 32 bytes count.
    if (!stored || count < CHECK_TEXT_LENGTH) return false;
    // Cipher feedback runs forward, so deciphering the first 32 bytes alone gives the same text.
    uint8_t text[CHECK_TEXT_LENGTH];
    // Deciphering works in place, so it is done on a copy and the database's record stays as
    // stored.
    std::memcpy(text, stored, sizeof text);
    cipher.decrypt(text, sizeof text);
    const bool matches = isCheckText(text);
    QNSecureWipe::wipe(text, sizeof text);
    return matches;
}

bool OmbrixEncrypt::keyMatchesLock(char* text, const Encryption& cipher) {
    if (!text) return false;
    // The caller's buffer must have 32 writable bytes and is left deciphered, so a repeated call
    // on it would not compare the same text.
    cipher.decrypt(text, CHECK_TEXT_LENGTH);
    return isCheckText(reinterpret_cast<const uint8_t*>(text));
}

}  // namespace Quenlo
