#include <gtest/gtest.h>

#include <cmath>

#include "CFDictionarySet.h"

namespace Quenlo::test {
namespace {

// Integers take the narrowest of 16, 32 and 64 bits.
TEST(CFDictionarySet, IntegersTakeTheNarrowestWidth) {
    struct Case {
        long long value;
        CFNumberType type;
    } cases[] = {
        {1000, kCFNumberShortType},        {-32768, kCFNumberShortType},
        {32767, kCFNumberShortType},       {40000, kCFNumberIntType},
        {-32769, kCFNumberIntType},        {2147483647LL, kCFNumberIntType},
        {2147483648LL, kCFNumberLongType}, {-2147483649LL, kCFNumberLongType},
    };
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    for (const Case& c : cases) {
        CFDictionarySetInt(d, CFSTR("n"), c.value);
        auto n = CFNumberRef(CFDictionaryGetValue(d, CFSTR("n")));
        long long back = 0;
        EXPECT_EQ(CFNumberGetType(n), c.type) << c.value;
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberLongLongType, &back));
        EXPECT_EQ(back, c.value);
    }
    CFRelease(d);
}

// EXIF dates are taken as UTC; sub-seconds add a fraction unless their text is too long.
TEST(CFDictionarySet, DatesFromExifTexts) {
    const double at = 1433161845.0 - kCFAbsoluteTimeIntervalSince1970;  // 2015-06-01 12:30:45 UTC
    struct Case {
        const char* name;
        const char* text;
        const char* sub;
        bool set;
        double expect;
    } cases[] = {
        {"plain", "2015:06:01 12:30:45", nullptr, true, at},
        {"sub-seconds", "2015:06:01 12:30:45", "25", true, at + 0.25},
        {"40-digit sub-seconds ignored", "2015:06:01 12:30:45",
         "1234567890123456789012345678901234567890", true, at},
        {"does not parse", "2015-06-01T12:30:45", nullptr, false, 0},
        {"longer than 25 characters", "2015:06:01 12:30:45       x", nullptr, false, 0},
        {"empty", "", nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        CFDictionarySetDate(d, CFSTR("t"), c.text, c.sub);
        auto date = CFDateRef(CFDictionaryGetValue(d, CFSTR("t")));
        ASSERT_EQ(date != nullptr, c.set);
        if (date) {
            EXPECT_NEAR(CFDateGetAbsoluteTime(date), c.expect, 1e-6);
        }
        CFRelease(d);
    }
}

}  // namespace
}  // namespace Quenlo::test
