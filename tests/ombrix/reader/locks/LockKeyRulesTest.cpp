#include <gtest/gtest.h>

#include "LockTestSupport.h"
#include "QNLockImage.h"
#include "QNLockRegistry.h"
#include "QNLockScale.h"
#include "QNLockScene.h"

using namespace LockTest;

namespace {

QG3PlaneDesc subband(uint8_t s) { return QG3PlaneDesc(s, 0, 0, 1); }

// A lock with any number of keys, for the key id widths.
struct CountedLock : QNLockImage {
    explicit CountedLock(unsigned n) : n(n) {}
    unsigned getNumKeys() const override { return n; }
    unsigned n;
};

}  // namespace

TEST(LockKeyRules, WholeImageLocksEveryPlaneWithKey0) {
    QNLockImage lock;
    for (uint8_t s : {0, 1, 4, 5, 13, 20, 248}) EXPECT_EQ(lock.getKeyID(subband(s)), 0u) << int(s);
    EXPECT_EQ(lock.getNumKeys(), 1u);
    EXPECT_FALSE(lock.storeKeyIDWithPlane());
    EXPECT_EQ(lock.getKeyName(0), "this image");
    EXPECT_EQ(lock.getType(), QG3_LOCK_IMAGE);
}

// Last locked scale 1 over 5 levels: the finest scale (subbands 17 to 20) is key 0, the next
// (14 to 16) key 1; the overflow band 13 belongs to scale 2 and stays open, as does all below.
TEST(LockKeyRules, ScaleLockKeysByScale) {
    const uint32_t open = QNLock::NOT_LOCKED;
    struct Case {
        uint8_t subband;
        uint32_t key;
    } cases[] = {{20, 0},    {19, 0},    {18, 0},   {17, 0},   {16, 1},   {15, 1},  {14, 1},
                 {13, open}, {12, open}, {9, open}, {5, open}, {1, open}, {0, open}};
    QNLockScale scale(1, 5);
    QNLockScene scene;  // the same rule before its locator is asked
    for (const auto& c : cases) {
        EXPECT_EQ(scale.getKeyID(subband(c.subband)), c.key) << int(c.subband);
    }
    EXPECT_EQ(scale.getNumKeys(), 2u);
    EXPECT_EQ(scale.getKeyName(1), "scale 1");
    EXPECT_FALSE(scale.storeKeyIDWithPlane());
    // Every scale locked: subband 0 (the icon) is the coarsest scale, L; band 1 is L as well.
    QNLockScale all(5, 5);
    EXPECT_EQ(all.getKeyID(subband(0)), 5u);
    EXPECT_EQ(all.getKeyID(subband(1)), 5u);
    EXPECT_EQ(all.getKeyID(subband(2)), 4u);
    EXPECT_EQ(all.getKeyID(subband(5)), 4u);

    EXPECT_TRUE(scene.storeKeyIDWithPlane());
    EXPECT_FALSE(scene.canLock());  // no locator: it cannot place planes
    EXPECT_EQ(scene.getNumKeys(), 1u);
    EXPECT_EQ(scene.getRect(), (QNLockScene::Rect{0, 1, -1, 0}));
}

TEST(LockKeyRules, KeyIdWidthsAndMarks) {
    const uint32_t open = QNLock::NOT_LOCKED;
    struct Case {
        unsigned keys;
        unsigned width;
        unsigned stored;
        uint32_t key;
    } cases[] = {
        {0, 0, 0, open},          {2, 1, 255, open},
        {2, 1, 254, 254},         {254, 1, 255, open},
        {255, 2, 255, 255},       {300, 2, 255, 255},
        {300, 2, 65535, open},    {65534, 2, 65535, open},
        {65535, 4, 65535, 65535}, {70000, 4, 0xFFFFFFFF, open},
    };
    for (const auto& c : cases) {
        CountedLock lock(c.keys);
        EXPECT_EQ(lock.getNumKeyIdBytes(), c.width) << c.keys;
        EXPECT_EQ(lock.decompressKeyId(c.stored), c.key) << c.keys << " " << c.stored;
        EXPECT_EQ(lock.compressKeyId(c.stored), c.stored);
    }
}

TEST(LockKeyRules, RegistryMakesTheThreeKinds) {
    for (int kind : {1, 2, 3}) {
        std::unique_ptr<QNLock> lock(QNLockRegistry::create(QG3LockType(kind)));
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->getType(), kind);
        EXPECT_EQ(lock->getKeyProviderType(), KeyProvider::TYPE_NONE);
    }
    for (int kind : {0, 4, -1}) EXPECT_EQ(QNLockRegistry::create(QG3LockType(kind)), nullptr);
}
