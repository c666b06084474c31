// QG2 lock records: a lock written by lock, insertKey, setVIDKey and insertSignature opens only
// with its own password, through the same steps a QG2 reader takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KeyProviderPwdBuf.h"
#include "OmbrixEncrypt.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNSecurityStatus.h"
#include "SecurityException.h"

using namespace Quenlo;

namespace {

// Only the text key leaves this function. The provider that holds the password ends with the call.
QNSecretText keyText(const char* password) {
    KeyProviderPwdBuf provider;
    provider.setPwd(password);
    return provider.getKey(KeyProvider::DIR_UNLOCK);
}

// The steps run in the order a writer needs: lock stores the type, insertKey fills stored with the
// key it puts in the database, and the cipher made from both signs last. An ASSERT that fails
// leaves only this helper, so the calling test goes on with whatever records exist by then.
void lockWith(QNIMetadataDatabase& db, const char* password) {
    ASSERT_EQ(OmbrixEncrypt::lock(db, KeyProvider::TYPE_PASSWORD), QN_STS_SUCCESS);
    EncryptSupportSizeAwareBuffer<unsigned char> stored;
    ASSERT_EQ(OmbrixEncrypt::insertKey(db, stored), QN_STS_SUCCESS);
    // 72 is the longest key setVIDKey takes. UnlockAndStoredKeyBounds shows 73 refused.
    ASSERT_EQ(stored.getSize(), 72u);
    Encryption cipher;
    // The password's key must be in the cipher before setVIDKey, which combines it with the stored
    // bytes. That makes the signature depend on both, so a wrong password fails in keyMatchesLock.
    cipher.setKey(keyText(password).c_str());
    OmbrixEncrypt::setVIDKey(cipher, stored);
    ASSERT_EQ(OmbrixEncrypt::insertSignature(db, cipher), QN_STS_SUCCESS);
}

// Gives an empty string when there is no signature record. The string is built with the record's
// count because the bytes are binary and may contain zeros.
std::string signature(const QNIMetadataDatabase& db) {
    const QNIMetadataRecord* record = nullptr;
    if (db.get(QNI_TAG_IMAGE_SIGNATURE, record) != QN_STS_SUCCESS) return {};
    unsigned count = 0;
    const void* bytes = record->getVectorData(count);
    return std::string(static_cast<const char*>(bytes), count);
}

bool opens(const QNIMetadataDatabase& db, const char* password) {
    const QNSecretText key = keyText(password);
    // A key that checkKey does not rate 2 counts as not opening and never reaches setKey.
    if (Encryption::checkKey(key.c_str()) != 2) return false;
    Encryption cipher;
    cipher.setKey(key.c_str());
    OmbrixEncrypt::setVIDKey(cipher, OmbrixEncrypt::extractKey(db));
    return OmbrixEncrypt::keyMatchesLock(db, cipher);
}

}  // namespace

TEST(OmbrixEncrypt, LockOpensOnlyWithItsPassword) {
    QNIMetadataDatabase db;
    EXPECT_FALSE(OmbrixEncrypt::isLocked(db));
    EXPECT_EQ(OmbrixEncrypt::getLockType(db), KeyProvider::TYPE_ERROR);
    lockWith(db, "correct horse");
    EXPECT_TRUE(OmbrixEncrypt::isLocked(db));
    EXPECT_EQ(OmbrixEncrypt::getLockType(db), KeyProvider::TYPE_PASSWORD);
    const QNIMetadataRecord* type = nullptr;
    ASSERT_EQ(db.get("IMAGE::FILE_IS_LOCKED", type), QN_STS_SUCCESS);
    EXPECT_TRUE(type->isScalar());
    EXPECT_EQ(type->getDataType(), QNI_METADATA_UINT8);
    // A second lock does not overwrite: while the type record is there, it is refused as a
    // duplicate.
    EXPECT_EQ(OmbrixEncrypt::lock(db, KeyProvider::TYPE_PASSWORD), QN_STS_METADATA_DUPLICATE_TAG);

    struct Case {
        const char* password;
        bool opens;
    } cases[] = {{"correct horse", true},
                 {"correct hors", false},
                 {"Correct horse", false},
                 {"correct horse ", false},
                 {"", false}};
    // The wrong passwords are near misses (one letter short, other case, a trailing space), so
    // trimming or case folding on the way to the key would show up here.
    for (const auto& c : cases) EXPECT_EQ(opens(db, c.password), c.opens) << c.password;

    // The stored key is random: a second lock of the same password has other records.
    QNIMetadataDatabase again;
    lockWith(again, "correct horse");
    EXPECT_TRUE(opens(again, "correct horse"));
    EXPECT_NE(signature(db), signature(again));
    EXPECT_EQ(signature(db).size(), 32u);
}

