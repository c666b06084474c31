// Recovering content keys from passwords and deciphering planes, over locks read from bodies
// made in the test (the digests from SHA-1 directly).
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "LockTestSupport.h"
#include "OmbrixSimplePasswordDelegate.h"
#include "QG3Status.h"
#include "QNSecurityStatus.h"
#include "QNUtilException.h"

using namespace LockTest;

namespace {

const Bytes kPlain = {'c', 'o', 'd', 'e', 'd', ' ', 'p', 'l', 'a',
                      'n', 'e', ' ', 'b', 'y', 't', 'e', 's'};

struct LockedImage {
    explicit LockedImage(const std::string& password, const Bytes& kindAndData = {1})
        : packet(securityType()) {
        Bytes body = cat({{1, 1}, kindAndData});
        const unsigned keys = kindAndData[0] == 1 ? 1 : kindAndData[1] + 1u;
        for (unsigned i = 0; i < keys; ++i) body = cat({body, keyRecord(password)});
        EXPECT_EQ(readPacket(packet, body), QN_STS_SUCCESS);
    }
    // Deciphers a plane enciphered with `enciphering`'s content key.
    QNStatus unlock(const std::string& enciphering, Bytes& out, uint8_t subband = 0,
                    uint32_t keyId = 0) {
        out = encipher(kPlain, enciphering);
        QG3PlaneData plane = planeOver(out, keyId);
        return QNLock::MyUnlock(packet.getLock(), QG3PlaneDesc(subband, 0, 0, 3), plane);
    }
    QG3SecurityPacket packet;
};

}  // namespace

