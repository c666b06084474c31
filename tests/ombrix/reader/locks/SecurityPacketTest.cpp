/*
 * Checks reading and writing of QG3 security packets, whose body holds a cipher code, a digest
 * code, a lock kind, the data of that kind and then the key records. Reading does two things that
 * can end differently: it keeps the raw body and it parses a lock out of it. A body that fails to
 * parse leaves no lock but can still be written back byte for byte, while a length the stream
 * cannot supply keeps nothing. The helpers in LockTestSupport.h build the bodies and run the
 * packet over memory streams.
 */
#include <gtest/gtest.h>

#include "LockTestSupport.h"
#include "QG3Status.h"
#include "QNLockScale.h"
#include "QNLockScene.h"

using namespace LockTest;

namespace {

// 29 bytes: the three codes, then one 26-byte key record whose length field, 0 and 20, is at index
// 3 and 4.
const Bytes kImageBody = cat({{1, 1, 1}, keyRecord("secret")});

}  // namespace

TEST(SecurityPacket, ReadsTheThreeKinds) {
    struct Case {
        const char* what;
        Bytes body;
        // Selects the key record layout: 0 for the 26-byte records of keyRecord, 1 for the older
        // ones.
        uint8_t major;
        QG3LockType kind;
        // Scales count from 0, so last scale 2 means keys 0, 1 and 2, and the body must carry
        // three records.
        unsigned keys;
    } cases[] = {
        {"whole image", kImageBody, 0, QG3_LOCK_IMAGE, 1},
        {"per scale, last scale 2",
         cat({{1, 1, 2, 2, 5}, keyRecord("a"), keyRecord("b"), keyRecord("c")}), 0, QG3_LOCK_SCALE,
         3},
        {"scene",
         cat({{1, 1, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 8}, keyRecord("a")}), 0,
         QG3_LOCK_SCENE, 1},
        // Other major versions: length, type, the enciphered content key, the digest.
        {"old records", cat({{1, 1, 1, 0, 3, 1, 7, 7, 7}, storedDigestOf("x")}), 1, QG3_LOCK_IMAGE,
         1},
        {"old records, type 5 without digest", {1, 1, 1, 0, 2, 5, 7, 7}, 1, QG3_LOCK_IMAGE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QG3SecurityPacket packet(securityType(c.major));
        ASSERT_EQ(readPacket(packet, c.body), QN_STS_SUCCESS);
        ASSERT_NE(packet.getLock(), nullptr);
        EXPECT_EQ(packet.getLock()->getType(), c.kind);
        EXPECT_EQ(packet.getLock()->getNumKeys(), c.keys);
        EXPECT_EQ(packet.getCipher(), QG3SecurityPacket::CIPHER_BLOWFISH_CFB64);
        EXPECT_EQ(packet.getSha(), QG3SecurityPacket::SHA_SHA1);
    }
    QG3SecurityPacket scene(securityType());
    // Index 2 is the scene row, so a row added before it would shift this.
    ASSERT_EQ(readPacket(scene, cases[2].body), QN_STS_SUCCESS);
    const auto* lock = dynamic_cast<const QNLockScene*>(scene.getLock());
    ASSERT_NE(lock, nullptr);
    // After kind 3 come one byte for the last key, one for the levels (3), and four big-endian
    // 32-bit numbers: 1, 2, 9, 8.
    EXPECT_EQ(lock->getRect(), (QNLockScene::Rect{1, 2, 9, 8}));
    EXPECT_EQ(lock->getNumLevels(), 3);
}

TEST(SecurityPacket, CorruptBodiesGiveStatuses) {
    Bytes longKey = kImageBody, noKey = kImageBody;
    // Overwrites the record's length field: 73 is one more than the longest key, and 0 is no key
    // at all.
    longKey[3] = 0, longKey[4] = 73;
    noKey[3] = 0, noKey[4] = 0;
    struct Case {
        const char* what;
        Bytes body;
        uint8_t major;
        // The status tells how far the parse got. READ means the stream ended within the three
        // codes, CORRUPT that a code has an unknown value, and FORMAT that the lock data or a key
        // record is cut short or has a bad length. The old key of 73 bytes is there in full, so
        // only the length limit refuses it.
        QNStatus status;
    } cases[] = {
        {"cipher code 2", cat({{2, 1, 1}, keyRecord("s")}), 0, QN_STS_QG3_CORRUPT},
        {"digest code 0", cat({{1, 0, 1}, keyRecord("s")}), 0, QN_STS_QG3_CORRUPT},
        {"lock kind 4", cat({{1, 1, 4}, keyRecord("s")}), 0, QN_STS_QG3_CORRUPT},
        {"lock kind 0", cat({{1, 1, 0}, keyRecord("s")}), 0, QN_STS_QG3_CORRUPT},
        {"empty body", {}, 0, QN_STS_QG3_READ},
        {"codes cut short", {1, 1}, 0, QN_STS_QG3_READ},
        {"no key record", {1, 1, 1}, 0, QN_STS_QG3_FORMAT},
        {"key record cut short", Bytes(kImageBody.begin(), kImageBody.end() - 1), 0,
         QN_STS_QG3_FORMAT},
        {"scale data cut short", {1, 1, 2, 0}, 0, QN_STS_QG3_FORMAT},
        {"scene rectangle cut short", {1, 1, 3, 0, 1, 0, 0, 0}, 0, QN_STS_QG3_FORMAT},
        {"key of 73 bytes", longKey, 0, QN_STS_QG3_FORMAT},
        {"key of 0 bytes", noKey, 0, QN_STS_QG3_FORMAT},
        {"old key of 73 bytes", cat({{1, 1, 1, 0, 73, 5}, Bytes(73, 1)}), 1, QN_STS_QG3_FORMAT},
        {"old content key cut short", {1, 1, 1, 0, 9, 5, 1, 2}, 1, QN_STS_QG3_FORMAT},
        {"old digest cut short", {1, 1, 1, 0, 1, 1, 7, 0, 0}, 1, QN_STS_QG3_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QG3SecurityPacket packet(securityType(c.major));
        EXPECT_EQ(readPacket(packet, c.body), c.status);
        EXPECT_EQ(packet.getLock(), nullptr);
        // Whatever the parse found, the body stays and writes back as it was.
        if (c.status != QN_STS_QG3_READ || !c.body.empty()) {
            // Only the empty body skips this. The body {1, 1} gets here despite its READ status,
            // because its two bytes were kept before the parse ran out.
            QNStatus status = 1;
            EXPECT_EQ(writePacket(packet, status), c.body);
            EXPECT_EQ(status, QN_STS_SUCCESS);
        }
    }
}

TEST(SecurityPacket, BodyLengthsAreBoundedByTheStream) {
    const Bytes withTrailing = cat({kImageBody, {0xDE, 0xAD}});
    struct Case {
        const char* what;
        // -1 asks for everything up to the end of the stream. The negative case is -5 because
        // readPacket uses -2 itself, for the size of the body.
        int64_t length;
        QNStatus status;
        // How many of the 31 bytes are written back; 0 stands for a read that kept nothing.
        size_t kept;
    } cases[] = {
        {"exact", int64_t(withTrailing.size()), QN_STS_SUCCESS, withTrailing.size()},
        {"to the end", -1, QN_STS_SUCCESS, withTrailing.size()},
        {"without the trailing bytes", int64_t(kImageBody.size()), QN_STS_SUCCESS,
         kImageBody.size()},
        {"one past the end", int64_t(withTrailing.size()) + 1, QN_STS_QG3_READ, 0},
        {"huge", int64_t(1) << 40, QN_STS_QG3_READ, 0},
        {"negative", -5, QN_STS_QG3_READ, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QG3SecurityPacket packet(securityType());
        EXPECT_EQ(readPacket(packet, withTrailing, c.length), c.status);
        QNStatus status = 1;
        const Bytes written = writePacket(packet, status);
        if (c.kept == 0) {
            EXPECT_EQ(packet.getRawDataStream(), nullptr);
            EXPECT_EQ(status, QN_STS_QG3_BAD_CONTEXT);  // neither body nor lock
        } else {
            // The two trailing bytes belong to the body if the length covers them, although no key
            // record uses them: 31 bytes come back, or 29 without them.
            EXPECT_EQ(written, Bytes(withTrailing.begin(), withTrailing.begin() + c.kept));
            EXPECT_EQ(status, QN_STS_SUCCESS);
        }
    }
}

TEST(SecurityPacket, RewritesCopiesAndCompares) {
    // Last scale 1 of 4 levels takes two key records. The three bytes after them must survive
    // rewriting and copying too.
    const Bytes body = cat({{1, 1, 2, 1, 4}, keyRecord("a"), keyRecord("b"), {1, 2, 3}});
    QG3SecurityPacket packet(securityType());
    ASSERT_EQ(readPacket(packet, body), QN_STS_SUCCESS);
    QNStatus status = 1;
    EXPECT_EQ(writePacket(packet, status), body);
    EXPECT_EQ(writePacket(packet, status), body);  // again: the whole body every time

    std::unique_ptr<DBObject> copy(packet.createCopy());
    ASSERT_NE(copy, nullptr);
    auto& second = static_cast<QG3SecurityPacket&>(*copy);
    EXPECT_EQ(writePacket(second, status), body);
    // The copy has a lock of its own, so neither packet depends on the other's lifetime.
    EXPECT_NE(second.getLock(), packet.getLock());
    EXPECT_EQ(second.getLock()->getNumKeys(), 2u);
    EXPECT_TRUE(second == packet);
    // Compared through the base class as well, which must agree with the comparison above.
    EXPECT_TRUE(static_cast<const QG3Packet&>(second) == static_cast<const QG3Packet&>(packet));

    // Equal codes compare equal whatever the locks; other codes do not.
    QG3SecurityPacket fresh(securityType());
    // fresh has read nothing, so its codes are the ones it was constructed with, and they equal
    // those in the body.
    EXPECT_TRUE(fresh == packet);
    // A read refuses cipher code 2 as corrupt, but the setter takes it, which is enough to make
    // the two differ.
    fresh.setCipher(QG3SecurityPacket::Cipher(2));
    EXPECT_FALSE(fresh == packet);
    EXPECT_EQ(fresh.createCopy(), nullptr);  // nothing to copy from
}