TEST(OmbrixEncrypt, BrokenRecordsNeverMatch) {
    QNIMetadataDatabase db;
    lockWith(db, "pw");
    const std::string full = signature(db);

    Encryption cipher;
    cipher.setKey(keyText("pw").c_str());
    // The cipher is finished while the records are still intact. Later mismatches can then come
    // only from the signature record, the one thing the cases change.
    OmbrixEncrypt::setVIDKey(cipher, OmbrixEncrypt::extractKey(db));
    ASSERT_TRUE(OmbrixEncrypt::keyMatchesLock(db, cipher));
    // This overload gets a writable pointer, so it works on a copy and full stays intact for the
    // cases below.
    std::string text = full;  // the in-place form over the same 32 bytes
    EXPECT_TRUE(OmbrixEncrypt::keyMatchesLock(text.data(), cipher));

    struct Case {
        const char* what;
        QNIMetadataRecord record;
    } cases[] = {
        {"16 bytes",
         QNIMetadataRecord(QNI_TAG_IMAGE_SIGNATURE, QNI_METADATA_UINT8, full.data(), 16u)},
        {"not UINT8",
         QNIMetadataRecord(QNI_TAG_IMAGE_SIGNATURE, QNI_METADATA_SINT8, full.data(), 32u)},
        {"last byte flipped",
         [&] {
             std::string flipped = full;
             // One bit in byte 31, the last of 32, shows that the comparison runs to the end.
             flipped[31] ^= 1;
             return QNIMetadataRecord(QNI_TAG_IMAGE_SIGNATURE, QNI_METADATA_UINT8, flipped.data(),
                                      32u);
         }()},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(db.replace(c.record), QN_STS_SUCCESS);
        EXPECT_FALSE(OmbrixEncrypt::keyMatchesLock(db, cipher)) << c.what;
    }
    ASSERT_EQ(db.remove(QNI_TAG_IMAGE_SIGNATURE), QN_STS_SUCCESS);
    EXPECT_FALSE(OmbrixEncrypt::keyMatchesLock(db, cipher));
}

TEST(OmbrixEncrypt, UnlockAndStoredKeyBounds) {
    QNIMetadataDatabase db;
    EXPECT_EQ(OmbrixEncrypt::unlock(db), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(db.getIndexCount(), 0u);
    EXPECT_EQ(OmbrixEncrypt::extractKey(db).getSize(), 0u);
    lockWith(db, "pw");
    // The three records come from the calls in lockWith that are given the database: lock,
    // insertKey and insertSignature. unlock must take all of them out again.
    EXPECT_EQ(db.getIndexCount(), 3u);
    EXPECT_EQ(OmbrixEncrypt::unlock(db), QN_STS_SUCCESS);
    EXPECT_EQ(db.getIndexCount(), 0u);

    Encryption cipher;
    cipher.setKey("user key");
    // Both sizes lie outside what setVIDKey accepts. 0 is also what extractKey returns for a
    // database without a lock.
    for (size_t n : {0u, 73u}) {
        EncryptSupportSizeAwareBuffer<unsigned char> stored;
        stored.allocate(n);
        try {
            OmbrixEncrypt::setVIDKey(cipher, stored);
            ADD_FAILURE() << n;
        } catch (const SecurityException& e) {
            EXPECT_EQ(e.status, QN_STS_SEC_INVALID_KEY);
        }
        // A refused key must leave the cipher as it was, still holding the 8 bytes set above.
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(cipher.getKeyBytes()), cipher.getKeyLength()),
            "user key");
    }
}