TEST(Unlock, RightWrongAndEmptyPasswords) {
    struct Case {
        const char* what;
        ScriptedProvider::Answer answer;
        QNStatus status;
        int calls;
        int wrong;
    } cases[] = {
        {"right", [](const std::string&, int) { return QNSecretText("secret"); }, 0, 1, 0},
        {"wrong: reported and refused at once",
         [](const std::string&, int) { return QNSecretText("Secret"); }, QN_STS_QG3_SECURITY, 1, 1},
        {"empty", [](const std::string&, int) { return QNSecretText(); }, QN_STS_QG3_SECURITY, 1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registered provider(new ScriptedProvider(c.answer));
        LockedImage image("secret");
        Bytes data;
        EXPECT_EQ(image.unlock("secret", data), c.status);
        const auto& p = provider.as<ScriptedProvider>();
        EXPECT_EQ(p.calls(), c.calls);
        EXPECT_EQ(p.wrongReports(), c.wrong);
        if (c.status == 0) {
            EXPECT_EQ(data, kPlain);
            EXPECT_EQ(p.names(), std::vector<std::string>{"this image"});
        }
        // The next plane: the right key is kept, a wrong one is asked for again, an empty one
        // stops the asking for good.
        const int before = p.calls();
        EXPECT_EQ(image.unlock("secret", data), c.status);
        EXPECT_EQ(p.calls() - before, c.status == 0 ? 0 : c.wrong);
    }
}

TEST(Unlock, ThreeAttemptsAtUnacceptableKeys) {
    const QNSecretText tooLong(std::string(73, 'k'));
    struct Case {
        int badAnswers;
        QNStatus status;
        int calls;
    } cases[] = {{0, 0, 1}, {2, 0, 3}, {3, QN_STS_QG3_SECURITY, 3}, {5, QN_STS_QG3_SECURITY, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badAnswers);
        // Binary keys are the SHA-1 of the text: an unacceptable length needs its own provider.
        struct Raw : KeyProvider {
            int bad, calls = 0;
            explicit Raw(int bad) : bad(bad) {}
            QNSecretText getKey(LOCK_DIR) override { return {}; }
            EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(const std::string&,
                                                                      LOCK_DIR) override {
                EncryptSupportSizeAwareBuffer<unsigned char> key;
                if (calls++ < bad) {
                    key.allocate(73);
                } else {
                    const Bytes right = contentKeyOf("secret");
                    key.assign(right.data(), right.size());
                }
                return key;
            }
            LOCK_TYPE getLockType() const override { return TYPE_PASSWORD; }
        };
        Registered provider(new Raw(c.badAnswers));
        LockedImage image("secret");
        Bytes data;
        EXPECT_EQ(image.unlock("secret", data), c.status);
        EXPECT_EQ(provider.as<Raw>().calls, c.calls);
    }
}

TEST(Unlock, DigestDifferingInItsLastByteIsRefused) {
    Registered provider(new ScriptedProvider("secret"));
    Bytes body = cat({{1, 1, 1}, keyRecord("secret")});
    body[3 + 24] ^= 1;  // the digest's last byte
    QG3SecurityPacket packet(securityType());
    ASSERT_EQ(readPacket(packet, body), QN_STS_SUCCESS);
    Bytes data = encipher(kPlain, "secret");
    QG3PlaneData plane = planeOver(data);
    EXPECT_EQ(QNLock::MyUnlock(packet.getLock(), QG3PlaneDesc(), plane), QN_STS_QG3_SECURITY);
    EXPECT_EQ(data, encipher(kPlain, "secret"));  // untouched
    EXPECT_EQ(provider.as<ScriptedProvider>().wrongReports(), 1);
}

// A provider that throws: no exception leaves the lock, its status comes back, and the key is
// asked for again on the next plane.
TEST(Unlock, ThrowingProvidersGiveStatuses) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        QNStatus status;
    } cases[] = {
        {"refusing delegate", [] { throw QNUtilException(5); }, 5},
        {"invalid key", [] { throw QNUtilException(QN_STS_SEC_INVALID_KEY); },
         QN_STS_SEC_INVALID_KEY},
        {"no memory", [] { throw std::bad_alloc(); }, QN_STS_OUT_OF_MEMORY},
        {"anything else", [] { throw 42; }, QN_STS_QG3_SECURITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Registered provider(new ScriptedProvider([&](const std::string&, int call) {
            if (call == 0) c.fail();
            return QNSecretText("secret");
        }));
        LockedImage image("secret");
        Bytes data;
        EXPECT_EQ(image.unlock("secret", data), c.status);
        EXPECT_EQ(data, encipher(kPlain, "secret"));
        EXPECT_EQ(image.unlock("secret", data), QN_STS_SUCCESS);
        EXPECT_EQ(data, kPlain);
    }
}

TEST(Unlock, MissingLockProviderOrKey) {
    Bytes data = kPlain;
    QG3PlaneData plane = planeOver(data);
    EXPECT_EQ(QNLock::MyUnlock(nullptr, QG3PlaneDesc(), plane), QN_STS_QG3_SECURITY);

    LockedImage image("secret");  // nobody registered for the password type
    EXPECT_EQ(image.unlock("secret", data), QN_STS_QG3_SECURITY);

    // A key of a provider type for which nobody is registered.
    Registered provider(new ScriptedProvider("secret"));
    QG3SecurityPacket other(securityType());
    ASSERT_EQ(readPacket(other, cat({{1, 1, 1}, keyRecord("secret", 9)})), QN_STS_SUCCESS);
    EXPECT_EQ(QNLock::MyUnlock(other.getLock(), QG3PlaneDesc(), plane), QN_STS_QG3_SECURITY);
    EXPECT_EQ(provider.as<ScriptedProvider>().calls(), 0);
}

