/*
 * Checks the converters between UTF-8, UTF-16 and UTF-32, and the UTF-8 validity test, against
 * tables of inputs and exact outcomes. The conversion tests list Case rows and pass them with a
 * converter to checkCases, which has run() do one conversion per row and compares the status, the
 * units consumed and the units written. The rows fix where a converter stops as well as what it
 * writes: after an early stop, the source count ends at the start of the character that could not
 * be converted. The last test calls isLegalUTF8Sequence directly, since that has no target to
 * fill.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ConvertUTF.h"

namespace convertutftest {

namespace {

// Holds counts and a copy of the output rather than pointers, because the target buffer inside
// run() is gone once it returns.
template <typename Unit>
struct Outcome {
    ConversionResult result;
    size_t read;                // source units consumed
    std::vector<Unit> written;  // target units written
};

// Runs one conversion over `source` into a target of `room` units.
template <typename From, typename To>
Outcome<To> run(ConversionResult (*convert)(const From**, const From*, To**, To*, ConversionFlags),
                const std::vector<From>& source, size_t room, ConversionFlags flags) {
    // The vector would not report a write past room by itself; a guard unit that no longer holds
    // its fill value does.
    std::vector<To> target(room + 1, To(0xAA));  // one guard unit past the end
    const From* s = source.data();
    To* t = target.data();
    // The converter receives the addresses of s and t and moves both on, so the distance from each
    // buffer's start gives the counts returned below. The end it is given excludes the guard unit.
    const ConversionResult r =
        convert(&s, source.data() + source.size(), &t, target.data() + room, flags);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(target[room], To(0xAA)) << "wrote past the target end";
    return {r, static_cast<size_t>(s - source.data()), std::vector<To>(target.data(), t)};
}

using U8 = std::vector<UTF8>;

// One conversion case: the source, the target room in units, the flags and what must come out.
template <typename From, typename To>
struct Case {
    std::vector<From> source;
    // Several rows choose this to be the exact need or one unit less. U+1F600 takes 4 bytes in
    // UTF-8, so a room of 4 succeeds and a room of 3 must give targetExhausted with nothing
    // written.
    size_t room;
    ConversionFlags flags;
    ConversionResult result;
    size_t read;
    std::vector<To> written;
};

// N is deduced from the array, so a new row needs no count kept in step. The checks are non-fatal,
// so one failing row does not hide the later ones.
template <typename From, typename To, size_t N>
void checkCases(ConversionResult (*convert)(const From**, const From*, To**, To*, ConversionFlags),
                const Case<From, To> (&cases)[N]) {
    for (size_t i = 0; i < N; ++i) {
        // The rows have no names, so the index is what identifies the failing one in the output.
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const auto o = run(convert, c.source, c.room, c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.read, c.read);
        EXPECT_EQ(o.written, c.written);
    }
}

}  // namespace

TEST(ConvertUTF, UTF32toUTF16) {
    // A code point above 0xFFFF becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
    // ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. With one unit left, neither
    // half is written. Strict mode stops at a lone surrogate or a value above 0x10FFFF; lenient
    // mode writes 0xFFFD and goes on.
    const Case<UTF32, UTF16> cases[] = {
        {{0x41, 0xFFFF}, 4, strictConversion, conversionOK, 2, {0x41, 0xFFFF}},
        {{0x1F600}, 4, strictConversion, conversionOK, 1, {0xD83D, 0xDE00}},
        {{0x10FFFF}, 2, strictConversion, conversionOK, 1, {0xDBFF, 0xDFFF}},
        {{0x41, 0x1F600}, 2, strictConversion, targetExhausted, 1, {0x41}},
        {{0x41, 0x42}, 1, strictConversion, targetExhausted, 1, {0x41}},
        {{0x41, 0xD800, 0x42}, 4, strictConversion, sourceIllegal, 1, {0x41}},
        {{0x41, 0xD800, 0x42}, 4, lenientConversion, conversionOK, 3, {0x41, 0xFFFD, 0x42}},
        {{0x110000, 0x42}, 4, strictConversion, sourceIllegal, 0, {}},
        {{0x110000, 0x42}, 4, lenientConversion, conversionOK, 2, {0xFFFD, 0x42}},
    };
    checkCases(ConvertUTF32toUTF16, cases);
}

TEST(ConvertUTF, UTF16toUTF32) {
    // A high surrogate at the very end is sourceExhausted in both modes, since its partner may
    // still arrive. Followed by something other than a low surrogate it is illegal in strict mode,
    // while lenient mode copies it through unchanged instead of replacing it.
    const Case<UTF16, UTF32> cases[] = {
        {{0x41, 0xD83D, 0xDE00}, 4, strictConversion, conversionOK, 3, {0x41, 0x1F600}},
        {{0x41, 0xD800}, 4, strictConversion, sourceExhausted, 1, {0x41}},
        {{0x41, 0xD800}, 4, lenientConversion, sourceExhausted, 1, {0x41}},
        {{0xD800, 0x42}, 4, strictConversion, sourceIllegal, 0, {}},
        {{0xD800, 0x42}, 4, lenientConversion, conversionOK, 2, {0xD800, 0x42}},
        {{0xDC00, 0x42}, 4, strictConversion, sourceIllegal, 0, {}},
        {{0xDC00, 0x42}, 4, lenientConversion, conversionOK, 2, {0xDC00, 0x42}},
        {{0x41, 0xD83D, 0xDE00}, 1, strictConversion, targetExhausted, 1, {0x41}},
    };
    checkCases(ConvertUTF16toUTF32, cases);
}

TEST(ConvertUTF, UTF16toUTF8) {
    // The two units of a pair are consumed together or not at all, hence read 0 when 4 bytes do
    // not fit. Lenient mode encodes a lone low surrogate like an ordinary three-byte value: 0xDC00
    // becomes ED B0 80.
    const Case<UTF16, UTF8> cases[] = {
        {{0x41, 0xE9, 0x20AC},
         8,
         strictConversion,
         conversionOK,
         3,
         {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {{0xD83D, 0xDE00}, 4, strictConversion, conversionOK, 2, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xD83D, 0xDE00}, 3, strictConversion, targetExhausted, 0, {}},
        {{0x41, 0x20AC}, 3, strictConversion, targetExhausted, 1, {0x41}},
        {{0x41, 0xD800}, 8, strictConversion, sourceExhausted, 1, {0x41}},
        {{0xDC00}, 8, strictConversion, sourceIllegal, 0, {}},
        {{0xDC00}, 8, lenientConversion, conversionOK, 1, {0xED, 0xB0, 0x80}},
        {{0xD800, 0x41}, 8, strictConversion, sourceIllegal, 0, {}},
    };
    checkCases(ConvertUTF16toUTF8, cases);
}

TEST(ConvertUTF, UTF8toUTF16) {
    // Lenient mode does not relax the check of UTF-8 input: C0 80, an overlong zero, and ED A0 80,
    // which would decode to the surrogate 0xD800, are refused even there. A sequence cut off by
    // the end is sourceExhausted, not illegal.
    const Case<UTF8, UTF16> cases[] = {
        {{0x41, 0xC3, 0xA9}, 4, strictConversion, conversionOK, 3, {0x41, 0xE9}},
        {{0xF0, 0x9F, 0x98, 0x80}, 2, strictConversion, conversionOK, 4, {0xD83D, 0xDE00}},
        {{0x41, 0xF0, 0x9F, 0x98, 0x80}, 2, strictConversion, targetExhausted, 1, {0x41}},
        {{0x41, 0xE2, 0x82}, 4, strictConversion, sourceExhausted, 1, {0x41}},
        {{0xC0, 0x80}, 4, lenientConversion, sourceIllegal, 0, {}},
        {{0xED, 0xA0, 0x80}, 4, lenientConversion, sourceIllegal, 0, {}},
        {{0x41, 0x80}, 4, strictConversion, sourceIllegal, 1, {0x41}},
    };
    checkCases(ConvertUTF8toUTF16, cases);
}

TEST(ConvertUTF, UTF32toUTF8) {
    // The first two rows sit on both sides of the length limits 0x7F, 0x7FF and 0xFFFF, and fill
    // their targets exactly: 1 + 2 + 2 + 3 = 8 and 3 + 4 = 7 bytes.
    const Case<UTF32, UTF8> cases[] = {
        {{0x7F, 0x80, 0x7FF, 0x800},
         8,
         strictConversion,
         conversionOK,
         4,
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
        {{0xFFFF, 0x10000},
         7,
         strictConversion,
         conversionOK,
         2,
         {0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80}},
        {{0x10FFFF}, 4, strictConversion, conversionOK, 1, {0xF4, 0x8F, 0xBF, 0xBF}},
        {{0x41, 0x1F600}, 4, strictConversion, targetExhausted, 1, {0x41}},
        {{0xD800, 0x41}, 8, strictConversion, sourceIllegal, 0, {}},
        {{0xD800, 0x41}, 8, lenientConversion, conversionOK, 2, {0xED, 0xA0, 0x80, 0x41}},
        // Beyond Unicode: written as U+FFFD, reported, and the conversion goes on.
        {{0x110000, 0x41}, 8, strictConversion, sourceIllegal, 2, {0xEF, 0xBF, 0xBD, 0x41}},
    };
    checkCases(ConvertUTF32toUTF8, cases);
}

TEST(ConvertUTF, UTF8toUTF32) {
    // F4 8F BF BF is the highest code point, 0x10FFFF; F4 90 80 80 would be 0x110000 and is
    // illegal in both modes. E0 9F BF would decode to 0x7FF, which fits in two bytes.
    const Case<UTF8, UTF32> cases[] = {
        {{0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC},
         4,
         strictConversion,
         conversionOK,
         6,
         {0x41, 0xE9, 0x20AC}},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 1, strictConversion, conversionOK, 4, {0x10FFFF}},
        {{0xC0, 0x80}, 4, strictConversion, sourceIllegal, 0, {}},
        {{0xC0, 0x80}, 4, lenientConversion, sourceIllegal, 0, {}},
        {{0xF4, 0x90, 0x80, 0x80}, 4, strictConversion, sourceIllegal, 0, {}},
        {{0xF4, 0x90, 0x80, 0x80}, 4, lenientConversion, sourceIllegal, 0, {}},
        {{0xE0, 0x9F, 0xBF}, 4, strictConversion, sourceIllegal, 0, {}},  // overlong
        {{0x41, 0xF0, 0x9F}, 4, strictConversion, sourceExhausted, 1, {0x41}},
        {{0x41, 0x42}, 1, strictConversion, targetExhausted, 1, {0x41}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 4, lenientConversion, sourceIllegal, 0, {}},
    };
    checkCases(ConvertUTF8toUTF32, cases);
}

TEST(ConvertUTF, IsLegalUTF8Sequence) {
    // Several rows probe the second byte, whose range narrows after some lead bytes: E0 needs at
    // least A0, ED at most 9F, F0 at least 90 and F4 at most 8F. C1 BF is refused because it would
    // be an overlong 0x7F.
    const struct {
        U8 bytes;
        bool legal;
    } cases[] = {
        {{0x41}, true},
        {{0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xC2, 0x80}, true},
        {{0xC2, 0x41}, false},
        {{0xE0, 0x9F, 0x80}, false},
        {{0xE0, 0xA0, 0x80}, true},
        {{0xED, 0x9F, 0xBF}, true},
        {{0xED, 0xA0, 0x80}, false},
        {{0xF0, 0x8F, 0x80, 0x80}, false},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xE2, 0x82}, false},  // passes the end
        {{0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, false},
        {{}, false},  // an empty range: nothing is read
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // The comparison with 0 turns the function's result into a bool, so a nonzero value other
        // than 1 would also match true.
        EXPECT_EQ(isLegalUTF8Sequence(c.bytes.data(), c.bytes.data() + c.bytes.size()) != 0,
                  c.legal);
    }
}

}  // namespace convertutftest
