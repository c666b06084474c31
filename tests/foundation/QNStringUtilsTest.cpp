/*
 * Checks number parsing and formatting, case mapping, and two separate kinds of narrow-wide
 * conversion. towcs and tostr convert one unit at a time without decoding, while WideToUTF8 and
 * UTF8ToWide translate real UTF-8. Functions that return strings turn null into an empty string;
 * those that return raw arrays turn null into null, and otherwise hand the caller an array to
 * delete. The expected values need a wchar_t of 32 bits.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "QNStringUtils.h"

namespace qnstringutilstest {

using namespace Quenlo;

TEST(QNStringUtils, Numbers) {
    EXPECT_EQ(QNStringUtils::itoa(-42), "-42");
    // The old text shows that itoa replaces the string's contents and does not append.
    std::string s = "old";
    QNStringUtils::itoa(2147483647, s);
    EXPECT_EQ(s, "2147483647");
    std::wstring w = L"old";
    QNStringUtils::itoa(-7, w);
    EXPECT_EQ(w, L"-7");

    // Parsing skips leading blanks and stops at the first character that cannot belong to the
    // number; text without a number gives 0. Narrow and wide overloads must agree.
    const struct {
        const char* text;
        long value;
    } longs[] = {{"  17abc", 17}, {"-3", -3}, {"abc", 0}, {"", 0}};
    for (const auto& c : longs) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QNStringUtils::atol(std::string(c.text)), c.value);
        EXPECT_EQ(QNStringUtils::atol(QNStringUtils::towcs(c.text)), c.value);
    }
    const struct {
        const char* text;
        double value;
    } doubles[] = {{"2.5e3", 2500.0}, {" -0.5x", -0.5}, {"x", 0.0}};
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(QNStringUtils::atod(std::string(c.text)), c.value);
        EXPECT_DOUBLE_EQ(QNStringUtils::atod(QNStringUtils::towcs(c.text)), c.value);
    }
}

TEST(QNStringUtils, WideningAndNarrowing) {
    EXPECT_EQ(QNStringUtils::tostr(QNStringUtils::towcs("abc")), "abc");
    EXPECT_EQ(QNStringUtils::towcs(std::string("ab")), L"ab");
    // Widening extends the sign, so 0xE9 becomes -23, not U+00E9. Narrowing keeps the low 8 bits,
    // which brings back 0xE9.
    const std::wstring high = QNStringUtils::towcs("a\xE9");
    ASSERT_EQ(high.size(), 2u);
    EXPECT_EQ(high[1], static_cast<wchar_t>(-23));  // 0xE9 read as a signed byte
    EXPECT_EQ(QNStringUtils::tostr(high), "a\xE9");
    // The cast picks an overload; a bare nullptr would fit both pointer types.
    EXPECT_EQ(QNStringUtils::towcs(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(QNStringUtils::towcs(""), L"");
    EXPECT_EQ(QNStringUtils::towcs(L"w"), L"w");
    EXPECT_EQ(QNStringUtils::towcs(static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(QNStringUtils::towcs(std::wstring(L"x")), L"x");

    // 0x100 has a zero low byte, which ends the narrowed text, so the 0x42 after it is lost, even
    // from a std::wstring that knows its length.
    const wchar_t zeroLowBits[] = {0x41, 0x100, 0x42, 0};
    EXPECT_EQ(QNStringUtils::tostr(zeroLowBits), "A");
    EXPECT_EQ(QNStringUtils::tostr(std::wstring(zeroLowBits)), "A");
    // 0x141 keeps only 0x41, the letter A.
    const wchar_t lowBits[] = {0x141, 0x42, 0};
    EXPECT_EQ(QNStringUtils::tostr(lowBits), "AB");
    EXPECT_EQ(QNStringUtils::tostr(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(QNStringUtils::tostr(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(QNStringUtils::tostr("abc"), "abc");
    EXPECT_EQ(QNStringUtils::tostr(std::string("abc")), "abc");
}

// Only ASCII letters change. Bytes from 0x80 up pass through, so UTF-8 sequences survive, and wide
// letters such as U+00E9 keep their case too.
TEST(QNStringUtils, CaseMapping) {
    const struct {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"a-z\xE9", "a-z\xE9", "A-Z\xE9"},
        {"MiXeD 09", "mixed 09", "MIXED 09"},
        {"\xC9\xFF", "\xC9\xFF", "\xC9\xFF"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QNStringUtils::toLower(c.text), c.lower);
        EXPECT_EQ(QNStringUtils::toUpper(c.text), c.upper);
    }
    EXPECT_EQ(QNStringUtils::toLower(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(QNStringUtils::toUpper(L"ab\u00e9\u0100z"), L"AB\u00e9\u0100Z");
    EXPECT_EQ(QNStringUtils::toLower(L"AB\u00c9Z"), L"ab\u00c9z");
    EXPECT_EQ(QNStringUtils::toUpper(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(QNStringUtils, CompareNoCase) {
    EXPECT_EQ(QNStringUtils::compare_no_case(std::string("Abc"), std::string("aBC")), 0);
    EXPECT_EQ(QNStringUtils::compare_no_case("Abc", "aBC"), 0);
    EXPECT_EQ(QNStringUtils::compare_no_case(std::wstring(L"Abc"), std::wstring(L"aBC")), 0);
    EXPECT_NE(QNStringUtils::compare_no_case(L"Abc", L"aBC"), 0);  // wcscmp: exact
    EXPECT_EQ(QNStringUtils::compare_no_case(L"Abc", L"Abc"), 0);
    // Shows that case is folded before ordering: compared as raw bytes, 'a' (97) would sort after
    // 'A' (65) and the result would be positive.
    EXPECT_LT(QNStringUtils::compare_no_case("abc", "ABD"), 0);
    EXPECT_GT(QNStringUtils::compare_no_case("b", "A"), 0);
}

TEST(QNStringUtils, WideToUTF8) {
    // A lone surrogate ends the conversion, and what came before it is kept: only "a" comes out.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xDC00), L'b', 0};
    // A value past U+10FFFF is replaced by U+FFFD, bytes EF BF BD, and the conversion goes on to
    // the "b". The expected literal is split because b is a hex digit and would otherwise join the
    // \xBD escape.
    const wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
    const struct {
        const wchar_t* text;
        const char* utf8;
    } cases[] = {
        {L"abc", "abc"},
        {L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        // Four bytes are reserved per character, so characters above U+FFFF convert too.
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {surrogate, "a"},
        {beyond,
         "a\xEF\xBF\xBD"
         "b"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        // The array form of unique_ptr matters, as the result must be freed with delete[].
        std::unique_ptr<char[]> utf8(QNStringUtils::WideToUTF8(c.text));
        ASSERT_NE(utf8, nullptr);
        EXPECT_STREQ(utf8.get(), c.utf8);
    }
    EXPECT_EQ(QNStringUtils::WideToUTF8(nullptr), nullptr);
}

TEST(QNStringUtils, UTF8ToWide) {
    // Malformed input ends the conversion but still yields the valid text before it: C0 80 is an
    // overlong zero, F0 9F a sequence cut short, and ED A0 80 an encoded surrogate.
    const struct {
        const char* text;
        const wchar_t* wide;
    } cases[] = {
        {"abc", L"abc"},
        {"\xC3\xA9\xF0\x9F\x98\x80", L"\u00e9\U0001F600"},
        {"a\xC0\x80"
         "b",
         L"a"},
        {"ab\xF0\x9F", L"ab"},
        {"a\xED\xA0\x80", L"a"},
        {"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<wchar_t[]> wide(QNStringUtils::UTF8ToWide(c.text));
        ASSERT_NE(wide, nullptr);
        EXPECT_STREQ(wide.get(), c.wide);
    }
    EXPECT_EQ(QNStringUtils::UTF8ToWide(nullptr), nullptr);
}

// Both directions leave these UTF-8 bytes as they are.
TEST(QNStringUtils, NativeCopies) {
    const char* text = "d/\xC3\xA9";
    std::unique_ptr<char[]> utf8(QNStringUtils::NativeToUTF8(text));
    std::unique_ptr<char[]> native(QNStringUtils::UTF8ToNative(text));
    EXPECT_STREQ(utf8.get(), text);
    EXPECT_STREQ(native.get(), text);
    // The result must be a fresh array: the unique_ptr deletes it, which would be invalid for the
    // literal itself.
    EXPECT_NE(utf8.get(), text);
    EXPECT_EQ(QNStringUtils::NativeToUTF8(nullptr), nullptr);
    EXPECT_EQ(QNStringUtils::UTF8ToNative(nullptr), nullptr);
}

}  // namespace qnstringutilstest
