/*
 * Converts between bytes and their hexadecimal or Base64 text through stateless static functions.
 * Encoding looks digits up directly, while Base64 decoding goes through a table built from the
 * encoding alphabet, so both directions agree. Both Base64 directions handle whole groups first
 * and then the few units left over. Decoding does not report bad characters, it puts zero bits in
 * their place.
 */
#include "QNBinToXXX.h"

#include <array>

namespace Quenlo {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr char kPad = '_';
// Both markers lie above 63, so value64 can tell them from digit values with one comparison, while
// isPad can still tell a pad from an invalid character.
constexpr uint8_t kPadValue = 64;
constexpr uint8_t kInvalid = 128;

// Each character of both alphabets to its value, the pad characters to 64, all else to 128.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
    table['+'] = 62;
    table['/'] = 63;
    table['='] = kPadValue;
    table['_'] = kPadValue;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

uint8_t hexNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

// The 6-bit value of a character; those outside both alphabets count as 0.
uint32_t value64(char c) {
    // The cast keeps a character above 127 from becoming a negative index where char is signed.
    const uint8_t v = kDecodeTable[static_cast<uint8_t>(c)];
    return v < 64 ? v : 0;
}

bool isPad(char c) { return kDecodeTable[static_cast<uint8_t>(c)] == kPadValue; }

}  // namespace

void QNBinToXXX::bin2hex(const uint8_t* begin, const uint8_t* end, char* out) {
    for (const uint8_t* p = begin; p < end; ++p) {
        *out++ = kHexDigits[*p >> 4];
        *out++ = kHexDigits[*p & 0x0F];
    }
}

void QNBinToXXX::hex2bin(const char* begin, const char* end, uint8_t* out) {
    for (const char* p = begin; end - p >= 2; p += 2) {
        *out++ = static_cast<uint8_t>((hexNibble(p[0]) << 4) | hexNibble(p[1]));
    }
}

size_t QNBinToXXX::encode64(const uint8_t* begin, const uint8_t* end, char* out) {
    char* const start = out;
    const uint8_t* p = begin;
    for (; end - p >= 3; p += 3) {
        const uint32_t group = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    const ptrdiff_t rest = end - p;
    // One leftover byte gives two digits and two pads, two bytes give three digits and one pad:
    // the single byte 0xFF fills the group with 0xFF0000, whose digits 63 and 48 become ".w__".
    if (rest > 0) {
        const uint32_t group = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
        *out++ = kPad;
    }
    return static_cast<size_t>(out - start);
}

size_t QNBinToXXX::decode64(const char* begin, const char* end, uint8_t* out) {
    while (end > begin && isPad(end[-1])) --end;
    uint8_t* const start = out;
    const char* p = begin;
    for (; end - p >= 4; p += 4) {
        const uint32_t group =
            (value64(p[0]) << 18) | (value64(p[1]) << 12) | (value64(p[2]) << 6) | value64(p[3]);
        *out++ = static_cast<uint8_t>(group >> 16);
        *out++ = static_cast<uint8_t>(group >> 8);
        *out++ = static_cast<uint8_t>(group);
    }
    const ptrdiff_t rest = end - p;
    // Two digits carry 12 bits, enough for one byte, and three carry 18, enough for two; ".w"
    // gives back 0xFF0000 and so the byte 0xFF. A single leftover digit holds only 6 bits and
    // yields nothing.
    if (rest >= 2) {
        uint32_t group = (value64(p[0]) << 18) | (value64(p[1]) << 12);
        if (rest == 3) group |= value64(p[2]) << 6;
        *out++ = static_cast<uint8_t>(group >> 16);
        if (rest == 3) *out++ = static_cast<uint8_t>(group >> 8);
    }
    return static_cast<size_t>(out - start);
}

}  // namespace Quenlo
