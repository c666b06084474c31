// Locking: a lock attached to a security packet enciphers planes, is saved, read back and opens
// with its passwords only.
#include <gtest/gtest.h>

#include "../LockTestSupport.h"
#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QNLockImage.h"
#include "QNLockScale.h"
#include "QNLockScene.h"
#include "QNSecurityStatus.h"

using namespace LockTest;

namespace {

const Bytes kPlain = {'p', 'l', 'a', 'n', 'e', ' ', 'o', 'f', ' ', 'a',
                      ' ', 's', 'u', 'b', 'b', 'l', 'o', 'c', 'k'};

// Locks the plane of a subband; returns the status and leaves the enciphered bytes in `out`.
QNStatus lockPlane(QNLock* lock, uint8_t subband, Bytes& out, uint32_t& keyId,
                   uint32_t subblock = 0) {
    out = kPlain;
    QG3PlaneData plane = planeOver(out, 12345);
    const QNStatus status = QNLock::MyLock(lock, QG3PlaneDesc(subband, subblock, 0, 4), plane);
    keyId = plane.m_keyId;
    return status;
}

QNStatus unlockPlane(QNLock* lock, uint8_t subband, Bytes& data, uint32_t keyId) {
    QG3PlaneData plane = planeOver(data, keyId);
    return QNLock::MyUnlock(lock, QG3PlaneDesc(subband, 0, 0, 4), plane);
}

// The lock written and read back as a file would carry it.
std::unique_ptr<QG3SecurityPacket> reread(QG3SecurityPacket& written, Bytes& body) {
    QNStatus status = 1;
    body = writePacket(written, status);
    EXPECT_EQ(status, QN_STS_SUCCESS);
    auto packet = std::make_unique<QG3SecurityPacket>(securityType());
    EXPECT_EQ(readPacket(*packet, body), QN_STS_SUCCESS);
    return packet;
}

QG3ImageInfo squareImage() {
    QG3ImageInfo info;
    info.setWidth(256);
    info.setHeight(256);
    info.setNumLevels(2);
    info.setSubblockSize(64);
    info.setNumBands(1);
    EXPECT_EQ(info.setup_subbands(), QN_STS_SUCCESS);
    return info;
}

}  // namespace

TEST(Locking, WholeImageLockOpensOnlyWithItsPassword) {
    auto* lock = new QNLockImage;
    lock->setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    QG3SecurityPacket packet(securityType());
    Bytes body, locked;
    uint32_t keyId = 0;
    {
        Registered locking(new ScriptedProvider("pw"));
        ASSERT_TRUE(packet.setLock(lock, true));
        EXPECT_EQ(locking.as<ScriptedProvider>().names(), std::vector<std::string>{"this image"});
    }
    ASSERT_EQ(lockPlane(lock, 3, locked, keyId), QN_STS_SUCCESS);
    EXPECT_EQ(keyId, 12345u);                   // not stored with planes: left alone
    EXPECT_EQ(locked, encipher(kPlain, "pw"));  // content key = SHA-1 of the password

    auto read = reread(packet, body);
    // 01 01 01, then the record: length 20, reserved, provider type 1, the digest (SHA-1 of the
    // password's SHA-1, from sha1sum), reserved.
    EXPECT_EQ(body, cat({{1, 1, 1, 0, 20, 0, 0, 1},
                         {0xd8, 0x21, 0x80, 0x9f, 0x68, 0x1a, 0x40, 0xa6, 0xe3, 0x79,
                          0xb5, 0x0d, 0x04, 0x63, 0xef, 0xae, 0x20, 0xbd, 0xd1, 0x22},
                         {0}}));

    struct Case {
        const char* password;
        QNStatus status;
    } cases[] = {{"wrong", QN_STS_QG3_SECURITY}, {"PW", QN_STS_QG3_SECURITY}, {"pw", 0}};
    for (const auto& c : cases) {
        Registered unlocking(new ScriptedProvider(c.password));
        Bytes data = locked;
        EXPECT_EQ(unlockPlane(read->getLock(), 3, data, keyId), c.status) << c.password;
        EXPECT_EQ(data == kPlain, c.status == 0) << c.password;
    }
}

TEST(Locking, ScaleLockHasOnePasswordPerScale) {
    auto* lock = new QNLockScale(1, 2);  // keys 0 (subbands 5 to 8) and 1 (2 to 4)
    lock->setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    QG3SecurityPacket packet(securityType());
    auto byScale = [](const std::string& name, int) {
        return QNSecretText(("pw of " + name).c_str());
    };
    {
        Registered locking(new ScriptedProvider(byScale));
        ASSERT_TRUE(packet.setLock(lock, true));
        EXPECT_EQ(locking.as<ScriptedProvider>().names(),
                  (std::vector<std::string>{"scale 0", "scale 1"}));
    }
    struct Case {
        uint8_t subband;
        const char* password;  // null: the plane stays open
    } cases[] = {{8, "pw of scale 0"}, {5, "pw of scale 0"}, {4, "pw of scale 1"},
                 {2, "pw of scale 1"}, {1, nullptr},         {0, nullptr}};
    Bytes body;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.subband));
        Bytes locked;
        uint32_t keyId = 0;
        ASSERT_EQ(lockPlane(lock, c.subband, locked, keyId), QN_STS_SUCCESS);
        EXPECT_EQ(locked, c.password ? encipher(kPlain, c.password) : kPlain);
    }
    auto read = reread(packet, body);
    EXPECT_EQ(body.size(), 3u + 2u + 2 * 26u);
    Registered unlocking(new ScriptedProvider(byScale));
    for (const auto& c : cases) {
        Bytes data = c.password ? encipher(kPlain, c.password) : kPlain;
        EXPECT_EQ(unlockPlane(read->getLock(), c.subband, data, 0), QN_STS_SUCCESS);
        EXPECT_EQ(data, kPlain) << int(c.subband);
    }
}

