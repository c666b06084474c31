/*
 * Exercises Encryption as a cipher that works in place, keeps the data's length and starts every
 * call from the same fixed vector. Key handling is covered by the length bounds, the refusal that
 * keeps the old key, random keys and changes of key on one object. Round trips show that both
 * directions agree with each other, while the openssl command serves as an independent reference
 * for the actual bytes. Test data comes from generators with fixed seeds, so a failing input can
 * be produced again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../../foundation/TestTempDir.h"
#include "CipherTestSupport.h"
#include "Encryption.h"
#include "QNSecurityStatus.h"
#include "SecurityException.h"

using namespace Quenlo;
using namespace CipherTest;

namespace {

// Takes the generator by reference, so successive calls continue one sequence; a copy would hand
// the key and the plaintext the same leading bytes. The low 8 bits of each draw are kept.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// 4009 from setKey, as SecurityException.
QNStatus setKeyStatus(Encryption& e, const void* key, unsigned long length) {
    // Other exception types pass through and fail the test.
    try {
        e.setKey(key, length);
        return QN_STS_SUCCESS;
    } catch (const SecurityException& ex) {
        return ex.status;
    }
}

}  // namespace

// Keys of 1 to 72 bytes are accepted. checkKey answers 0 for an empty key, 1 for one that is too
// long and 2 for a usable one; setKey refuses the first two with the same status.
TEST(Encryption, CheckKeyAndSetKeyBounds) {
    const std::string k72(72, 'k'), k73(73, 'k');
    struct Case {
        std::string key;
        int check;
        QNStatus set;
    } cases[] = {
        {"", 0, QN_STS_SEC_INVALID_KEY},
        {"a", 2, QN_STS_SUCCESS},
        {k72, 2, QN_STS_SUCCESS},
        {k73, 1, QN_STS_SEC_INVALID_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        EXPECT_EQ(Encryption::checkKey(c.key.c_str()), c.check);
        EXPECT_EQ(Encryption::checkKey(c.key.data(), c.key.size()), c.check);
        Encryption e;
        // Gives a refused key something to leave in place, so that a setKey which cleared or
        // overwrote the key before checking it would show up below.
        e.setKey("previous");
        EXPECT_EQ(setKeyStatus(e, c.key.data(), c.key.size()), c.set);
        // A refused key leaves the previous one in place.
        const std::string expected = c.set == QN_STS_SUCCESS ? c.key : "previous";
        // The string is built from pointer and length, as the key bytes need not end in a null.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.getKeyBytes()), e.getKeyLength()),
                  expected);
    }
    // A null pointer counts as an empty key.
    EXPECT_EQ(Encryption::checkKey(nullptr), 0);
}

// The sizes lie around the 8-byte block: part of a block (1, 7), exactly one (8), one byte over
// (9) and 125 whole blocks (1000).
TEST(Encryption, RoundTripDeterministicAndKeyless) {
    std::mt19937 rng(7);
    Encryption keyless;
    for (size_t n : {1u, 7u, 8u, 9u, 1000u}) {
        SCOPED_TRACE(n);
        const auto plain = randomBytes(rng, n);
        auto data = plain;
        // With no key set, both calls leave the data as it is and raise no error.
        keyless.encrypt(data.data(), data.size());
        EXPECT_EQ(data, plain);
        keyless.decrypt(data.data(), data.size());
        EXPECT_EQ(data, plain);

        Encryption e;
        e.setKey("a key of some length");
        auto once = plain, twice = plain;
        e.encrypt(once.data(), once.size());
        e.encrypt(twice.data(), twice.size());
        EXPECT_EQ(once, twice);  // every call restarts from the fixed vector
        // Even for a single byte this doesn't depend on luck between runs, because key, vector and
        // seed are all fixed.
        EXPECT_NE(once, plain);
        e.decrypt(once.data(), once.size());
        EXPECT_EQ(once, plain);

        // twice still holds ciphertext here. If encrypt changed it after the reset, the later
        // decrypt with the same key couldn't give back the plaintext.
        e.resetKey();
        EXPECT_FALSE(e.isKeySet());
        e.encrypt(twice.data(), twice.size());  // passes unchanged again
        e.setKey("a key of some length");
        e.decrypt(twice.data(), twice.size());
        EXPECT_EQ(twice, plain);
    }
}

TEST(Encryption, RandomKeyIs72BytesBelow255) {
    Encryption e;
    e.setRandomKey();
    ASSERT_EQ(e.getKeyLength(), Encryption::MAX_KEY_LENGTH);
    // Copied out, because the next setRandomKey replaces the key of this object.
    std::vector<uint8_t> first(e.getKeyBytes(), e.getKeyBytes() + 72);
    for (uint8_t b : first) EXPECT_LT(b, 255);
    e.setRandomKey();
    EXPECT_NE(std::vector<uint8_t>(e.getKeyBytes(), e.getKeyBytes() + 72), first);
}

// The fixed-vector cipher equals OpenSSL's own bf-cfb (64-bit feedback) with the vector
// E3 A6 82 4C F0 D9 31 5B (0x5B31D9F04C82A6E3 in little-endian order) on random data.
TEST(Encryption, MatchesOpensslEncBfCfb) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(std::system("command -v openssl >/dev/null 2>&1"), 0) << "the test needs openssl";
    TestTempDir dir;
    std::mt19937 rng(20261216);
    // 29 and 10007 end in partial blocks (3 * 8 + 5 and 1250 * 8 + 7), which the stream mode must
    // handle without padding.
    for (size_t n : {1u, 8u, 29u, 4096u, 10007u}) {
        SCOPED_TRACE(n);
        // 16 bytes is the key length openssl uses for bf-cfb, so -K gets exactly 32 hex digits.
        const auto key = randomBytes(rng, 16);
        const auto plain = randomBytes(rng, n);
        const std::string in = dir.write("plain.bin", std::string(plain.begin(), plain.end()));
        const std::string out = dir.file("cipher.bin");
        // OpenSSL keeps Blowfish in its legacy provider, and naming one provider stops the default
        // one from loading by itself, so both are named. -K and -iv pass raw values, which avoids
        // key derivation and a salt header in the output.
        const std::string command = "openssl enc -bf-cfb -provider legacy -provider default -K " +
                                    toHex(key.data(), key.size()) + " -iv E3A6824CF0D9315B -in " +
                                    in + " -out " + out + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string expected = TestTempDir::read(out);

        Encryption e;
        e.setKey(key.data(), key.size());
        auto data = plain;
        e.encrypt(data.data(), data.size());
        EXPECT_EQ(std::string(data.begin(), data.end()), expected);
        e.decrypt(data.data(), data.size());
        EXPECT_EQ(data, plain);
    }
}

// Keys set one after another (as a lock's keys share one cipher) each give their own result.
TEST(Encryption, SwitchingKeysUsesEachKey) {
    const std::string plain = "the bytes of one small plane";
    // Enciphers a fresh copy of the same text each time, so results differ only through the key.
    auto with = [&](Encryption& e, const char* key) {
        e.setKey(key);
        std::string data = plain;
        e.encrypt(data.data(), data.size());
        return data;
    };
    // a and b see one key each and supply the reference results; shared has to match them while
    // its key changes.
    Encryption a, b, shared;
    const std::string first = with(a, "first key"), second = with(b, "second key");
    EXPECT_NE(first, second);
    // Two rounds give the order first, first, second, first, first, second. That covers setting
    // the same key again, changing to another and changing back.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(with(shared, "first key"), first);
        EXPECT_EQ(with(shared, "first key"), first);
        EXPECT_EQ(with(shared, "second key"), second);
    }
}
