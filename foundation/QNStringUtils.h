#pragma once

#include <string>

namespace Quenlo {

// Numbers to and from text, widening and narrowing between byte and wide strings, case mapping,
// case-blind comparison, and owned UTF-8, wide and native copies. Wide characters hold UTF-32
// units; native text is UTF-8. Never instantiated; every result is owned by the caller.
class QNStringUtils {
public:
    QNStringUtils() = delete;

    // Decimal text of the integer (printf "%d").
    static void itoa(int value, std::string& out);
    static void itoa(int value, std::wstring& out);
    static std::string itoa(int value);

    // The system library's atol and strtod (the rest of the text ignored).
    static long atol(const std::string& text);
    static long atol(const std::wstring& text);
    static double atod(const std::string& text);
    static double atod(const std::wstring& text);

    // One decimal number at the start of `text`: a sign, digits with a point among or after
    // them, then an exponent, read alike in every locale. Hexadecimal forms, infinities and NaN
    // are no numbers here. `end` is set past the number (to `text` when there is none); false
    // when there is none or its value lies beyond the type's range.
    static bool decimalAt(const char* text, const char*& end, double& value);
    static bool decimalAt(const char* text, const char*& end, float& value);

    // Widening: each byte, read as a signed 8-bit number, becomes one wide character.
    static std::wstring towcs(const char* text);
    static std::wstring towcs(const std::string& text);
    static std::wstring towcs(const wchar_t* text);
    static std::wstring towcs(const std::wstring& text);

    // Narrowing: each wide character becomes its low 8 bits, up to the first that is zero.
    static std::string tostr(const std::wstring& text);
    static std::string tostr(const wchar_t* text);
    static std::string tostr(const char* text);
    static std::string tostr(const std::string& text);

    // The system library's tolower and toupper; narrow bytes from 0x80 up, and wide characters
    // beyond 0xFF, are copied unchanged (under "C" only ASCII letters change). A null pointer
    // gives an empty string.
    static std::string toLower(const char* text);
    static std::string toUpper(const char* text);
    static std::wstring toLower(const wchar_t* text);
    static std::wstring toUpper(const wchar_t* text);

    // strcasecmp; the wide-string form narrows both first; the wide-pointer form is wcscmp
    // (case included). A null pointer compares as an empty text.
    static int compare_no_case(const std::string& a, const std::string& b);
    static int compare_no_case(const char* a, const char* b);
    static int compare_no_case(const std::wstring& a, const std::wstring& b);
    static int compare_no_case(const wchar_t* a, const wchar_t* b);

    // New zero-terminated arrays, freed by the caller with delete[]; null for a null argument
    // or when memory runs out. The conversions are strict and stop at the first illegal
    // character, leaving the converted prefix.
    static char* WideToUTF8(const wchar_t* text);
    static wchar_t* UTF8ToWide(const char* text);

    // Byte-for-byte copies (native text is UTF-8), freed with delete[]; null for a null argument.
    static char* NativeToUTF8(const char* text);
    static char* UTF8ToNative(const char* text);
};

}  // namespace Quenlo
