// The locking side of the QG2 lock records: writing the lock type, the stored key and the
// check text. Nothing in the system locks QG2 files; these serve tools and tests that do.
#include <cstring>

#include "OmbrixEncrypt.h"
#include "QNIMetadataRecord.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

QNStatus addBytes(QNIMetadataDatabase& db, QNIMetadataTag tag, const uint8_t* bytes,
                  unsigned count) {
    try {
        return db.add(QNIMetadataRecord(tag, QNI_METADATA_UINT8, bytes, count));
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

}  // namespace

QNStatus OmbrixEncrypt::lock(QNIMetadataDatabase& db, KeyProvider::LOCK_TYPE type) {
    const uint8_t value = static_cast<uint8_t>(type);
    return addBytes(db, QNI_TAG_IMAGE_FILE_IS_LOCKED, &value, 1);
}

QNStatus OmbrixEncrypt::insertKey(QNIMetadataDatabase& db,
                                  EncryptSupportSizeAwareBuffer<unsigned char>& key) {
    key.release();
    try {
        Encryption cipher;
        cipher.setRandomKey();
        const QNStatus status = addBytes(db, QNI_TAG_IMAGE_KEY, cipher.getKeyBytes(),
                                         static_cast<unsigned>(cipher.getKeyLength()));
        if (status != QN_STS_SUCCESS) return status;
        if (!key.assign(cipher.getKeyBytes(), cipher.getKeyLength())) return QN_STS_OUT_OF_MEMORY;
        return QN_STS_SUCCESS;
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

QNStatus OmbrixEncrypt::insertSignature(QNIMetadataDatabase& db, const Encryption& cipher) {
    uint8_t signature[CHECK_TEXT_LENGTH];
    std::memcpy(signature, CHECK_TEXT, CHECK_TEXT_LENGTH);
    cipher.encrypt(signature, sizeof signature);
    return addBytes(db, QNI_TAG_IMAGE_SIGNATURE, signature, sizeof signature);
}

}  // namespace Quenlo