TEST(Locking, SceneLockStoresKeyIdsWithPlanes) {
    const QG3ImageInfo info = squareImage();
    auto* lock = new QNLockScene(1, 2, QNLockScene::Rect{0, 0, 63, 63}, info);
    ASSERT_TRUE(lock->canLock());
    lock->setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    QG3SecurityPacket packet(securityType());
    {
        Registered locking(new ScriptedProvider("scene pw"));
        ASSERT_TRUE(packet.setLock(lock, true));
    }
    // Subband 8, subblock 0 supports the top-left corner: key 0 travels with the plane.
    Bytes locked;
    uint32_t keyId = 0;
    ASSERT_EQ(lockPlane(lock, 8, locked, keyId), QN_STS_SUCCESS);
    EXPECT_EQ(keyId, 0u);
    EXPECT_EQ(locked, encipher(kPlain, "scene pw"));
    // Open with the open mark: subband 1 lies beyond the last locked scale, subblock 3 of
    // subband 8 (the bottom right quarter) does not reach the rectangle.
    Bytes open;
    uint32_t openId = 0;
    for (auto [subband, subblock] : {std::pair<uint8_t, uint32_t>{1, 0}, {8, 3}, {8, 1}}) {
        ASSERT_EQ(lockPlane(lock, subband, open, openId, subblock), QN_STS_SUCCESS);
        EXPECT_EQ(openId, QNLock::NOT_LOCKED) << int(subband) << "." << subblock;
        EXPECT_EQ(open, kPlain);
    }

    Bytes body;
    auto read = reread(packet, body);
    EXPECT_EQ(body.size(), 3u + 18u + 2 * 26u);
    Registered unlocking(new ScriptedProvider("scene pw"));
    EXPECT_EQ(unlockPlane(read->getLock(), 8, locked, keyId), QN_STS_SUCCESS);
    EXPECT_EQ(locked, kPlain);
    EXPECT_EQ(unlockPlane(read->getLock(), 1, open, 255), QN_STS_SUCCESS);
    EXPECT_EQ(open, kPlain);
}

TEST(Locking, LocksThatCannotBeMadeOrSaved) {
    // A provider of fewer than 20 key bytes fails the lock; the packet stays without one.
    struct Short : KeyProvider {
        QNSecretText getKey(LOCK_DIR) override { return "short key"; }  // 9 bytes
        LOCK_TYPE getLockType() const override { return TYPE_PASSWORD; }
    };
    QG3SecurityPacket packet(securityType());
    QNLockImage kept;
    kept.setKeyProviderType(KeyProvider::TYPE_PASSWORD);
    {
        Registered provider(new Short);
        EXPECT_FALSE(packet.setLock(&kept, false));
    }
    EXPECT_EQ(packet.getLock(), nullptr);
    EXPECT_FALSE(packet.setLock(&kept, false));  // nobody to ask at all
    {
        // A refusing provider: the lock fails, and no exception leaves it.
        Registered provider(new ScriptedProvider(
            [](const std::string&, int) -> QNSecretText { throw QNUtilException(5); }));
        EXPECT_FALSE(packet.setLock(&kept, false));
    }
    EXPECT_FALSE(packet.setLock(nullptr, false));

    // Provider type 5: nothing to ask, so it attaches, but it has no digest to save.
    QNLockImage none;
    ASSERT_TRUE(packet.setLock(&none, false));
    QNStatus status = 0;
    writePacket(packet, status);
    EXPECT_EQ(status, QN_STS_QG3_SECURITY);

    // No lock, and a scene lock that has no locator, cannot lock planes.
    Bytes data;
    uint32_t keyId = 0;
    EXPECT_EQ(lockPlane(nullptr, 0, data, keyId), QN_STS_QG3_SECURITY);
    QNLockScene scene;
    EXPECT_EQ(lockPlane(&scene, 0, data, keyId), QN_STS_QG3_BAD_CONTEXT);
    QNLockScene outside(1, 2, QNLockScene::Rect{0, 0, 256, 10}, squareImage());
    EXPECT_FALSE(outside.canLock());
    EXPECT_EQ(lockPlane(&outside, 8, data, keyId), QN_STS_QG3_BAD_CONTEXT);
}
