/*
 * Checks the path from a password delegate to the keys made from its password. registerProvider
 * puts a provider for the password type into KeyProviderRegistry, and key requests on that
 * provider call the delegate's getPassword and read its buffer. The registry is shared between the
 * tests, so they depend on a delegate taking its provider out when it is destroyed. A provider can
 * be held longer than its delegate and must cope with that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CipherTestSupport.h"
#include "KeyProviderRegistry.h"
#include "OmbrixSimplePasswordDelegate.h"

using namespace Quenlo;
using namespace CipherTest;

namespace {

// A delegate that refuses with a set status or fills the whole buffer without a terminator.
struct Scripted : OmbrixPasswordDelegate {
    // Any value but 0 is returned before the buffer is touched, and the caller of getKey gets it
    // as the status of a QNUtilException.
    QNStatus refuse = 0;
    bool fillAll = false;
    int wrongReports = 0;
    QNStatus reportIncorrectPassword() override {
        ++wrongReports;
        return 0;
    }
    QNStatus getPassword() override {
        if (refuse) return refuse;
        // The whole buffer is written on each call, so zeros replace the x bytes of an earlier
        // full fill before the short text is copied in.
        std::memset(getPasswordBuffer(), fillAll ? 'x' : 0, getPasswordBufferLength());
        if (!fillAll) std::strcpy(getPasswordBuffer(), "scripted");
        return 0;
    }
};

KeyProviderRegistry::Provider passwordProvider() {
    return KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD);
}

// Gives the password text itself, unlike getKey, which returns a key derived from it. The provider
// must not be null and must be a KeyProviderPwd, since the cast is unchecked.
QNSecretText theKey(const KeyProviderRegistry::Provider& p) {
    return static_cast<KeyProviderPwd&>(*p).getTheKey(KeyProvider::DIR_UNLOCK);
}

}  // namespace

TEST(PasswordDelegate, SimpleDelegateKeepsAtMost255Characters) {
    struct Case {
        std::string password;
        size_t kept;
    } cases[] = {{"", 0}, {"pw", 2}, {std::string(255, 'a'), 255}, {std::string(300, 'b'), 255}};
    for (const auto& c : cases) {
        OmbrixSimplePasswordDelegate d(c.password.c_str());
        EXPECT_EQ(std::strlen(d.getPasswordBuffer()), c.kept);
        EXPECT_EQ(d.getPasswordBufferLength(), 256u);
        d.registerProvider();
        EXPECT_EQ(theKey(passwordProvider()), c.password.substr(0, c.kept).c_str());
    }
    EXPECT_TRUE(passwordProvider().isNull());  // each removed itself on destruction
}

TEST(PasswordDelegate, KeysComeFromTheRegisteredDelegate) {
    OmbrixSimplePasswordDelegate d("secret");
    d.registerProvider();
    const auto provider = passwordProvider();
    ASSERT_FALSE(provider.isNull());
    EXPECT_EQ(provider->getLockType(), KeyProvider::TYPE_PASSWORD);
    // The text key is not the hex form of the binary key below, so the two cannot stand in for
    // each other.
    EXPECT_EQ(provider->getKey(KeyProvider::DIR_UNLOCK),
              "D2E72760F2C2D48369D6678A307B9D9411E80197");
    // These 20 bytes are the SHA-1 of "secret" alone. The key name does not change them.
    const auto binary = provider->getBinaryKey("this image", KeyProvider::DIR_UNLOCK);
    EXPECT_EQ(toHex(binary.get(), binary.getSize()), "E5E9FA1BA31ECD1AE84F75CAAA474F3A663F05F4");
    EXPECT_NO_THROW(provider->notifyKeyIncorrect());  // the delegate's report, not 4012
}

TEST(PasswordDelegate, SecondRegistrationAnswersAndOutlivesTheFirst) {
    // Made with new so that it can be destroyed while the second is still registered.
    auto* first = new OmbrixSimplePasswordDelegate("one");
    OmbrixSimplePasswordDelegate second("two");
    first->registerProvider();
    second.registerProvider();
    EXPECT_EQ(theKey(passwordProvider()), "two");
    delete first;  // not the registered one: the second stays
    EXPECT_EQ(theKey(passwordProvider()), "two");
}

TEST(PasswordDelegate, RefusalsTerminatorAndReports) {
    Scripted d;
    d.registerProvider();
    // Fetched once and used throughout: later changes to d show through it because the delegate is
    // asked again for each key.
    const auto provider = passwordProvider();
    d.refuse = 5;
    try {
        provider->getKey(KeyProvider::DIR_UNLOCK);
        ADD_FAILURE() << "no exception";
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, 5u);
    }
    d.refuse = 0;
    d.fillAll = true;  // no terminator of its own: the text stops at the last byte
    EXPECT_EQ(theKey(provider), std::string(255, 'x').c_str());
    d.fillAll = false;
    EXPECT_EQ(theKey(provider), "scripted");
    provider->notifyKeyIncorrect();
    EXPECT_EQ(d.wrongReports, 1);
}

// A provider still held after its delegate went finds no password and reports to no one.
TEST(PasswordDelegate, ProviderOutlivingItsDelegate) {
    // Declared outside the block so that it keeps the provider alive after the delegate and the
    // registry entry are gone.
    KeyProviderRegistry::Provider held;
    {
        OmbrixSimplePasswordDelegate d("gone");
        d.registerProvider();
        held = passwordProvider();
    }
    EXPECT_TRUE(passwordProvider().isNull());
    EXPECT_TRUE(held->getKey(KeyProvider::DIR_UNLOCK).empty());
    EXPECT_NO_THROW(held->notifyKeyIncorrect());
}
