#pragma once

#include <string>

namespace Quenlo {

// Escaping and unescaping of URL text. Never instantiated.
class URLUtils {
public:
    URLUtils() = delete;

    // '%XX' (upper-case hex) for every byte from 0x80 up and for space " # % + < > [ \ ] ^ ` { |
    // } ~; everything else is copied. A null text gives an empty text.
    static std::string encode(const char* text);
    // '%XX' (either case) becomes its byte and '+' a space; a '%' without two hex digits after
    // it is copied. A null text gives an empty text.
    static std::string unencode(const char* text);

    // The escaping of a path inside a file URL: encode() and '?' as "%3F", so that a path never
    // holds a query separator. unencodePath() undoes it exactly: only "%XX" is decoded ('+'
    // stays, as encode() escapes a real '+').
    static std::string encodePath(const char* text);
    static std::string unencodePath(const char* text);

    // Both forms leave the text unchanged: '/' is the separator of URLs and paths alike.
    static void normalizeSlashes(std::string& text);
    static void normalizeSlashes(char* text);
    static void denormalizeSlashes(std::string& text);
    static void denormalizeSlashes(char* text);
};

}  // namespace Quenlo
