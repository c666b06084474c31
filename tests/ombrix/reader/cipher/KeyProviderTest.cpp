/*
 * Checks how key providers turn a password into key text and binary key, and how they report a
 * wrong one. Key text is the SHA-1 of the password and a salt picked by lock type, written as 40
 * upper-case hex digits. The binary key is the SHA-1 of the password alone for the password
 * providers, and the characters of the key text for the generic one. The stream provider also
 * prompts and reads a line, so its tests compare the exact output and the limits on input.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "CipherTestSupport.h"
#include "KeyProviderGeneric.h"
#include "KeyProviderPwdBuf.h"
#include "KeyProviderPwdIStream.h"
#include "QNSecurityStatus.h"
#include "SecurityException.h"

using namespace Quenlo;
using namespace CipherTest;

namespace {

std::string hexOf(const EncryptSupportSizeAwareBuffer<unsigned char>& key) {
    return toHex(key.get(), key.getSize());
}

// The status a provider call throws, 0 when it returns.
template <typename F>
QNStatus thrown(F&& call) {
    // Catching the base type also covers SecurityException, so one helper serves both kinds of
    // failure.
    try {
        call();
        return QN_STS_SUCCESS;
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

}  // namespace

// Expected values from sha1sum over the text followed by the salt (upper-cased), and over the
// password alone for the binary keys.
TEST(KeyProvider, TransformAndBinaryKeysMatchSha1sum) {
    struct Case {
        // The second text is UTF-8 and its literal is split on purpose: a hex escape takes in
        // every hex digit that follows, so an unsplit \xAF before the letter c would be read as
        // one longer escape.
        const char* text;
        const char* passwordKey;  // lock type 1
        const char* otherKey;     // any other lock type
        const char* binary;       // SHA-1 of the password
    } cases[] = {
        {"secret", "D2BB112E873549D65008BE3D56F52888621E5999",
         "7EBE11684C8D31AC7F4966DA62F3D735A4EF788E", "E5E9FA1BA31ECD1AE84F75CAAA474F3A663F05F4"},
        {"\xC3\x9Cn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9 pass",
         "7B3A291DDA0039ADBDA597E4AEA4F2DDA88D1366", "63D95F461481A601F7E1EA0F8A12B57AE0163902",
         "0405686232D6EFBC141FB7F27CCF5F7EA43F3A5A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeyProvider::transform(c.text, KeyProvider::TYPE_PASSWORD), c.passwordKey);
        EXPECT_EQ(KeyProvider::transform(c.text, KeyProvider::TYPE_NONE), c.otherKey);
        // TYPE_ERROR and TYPE_NONE share a salt; only the password type has its own.
        EXPECT_EQ(KeyProvider::transform(c.text, KeyProvider::TYPE_ERROR), c.otherKey);

        KeyProviderPwdBuf pwd;
        pwd.setPwd(c.text);
        EXPECT_EQ(pwd.getKey(KeyProvider::DIR_UNLOCK), c.passwordKey);
        // The expected hash covers the password alone, so neither the salt nor the key name enters
        // the binary key.
        EXPECT_EQ(hexOf(pwd.getBinaryKey("any", KeyProvider::DIR_LOCK)), c.binary);

        KeyProviderGeneric generic(c.text, KeyProvider::TYPE_NONE);
        // The constructor's text isn't handed back as it stands; getKey returns its transform for
        // the provider's lock type. For the binary key, the 40 characters become 40 bytes, so a
        // key text starting "7E" starts 3745 in hex.
        EXPECT_EQ(generic.getKey(KeyProvider::DIR_LOCK), c.otherKey);
        // The default binary key is the characters of the key text.
        EXPECT_EQ(hexOf(generic.getBinaryKey("any", KeyProvider::DIR_LOCK)),
                  toHex(reinterpret_cast<const uint8_t*>(c.otherKey), 40));
    }
    // Even the empty text has a transform (the salt alone).
    EXPECT_EQ(KeyProvider::transform("", KeyProvider::TYPE_PASSWORD),
              "A34291666C238F522B58A82517BB67DC48521E65");
}

// transform gives a salt-only hash for the empty text, but the providers don't pass that on: with
// no password they return an empty key, which a caller can tell from a real one.
TEST(KeyProvider, EmptyPasswordsGiveEmptyKeys) {
    KeyProviderPwdBuf pwd;
    EXPECT_TRUE(pwd.getKey(KeyProvider::DIR_UNLOCK).empty());
    EXPECT_EQ(pwd.getBinaryKey("k", KeyProvider::DIR_UNLOCK).getSize(), 0u);
    KeyProviderGeneric generic;
    EXPECT_TRUE(generic.getKey(KeyProvider::DIR_UNLOCK).empty());
    EXPECT_EQ(generic.getBinaryKey("k", KeyProvider::DIR_UNLOCK).getSize(), 0u);
}

TEST(KeyProvider, LockTypesMessagesAndWrongKeyReports) {
    KeyProviderGeneric generic;
    struct Case {
        // The value 9 in the last row matches no named type and shows that unknown types fall back
        // to the wrong-key message.
        KeyProvider::LOCK_TYPE type;
        const char* message;
    } cases[] = {
        {KeyProvider::TYPE_ERROR, "QN_MSG_StatusSecExceptTYPE_ERROR"},
        {KeyProvider::TYPE_PASSWORD, "QN_MSG_StatusSecExceptKeyProviderPasswordFail"},
        {KeyProvider::TYPE_NONE, "QN_MSG_StatusSecExceptUNLOCK_WRONG_KEY"},
        {static_cast<KeyProvider::LOCK_TYPE>(9), "QN_MSG_StatusSecExceptUNLOCK_WRONG_KEY"},
    };
    KeyProviderPwdBuf pwd;
    EXPECT_EQ(pwd.getFailMsg(), cases[1].message);
    // The generic provider keeps its own message whatever its type.
    for (const auto& c : cases) {
        generic.setLockType(c.type);
        EXPECT_EQ(generic.getLockType(), c.type);
        EXPECT_EQ(generic.getFailMsg(), "key is valid but doesn't match image's lock");
    }
    generic.setFailMsg("mine");
    EXPECT_EQ(generic.getFailMsg(), "mine");

    // A provider with the base's message and report.
    struct Plain : KeyProvider {
        // Changed by the loop below on one and the same object, which shows that the base asks
        // getLockType on every getFailMsg call instead of storing the message.
        KeyProvider::LOCK_TYPE type = TYPE_ERROR;
        QNSecretText getKey(LOCK_DIR) override { return "k"; }
        LOCK_TYPE getLockType() const override { return type; }
    } plain;
    for (const auto& c : cases) {
        plain.type = c.type;
        EXPECT_EQ(plain.getFailMsg(), c.message);
    }
    // The base reports a wrong key by throwing. The status is checked here and the exception's
    // class on the next line, as the helper would accept the base class too.
    EXPECT_EQ(thrown([&] { plain.notifyKeyIncorrect(); }), QN_STS_SEC_UNLOCK_WRONG_KEY);
    EXPECT_THROW(plain.notifyKeyIncorrect(), SecurityException);
}

// The input must be a line ended by a newline and at most 99 characters long: 99 pass, while 100
// or a missing newline give an internal error. An empty line is accepted as an empty password.
TEST(KeyProvider, StreamProviderPromptsAndReads) {
    struct Case {
        std::string input;
        // An unknown direction such as 3 changes the prompt to "Internal Error", yet the line is
        // still read and returned.
        KeyProvider::LOCK_DIR direction;
        QNStatus status;
        // Null stands for the password of 99 letters, which the check below builds itself.
        const char* password;
        const char* prompt;
    } cases[] = {
        {"hunter2\nrest", KeyProvider::DIR_UNLOCK, 0, "hunter2",
         "\nEnter password for This Ombrix image "},
        {"\n", KeyProvider::DIR_LOCK, 0, "", "\nEnter password for This Ombrix image "},
        {std::string(99, 'p') + "\n", KeyProvider::DIR_UNLOCK, 0, nullptr,
         "\nEnter password for This Ombrix image "},
        {std::string(100, 'p') + "\n", KeyProvider::DIR_UNLOCK, QN_STS_SEC_INTERNAL, "",
         "\nEnter password for This Ombrix image "},
        {"no newline", KeyProvider::DIR_UNLOCK, QN_STS_SEC_INTERNAL, "",
         "\nEnter password for This Ombrix image "},
        {"x\n", static_cast<KeyProvider::LOCK_DIR>(3), 0, "x", "Internal Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        KeyProviderPwdIStream provider(&in, &out);
        QNSecretText got;
        EXPECT_EQ(thrown([&] { got = provider.getTheKey(c.direction); }), c.status);
        // Compared for the failing cases too, because the prompt is written before the input is
        // read.
        EXPECT_EQ(out.str(), c.prompt);
        if (c.status == 0) {
            // Only looked at after success; when getTheKey throws, nothing is assigned to got.
            EXPECT_EQ(got, c.password ? c.password : std::string(99, 'p').c_str());
        }
    }
    // Here the provider is driven through getBinaryKey, which prompts and reads by itself. Without
    // a key name, as in the table above, the prompt says "This Ombrix image" instead.
    std::istringstream in("pw\n");
    std::ostringstream out;
    KeyProviderPwdIStream provider(&in, &out);
    // The key name reaches the prompt; the bytes are the SHA-1 of the line.
    EXPECT_EQ(hexOf(provider.getBinaryKey("scale 2", KeyProvider::DIR_UNLOCK)),
              "1A91D62F7CA67399625A4368A6AB5D4A3BAA6073");
    EXPECT_EQ(out.str(), "\nEnter password for scale 2 ");
    // Unlike the base, this provider doesn't throw: it writes its message to the output stream,
    // straight after the prompt, and returns.
    provider.notifyKeyIncorrect();
    EXPECT_EQ(out.str(), "\nEnter password for scale 2 Incorrect password\n");
}

// The standard streams carry the worker's protocol: the provider stays off them entirely.
TEST(KeyProvider, StreamProviderRefusesStandardStreams) {
    std::istringstream in("pw\n");
    std::ostringstream out;
    // A separate stream object over the buffer of std::cout. Comparing stream addresses wouldn't
    // recognise it, so the provider has to compare buffers. The wrapper doesn't own the buffer,
    // and destroying it leaves std::cout working.
    std::ostream sharesCout(std::cout.rdbuf());
    std::istream sharesCin(std::cin.rdbuf());
    struct Case {
        std::istream* in;
        std::ostream* out;
    } cases[] = {{&std::cin, &out},  {&in, &std::cout}, {&in, &std::cerr}, {&in, &sharesCout},
                 {&sharesCin, &out}, {nullptr, &out},   {&in, nullptr}};
    // Each pair joins one usable stream with one that is refused or null, and a single bad one is
    // enough to make getTheKey throw.
    for (const auto& c : cases) {
        KeyProviderPwdIStream provider(c.in, c.out);
        EXPECT_EQ(thrown([&] { provider.getTheKey(KeyProvider::DIR_UNLOCK); }),
                  QN_STS_SEC_INTERNAL);
        // Called outside thrown(), so an exception here would fail the test; with refused or null
        // streams it must return without writing.
        provider.notifyKeyIncorrect();
    }
    // Still empty after the cases that paired this stream with a refused input, so the check comes
    // before the prompt.
    EXPECT_EQ(out.str(), "");
    // Position 0 shows that nothing was read from the good input either; tellg would give -1 if a
    // read had failed.
    EXPECT_EQ(in.tellg(), 0);
}
