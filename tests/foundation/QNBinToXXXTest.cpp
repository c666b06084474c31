/*
 * Checks the conversion of bytes to text and back, in hexadecimal and in a base-64 form that
 * writes '-', '.' and '_' where the standard one has '+', '/' and '='. The two helpers size the
 * output before each call, because the converters write through a bare pointer. Tables fix the
 * exact results, also for short or odd input, and a round trip joins both helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNBinToXXX.h"

namespace qnbintoxxxtest {

using namespace Quenlo;

namespace {

using Bytes = std::vector<uint8_t>;

// Each group of up to three bytes becomes four characters, padding included: 4 bytes need 4 * ((4
// + 2) / 3) = 8.
std::string encode(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const size_t n = QNBinToXXX::encode64(bytes.data(), bytes.data() + bytes.size(), out.data());
    EXPECT_EQ(n, out.size());
    return out;
}

// Four characters give at most three bytes, so the length of the text is always room enough; the
// returned count then trims the rest.
Bytes decode(const std::string& text) {
    Bytes out(text.size(), 0xAA);
    const size_t n = QNBinToXXX::decode64(text.data(), text.data() + text.size(), out.data());
    out.resize(n);
    return out;
}

}  // namespace

TEST(QNBinToXXX, Hex) {
    const Bytes bytes = {0x00, 0xAB, 0xFF};
    std::string hex(6, '?');
    QNBinToXXX::bin2hex(bytes.data(), bytes.data() + bytes.size(), hex.data());
    EXPECT_EQ(hex, "00ABFF");

    const struct {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"00abFF", {0x00, 0xAB, 0xFF}},
        {"7f", {0x7F}},
        {"", {}},
        {"1g", {0x10}},   // a non-hexadecimal character counts as 0
        {"123", {0x12}},  // a last, unpaired character is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes out(c.bytes.size() + 1, 0xEE);
        QNBinToXXX::hex2bin(c.text.data(), c.text.data() + c.text.size(), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.bytes);
        EXPECT_EQ(out.back(), 0xEE);  // nothing written beyond
    }
}

// FB EF BF splits into the six-bit values 62, 62, 62 and 63, which shows both special characters
// in "---.".
TEST(QNBinToXXX, Encode64) {
    const struct {
        Bytes bytes;
        std::string text;
    } cases[] = {
        {{0xFB}, "-w__"},
        {{0xFF, 0xFF}, "..8_"},
        {{'a', 'b', 'c'}, "YWJj"},
        {{'a', 'b', 'c', 'd'}, "YWJjZA__"},
        {{0xFB, 0xEF, 0xBF}, "---."},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes);
    }
}

// Decoding accepts both alphabets, and the padding may be missing: "-w" gives the same byte as
// "-w__" and "+w==".
TEST(QNBinToXXX, Decode64) {
    const struct {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"-w__", {0xFB}},
        {"+w==", {0xFB}},
        {"-w", {0xFB}},
        {"..8_", {0xFF, 0xFF}},
        {"//8=", {0xFF, 0xFF}},
        {"+++/", {0xFB, 0xEF, 0xBF}},
        {"YWJj", {'a', 'b', 'c'}},
        {"YWJjZ", {'a', 'b', 'c'}},  // a single remaining character gives nothing
        {"YWJjZA", {'a', 'b', 'c', 'd'}},
        {"____", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.bytes);
    }
}

TEST(QNBinToXXX, RoundTripsEveryByte) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // 37 is one more than a multiple of 3, so the lengths leave 0, 1 and 2 bytes over in turn and
    // meet each form of padding.
    for (size_t n = 0; n <= all.size(); n += 37) {
        const Bytes part(all.begin(), all.begin() + n);
        EXPECT_EQ(decode(encode(part)), part);
    }
}

}  // namespace qnbintoxxxtest
