/*
 * Converts text between narrow, wide, UTF-8 and numeric forms, maps case and compares. Case
 * mapping and the conversions between narrow and wide strings fill a temporary zero-terminated
 * array and make the result from it; when memory runs out there, a QNUtilException is thrown.
 * towcs() and tostr() go unit by unit without decoding, while WideToUTF8() and UTF8ToWide() decode
 * by way of UTF-32. The functions that return raw pointers give the caller an array to release
 * with delete[].
 */
#include "QNStringUtils.h"

#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ConvertUTF.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

[[noreturn]] void throwOutOfMemory() { throw QNUtilException(QN_STS_OUT_OF_MEMORY); }

// A temporary array of length + 1 units, thrown for when it cannot be allocated.
template <typename Unit>
std::unique_ptr<Unit[]> temporary(size_t length) {
    // The array is not initialised, so each caller must write the zero at index `length` itself.
    std::unique_ptr<Unit[]> array(new (std::nothrow) Unit[length + 1]);
    if (!array) throwOutOfMemory();
    return array;
}

// The result string made from a temporary array up to its first zero character.
template <typename String, typename Unit>
String resultUpToZero(const Unit* units) {
    try {
        // Building the string allocates too, so its bad_alloc is turned into the same exception as
        // a failed temporary.
        return String(units);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

// Maps each character below `limit` by the system library's tolower or toupper; every other
// character is copied unchanged.
template <typename String, typename Unit>
String mapCase(const Unit* text, int (*map)(int), int limit) {
    if (!text) return String();
    size_t n = 0;
    while (text[n]) ++n;
    auto units = temporary<Unit>(n);
    for (size_t i = 0; i < n; ++i) {
        const Unit c = text[i];
        // Where char is signed, bytes from 0x80 up are negative, and passing those to tolower or
        // toupper is undefined; the test against 0 keeps them out, as `limit` does where char is
        // unsigned.
        units[i] = (c >= 0 && c < limit) ? static_cast<Unit>(map(c)) : c;
    }
    units[n] = 0;
    return resultUpToZero<String>(units.get());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal form at `p`, 0 when there is none. An exponent without digits is
// not part of it.
size_t decimalLength(const char* p) {
    // "-.5e3x" gives 5, "5." gives 2 and "." gives 0. For "1e+" the look-ahead in `j` finds no
    // digit, so `i` stays before the 'e' and the length is 1. Leading blanks are not skipped, so "
    // 1" gives 0.
    size_t i = 0, digits = 0;
    if (p[i] == '+' || p[i] == '-') ++i;
    for (; isDigit(p[i]); ++i) ++digits;
    if (p[i] == '.')
        for (++i; isDigit(p[i]); ++i) ++digits;
    if (digits == 0) return 0;
    if (p[i] == 'e' || p[i] == 'E') {
        size_t j = i + 1;
        if (p[j] == '+' || p[j] == '-') ++j;
        if (isDigit(p[j])) {
            while (isDigit(p[j])) ++j;
            i = j;
        }
    }
    return i;
}

locale_t cLocale() {
    // Made once and kept for the life of the process. Parsing with it takes '.' as the decimal
    // point whatever locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// The unnamed pointer only selects the overload for the result type, so a float is parsed directly
// and not rounded twice by way of double.
double parsed(const char* text, char** end, double*) { return strtod_l(text, end, cLocale()); }
float parsed(const char* text, char** end, float*) { return strtof_l(text, end, cLocale()); }

template <typename R>
bool decimalOf(const char* text, const char*& end, R& value) {
    // When there is no number, `end` stays at the start and `value` is not touched.
    end = text;
    const size_t length = decimalLength(text);
    if (length == 0) return false;
    // The library's parse reads more forms than these; it gets only the decimal form's text.
    const std::string form(text, length);
    char* stop = nullptr;
    value = parsed(form.c_str(), &stop, static_cast<R*>(nullptr));
    // The end moves past the form even when the result is then refused: "1e999" parses to
    // infinity, so the answer is false with `end` five characters on. Of "0x1F" only the "0" is
    // read, and `end` points at the 'x'.
    end = text + length;
    return stop == form.c_str() + length && std::isfinite(value);
}

}  // namespace

bool QNStringUtils::decimalAt(const char* text, const char*& end, double& value) {
    return decimalOf(text, end, value);
}

bool QNStringUtils::decimalAt(const char* text, const char*& end, float& value) {
    return decimalOf(text, end, value);
}

namespace {

char* copyOrThrow(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (!copy) throwOutOfMemory();
    std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

void QNStringUtils::itoa(int value, std::string& out) {
    // The longest 32-bit value, "-2147483648", needs 12 bytes with its zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    out = buf;
}

void QNStringUtils::itoa(int value, std::wstring& out) { out = towcs(itoa(value)); }

std::string QNStringUtils::itoa(int value) {
    std::string text;
    itoa(value, text);
    return text;
}

long QNStringUtils::atol(const std::string& text) { return std::atol(text.c_str()); }

long QNStringUtils::atol(const std::wstring& text) { return atol(tostr(text)); }

// Unlike decimalAt(), this follows the current locale's decimal point, skips leading blanks and
// takes every form strtod knows; text without a number gives 0.
double QNStringUtils::atod(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

double QNStringUtils::atod(const std::wstring& text) { return atod(tostr(text)); }

std::wstring QNStringUtils::towcs(const char* text) {
    if (!text || !*text) return std::wstring();
    const size_t n = std::strlen(text);
    auto units = temporary<wchar_t>(n);
    // Each byte is widened with its sign: 0xE9 becomes -23, which is 0xFFFFFFE9 where wchar_t has
    // 32 bits. The mask in tostr() brings back 0xE9, so bytes survive the way there and back.
    for (size_t i = 0; i < n; ++i)
        units[i] = static_cast<wchar_t>(static_cast<signed char>(text[i]));
    units[n] = 0;
    return resultUpToZero<std::wstring>(units.get());
}

std::wstring QNStringUtils::towcs(const std::string& text) { return towcs(text.c_str()); }

std::wstring QNStringUtils::towcs(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

std::wstring QNStringUtils::towcs(const std::wstring& text) { return text; }

std::string QNStringUtils::tostr(const std::wstring& text) { return tostr(text.c_str()); }

std::string QNStringUtils::tostr(const wchar_t* text) {
    if (!text || !*text) return std::string();
    const size_t n = std::wcslen(text);
    auto units = temporary<char>(n);
    // Only the low byte is kept, so 0x141 becomes 0x41, 'A'. A character such as 0x100 becomes
    // zero and ends the result there.
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<char>(text[i] & 0xFF);
    units[n] = 0;
    return resultUpToZero<std::string>(units.get());
}

std::string QNStringUtils::tostr(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string QNStringUtils::tostr(const std::string& text) { return text; }

// Bytes from 0x80 up are copied unchanged whatever the locale.
std::string QNStringUtils::toLower(const char* text) {
    return mapCase<std::string>(
        text, [](int c) { return std::tolower(c); }, 0x80);
}

std::string QNStringUtils::toUpper(const char* text) {
    return mapCase<std::string>(
        text, [](int c) { return std::toupper(c); }, 0x80);
}

// Wide characters follow the current locale's single-byte mapping; beyond it they stay.
std::wstring QNStringUtils::toLower(const wchar_t* text) {
    return mapCase<std::wstring>(
        text, [](int c) { return std::tolower(c); }, 0x100);
}

std::wstring QNStringUtils::toUpper(const wchar_t* text) {
    return mapCase<std::wstring>(
        text, [](int c) { return std::toupper(c); }, 0x100);
}

int QNStringUtils::compare_no_case(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str());
}

int QNStringUtils::compare_no_case(const char* a, const char* b) {
    return strcasecmp(a ? a : "", b ? b : "");
}

int QNStringUtils::compare_no_case(const std::wstring& a, const std::wstring& b) {
    return strcasecmp(tostr(a).c_str(), tostr(b).c_str());
}

int QNStringUtils::compare_no_case(const wchar_t* a, const wchar_t* b) {
    return std::wcscmp(a ? a : L"", b ? b : L"");
}

// Failure to allocate returns null here, as null input does, where copyOrThrow() throws.
char* QNStringUtils::WideToUTF8(const wchar_t* text) {
    if (!text) return nullptr;
    const size_t n = std::wcslen(text);
    // Four bytes per character, so that every valid character converts, and a last zero byte.
    std::unique_ptr<UTF32[]> units(new (std::nothrow) UTF32[n + 1]);
    char* utf8 = new (std::nothrow) char[4 * n + 1]();
    if (!units || !utf8) {
        // Either allocation may be the one that failed; deleting a null pointer does nothing.
        delete[] utf8;
        return nullptr;
    }
    for (size_t i = 0; i <= n; ++i) units[i] = static_cast<UTF32>(text[i]);
    const UTF32* source = units.get();
    ::UTF8* begin = reinterpret_cast<::UTF8*>(utf8);
    ::UTF8* target = begin;
    // The limit leaves out the array's last byte. One character of four UTF-8 bytes fills all 4 *
    // 1 bytes, the source's zero no longer fits, and the zeroed last byte ends the text. Strict
    // conversion stops at a surrogate; the result code is not looked at, so the caller gets the
    // text before it.
    ConvertUTF32toUTF8(&source, source + n + 1, &target, begin + 4 * n, strictConversion);
    return utf8;
}

wchar_t* QNStringUtils::UTF8ToWide(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    // Each character takes at least one UTF-8 byte, so n + 1 units hold them all and the zero: a
    // two-byte character gives n = 2 but fills one unit and the terminator.
    std::unique_ptr<UTF32[]> units(new (std::nothrow) UTF32[n + 1]());
    wchar_t* wide = new (std::nothrow) wchar_t[n + 1]();
    if (!units || !wide) {
        delete[] wide;
        return nullptr;
    }
    const ::UTF8* source = reinterpret_cast<const ::UTF8*>(text);
    UTF32* target = units.get();
    ConvertUTF8toUTF32(&source, source + n + 1, &target, units.get() + n + 1, strictConversion);
    // `target` marks how far the conversion came. After an invalid sequence the rest of `wide` is
    // still zero from its allocation, so the result is the valid text before it, terminated.
    for (UTF32* p = units.get(); p < target; ++p) wide[p - units.get()] = static_cast<wchar_t>(*p);
    return wide;
}

// Native text is taken to be UTF-8 already, so both directions copy the bytes unchanged and
// without checking them.
char* QNStringUtils::NativeToUTF8(const char* text) { return copyOrThrow(text); }

char* QNStringUtils::UTF8ToNative(const char* text) { return copyOrThrow(text); }

}  // namespace Quenlo
