/*
 * Turns plain C and C++ values into Core Foundation objects and stores them in a mutable
 * dictionary under the caller's key. Most setters create one object and hand it to a shared
 * helper, which stores it and drops the creating reference. When the creation gives null, the
 * helper leaves the key as it was. No state is kept between calls, so the order of calls matters
 * only when two of them write the same key.
 */
#include "CFDictionarySet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Quenlo {
namespace {

// Stores the value and gives up the reference made for it.
void setAndRelease(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value) {
    // Null means the conversion failed. It must stop here, because CFRelease does not accept null.
    if (!value) return;
    CFDictionarySetValue(dictionary, key, value);
    CFRelease(value);
}

}  // namespace

void CFDictionarySetInt(CFMutableDictionaryRef dictionary, CFStringRef key, long long value) {
    CFNumberRef number;
    // CFNumberCreate reads through the pointer by the type it is told, so the variable's width and
    // the type constant must change together. 300 is stored as 16 bits, 40000 as 32 and 5000000000
    // as 64.
    if (value >= INT16_MIN && value <= INT16_MAX) {
        const int16_t v = int16_t(value);
        number = CFNumberCreate(nullptr, kCFNumberShortType, &v);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        const int32_t v = int32_t(value);
        number = CFNumberCreate(nullptr, kCFNumberIntType, &v);
    } else {
        const long v = long(value);
        number = CFNumberCreate(nullptr, kCFNumberLongType, &v);
    }
    setAndRelease(dictionary, key, number);
}

void CFDictionarySetFormatedString(CFMutableDictionaryRef dictionary, CFStringRef key,
                                   const char* format, ...) {
    // The Core Foundation formatter takes its format as a CFString, so the C text is converted
    // first and released once the result is made.
    CFStringRef f = CFStringCreateWithCString(nullptr, format, kCFStringEncodingUTF8);
    if (!f) return;
    va_list args;
    va_start(args, format);
    CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, nullptr, f, args);
    va_end(args);
    CFRelease(f);
    setAndRelease(dictionary, key, text);
}

void CFDictionarySetDate(CFMutableDictionaryRef dictionary, CFStringRef key, const char* dateText,
                         const char* subSeconds) {
    // sizeof counts the terminator, so the zone takes 7 bytes and a usual 19-character date needs
    // 26 of the 32.
    static constexpr char zone[] = " +0000";
    char buffer[32];
    // The text and its zone must fit the buffer whole; a cut text would give a wrong date.
    if (!dateText || std::strlen(dateText) + sizeof zone > sizeof buffer) return;
    std::snprintf(buffer, sizeof buffer, "%s%s", dateText, zone);
    std::tm parts{};
    if (!strptime(buffer, "%Y:%m:%d %H:%M:%S %z", &parts)) return;
    // Taken as UTC: the EXIF offset tags are not used.
    double seconds = double(timegm(&parts));
    // The digits become a decimal fraction: "25" is read as "0.25" and adds a quarter of a second.
    // The length limit keeps the prefix, digits and terminator within 40 bytes.
    if (subSeconds && std::strlen(subSeconds) < 32) {
        char fraction[40];
        std::snprintf(fraction, sizeof fraction, "0.%s", subSeconds);
        seconds += std::strtod(fraction, nullptr);
    }
    // CFDate counts seconds from the start of 2001 and timegm from 1970; the constant is the gap
    // between them.
    setAndRelease(dictionary, key,
                  CFDateCreate(nullptr, seconds - kCFAbsoluteTimeIntervalSince1970));
}

void CFDictionarySetString(CFMutableDictionaryRef dictionary, CFStringRef key, const char* utf8) {
    setAndRelease(dictionary, key, CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

void CFDictionarySetDouble(CFMutableDictionaryRef dictionary, CFStringRef key, double value) {
    setAndRelease(dictionary, key, CFNumberCreate(nullptr, kCFNumberDoubleType, &value));
}

void CFDictionarySetBoolean(CFMutableDictionaryRef dictionary, CFStringRef key, bool value) {
    // The two booleans are shared constants, not objects made here, so they must not go through
    // the releasing helper.
    CFDictionarySetValue(dictionary, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

void CFDictionarySetStringArray(CFMutableDictionaryRef dictionary, CFStringRef key,
                                const std::vector<std::string>& utf8) {
    if (utf8.empty()) return;
    CFMutableArrayRef array =
        CFArrayCreateMutable(nullptr, CFIndex(utf8.size()), &kCFTypeArrayCallBacks);
    for (const std::string& text : utf8) {
        CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        // A text that does not convert is skipped, so the stored array can be shorter than the
        // list.
        if (!s) continue;
        CFArrayAppendValue(array, s);
        CFRelease(s);
    }
    setAndRelease(dictionary, key, array);
}

}  // namespace Quenlo