TEST(Unlock, PlanesOutsideTheLockStayAsTheyAre) {
    Registered provider(new ScriptedProvider("secret"));
    // Per scale, last locked scale 0 of 2 levels: only the finest scale (subbands 5 to 8).
    LockedImage scale("secret", {2, 0, 2});
    Bytes data;
    EXPECT_EQ(scale.unlock("secret", data, 8), QN_STS_SUCCESS);
    EXPECT_EQ(data, kPlain);
    EXPECT_EQ(scale.unlock("secret", data, 4), QN_STS_SUCCESS);
    EXPECT_EQ(data, encipher(kPlain, "secret"));  // not locked: left enciphered as given

    // A scene lock reads the key from the plane: 255 is open, an id beyond the keys refused.
    LockedImage scene("secret", {3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 9});
    EXPECT_EQ(scene.unlock("secret", data, 0, 1), QN_STS_SUCCESS);
    EXPECT_EQ(data, kPlain);
    EXPECT_EQ(scene.unlock("secret", data, 8, 255), QN_STS_SUCCESS);
    EXPECT_EQ(data, encipher(kPlain, "secret"));
    EXPECT_EQ(scene.unlock("secret", data, 8, 2), QN_STS_QG3_SECURITY);
}

TEST(Unlock, OldRecordsCarryTheEncipheredContentKey) {
    // The content key, enciphered with the user's key (the SHA-1 of the password).
    const Bytes content = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12};
    Bytes stored = content;
    Encryption user;
    const Bytes userKey = contentKeyOf("pw");
    user.setKey(userKey.data(), userKey.size());
    user.encrypt(stored.data(), stored.size());
    const Bytes body =
        cat({{1, 1, 1, 0, uint8_t(content.size()), 1}, stored, storedDigestOf("pw")});
    QG3SecurityPacket packet(securityType(1));
    ASSERT_EQ(readPacket(packet, body), QN_STS_SUCCESS);

    Registered provider(new ScriptedProvider("pw"));
    Bytes data = kPlain;
    Encryption plane;
    plane.setKey(content.data(), content.size());
    plane.encrypt(data.data(), data.size());
    QG3PlaneData record = planeOver(data);
    EXPECT_EQ(QNLock::MyUnlock(packet.getLock(), QG3PlaneDesc(), record), QN_STS_SUCCESS);
    EXPECT_EQ(data, kPlain);
}

// Two decodes meet the same locked key at once: the user is asked once and both planes open.
TEST(Unlock, OneKeyRecoveryUnderTwoThreads) {
    Registered provider(new ScriptedProvider([](const std::string&, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return QNSecretText("secret");
    }));
    LockedImage image("secret");
    Bytes first, second;
    QNStatus a = 1, b = 1;
    std::thread one([&] { a = image.unlock("secret", first); });
    std::thread two([&] { b = image.unlock("secret", second); });
    one.join();
    two.join();
    EXPECT_EQ(a, QN_STS_SUCCESS);
    EXPECT_EQ(b, QN_STS_SUCCESS);
    EXPECT_EQ(first, kPlain);
    EXPECT_EQ(second, kPlain);
    EXPECT_EQ(provider.as<ScriptedProvider>().calls(), 1);
}

// The whole chain with the password delegates an application would give a reader.
TEST(Unlock, ThroughPasswordDelegates) {
    struct Refusing : OmbrixPasswordDelegate {
        QNStatus reportIncorrectPassword() override { return 0; }
        QNStatus getPassword() override { return 5; }
    };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<OmbrixPasswordDelegate>()> make;
        QNStatus status;
    } cases[] = {
        {"right password", [] { return std::make_unique<OmbrixSimplePasswordDelegate>("secret"); },
         0},
        {"wrong password", [] { return std::make_unique<OmbrixSimplePasswordDelegate>("secreT"); },
         QN_STS_QG3_SECURITY},
        {"empty password", [] { return std::make_unique<OmbrixSimplePasswordDelegate>(""); },
         QN_STS_QG3_SECURITY},
        {"refusing delegate", [] { return std::make_unique<Refusing>(); }, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto delegate = c.make();
        delegate->registerProvider();
        LockedImage image("secret");
        Bytes data;
        EXPECT_EQ(image.unlock("secret", data), c.status);
        EXPECT_EQ(data == kPlain, c.status == 0);
    }
}
