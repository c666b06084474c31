// Known answers from the published Blowfish (Schneier) and SHA-1 (NIST CAVS) vectors.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CipherTestSupport.h"
#include "Encryption.h"
#include "QNBlowfish.h"

using namespace Quenlo;
using namespace CipherTest;

// Each entry is checked in both directions. readVectorFile returns no entries when the file can't
// be opened, so the count check stops the test there instead of letting an empty loop pass.
TEST(CipherVectors, BlowfishEcbEveryEntry) {
    const auto entries = readVectorFile(kVectorRoot + "ciphers/Blowfish/bf-ecb.txt");
    ASSERT_GE(entries.size(), 50u);
    size_t shortest = 100, longest = 0;
    for (const auto& e : entries) {
        const auto key = fromHex(e.at("KEY"));
        const auto plain = fromHex(e.at("PLAINTEXT"));
        const auto cipher = fromHex(e.at("CIPHERTEXT"));
        // Must hold before the block calls below, which are given no length and work on eight
        // bytes.
        ASSERT_EQ(plain.size(), QNBlowfish::kBlockBytes);
        shortest = std::min(shortest, key.size());
        longest = std::max(longest, key.size());
        QNBlowfish bf;
        bf.setKey(key.data(), key.size());
        uint8_t out[8], back[8];
        bf.encryptBlock(plain.data(), out);
        EXPECT_EQ(toHex(out, 8), e.at("CIPHERTEXT")) << "COUNT " << e.at("COUNT");
        // Deciphers the published ciphertext, not the block just produced, so an error in one
        // direction can't hide behind the other.
        bf.decryptBlock(cipher.data(), back);
        EXPECT_EQ(toHex(back, 8), e.at("PLAINTEXT")) << "COUNT " << e.at("COUNT");
    }
    // Key lengths in bytes: the file runs from 8 hex digits (4 bytes) to 48 (24 bytes), which
    // shows that setKey was tried with keys of varying length.
    EXPECT_EQ(shortest, 4u);
    EXPECT_EQ(longest, 24u);
}

TEST(CipherVectors, BlowfishCfb64Entry) {
    const auto entries = readVectorFile(kVectorRoot + "ciphers/Blowfish/bf-cfb.txt");
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    const auto key = fromHex(e.at("KEY"));
    const auto iv = fromHex(e.at("IV"));
    auto data = fromHex(e.at("PLAINTEXT"));
    QNBlowfish bf;
    bf.setKey(key.data(), key.size());

    uint8_t vector[8];
    // cfb64 changes the vector it is given, so it works on a copy and iv stays intact for the
    // second pass.
    std::copy(iv.begin(), iv.end(), vector);
    int position = 0;
    bf.cfb64(data.data(), data.data(), data.size(), vector, position, true);  // in place
    EXPECT_EQ(toHex(data.data(), data.size()), e.at("CIPHERTEXT"));

    // Deciphering in two uneven pieces carries the feedback state across the calls.
    std::copy(iv.begin(), iv.end(), vector);
    // Enciphering has moved both the vector and the position; deciphering must start from the same
    // state as enciphering did.
    position = 0;
    // 11 bytes are one 8-byte block and 3 bytes of the next, so the second call has to resume in
    // mid-block.
    bf.cfb64(data.data(), data.data(), 11, vector, position, false);
    bf.cfb64(data.data() + 11, data.data() + 11, data.size() - 11, vector, position, false);
    EXPECT_EQ(toHex(data.data(), data.size()), e.at("PLAINTEXT"));
}

TEST(CipherVectors, Sha1NistMessages) {
    size_t checked = 0;
    for (const char* file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
        const auto entries = readVectorFile(kVectorRoot + "hashes/SHA1/" + file);
        ASSERT_GE(entries.size(), 60u) << file;
        for (const auto& e : entries) {
            // Groups without a Len carry no message, and at() would throw on them.
            if (!e.count("Len")) continue;
            const size_t bits = std::strtoul(e.at("Len").c_str(), nullptr, 10);
            auto msg = fromHex(e.at("Msg"));
            msg.resize(bits / 8);  // "Len = 0" comes with a placeholder byte
            unsigned char digest[Encryption::DIGEST_LENGTH];
            Encryption::sha(msg.data(), msg.size(), digest);
            std::string expected = e.at("MD");
            // toHex writes upper-case digits, so the expected digest is brought to the same case.
            for (char& c : expected) c = static_cast<char>(std::toupper(c));
            EXPECT_EQ(toHex(digest, sizeof digest), expected) << file << " Len " << bits;
            ++checked;
        }
    }
    // Counts the entries really hashed, so none can drop out unnoticed through the Len test above.
    EXPECT_EQ(checked, 65u + 64u);
}
