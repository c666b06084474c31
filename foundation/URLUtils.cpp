/*
 * Escapes text for use in a URL and turns it back. Both encoders share one set of characters to
 * escape, and both decoders share one loop that differs only in how it treats a plus sign. Null
 * text gives an empty string.
 */
#include "URLUtils.h"

#include <cstdio>
#include <cstring>

namespace Quenlo {

namespace {

bool mustEscape(unsigned char c) {
    // strchr would also find the terminator, hence the test for 0. The percent sign is in the set,
    // so text that is already escaped is escaped again: "%41" becomes "%2541".
    return c >= 0x80 || (c != 0 && strchr(" \"#%+<>[\\]^`{|}~", c) != nullptr);
}

int urlHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEscaped(std::string& out, unsigned char c) {
    char hex[4];
    snprintf(hex, sizeof(hex), "%%%.2X", c);
    out += hex;
}

std::string decode(const char* text, bool plusIsSpace) {
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '%') {
            // The second look stops at the terminator, so nothing past the text is read.
            const int high = urlHexValue(p[1]);
            const int low = high >= 0 ? urlHexValue(p[2]) : -1;
            // A percent sign without two hex digits after it is copied as it stands.
            if (low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, a slash.
                out += static_cast<char>(high * 16 + low);
                p += 2;
                continue;
            }
        }
        out += (plusIsSpace && *p == '+') ? ' ' : *p;
    }
    return out;
}

}  // namespace

std::string URLUtils::encode(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (mustEscape(c)) {
            appendEscaped(out, c);
        } else {
            out += *p;
        }
    }
    return out;
}

std::string URLUtils::unencode(const char* text) { return decode(text, true); }

std::string URLUtils::encodePath(const char* text) {
    std::string escaped = encode(text);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        // encode leaves a question mark alone, but in a path it would begin the query.
        if (c == '?') {
            out += "%3F";
        } else {
            out += c;
        }
    }
    return out;
}

std::string URLUtils::unencodePath(const char* text) { return decode(text, false); }

void URLUtils::normalizeSlashes(std::string&) {}
void URLUtils::normalizeSlashes(char*) {}
void URLUtils::denormalizeSlashes(std::string&) {}
void URLUtils::denormalizeSlashes(char*) {}

}  // namespace Quenlo
