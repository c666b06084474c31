/*
 * Creates, formats and reads strings, which are held as UTF-8 whatever encoding they came in.
 * Incoming bytes pass through toUTF8, which picks a source encoding for convert, and make wraps
 * the result in an object. Reading in another encoding runs convert the other way. A failed
 * conversion travels back as an empty optional and ends as null, false or zero at the C calls.
 */
#include <iconv.h>
#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "QNCFObjects.h"

namespace {

// The iconv name of an encoding, or null for one the layer does not convert.
const char* iconvName(CFStringEncoding encoding) {
    switch (encoding) {
        case kCFStringEncodingASCII:
            return "ASCII";
        case kCFStringEncodingUTF8:
            return "UTF-8";
        case kCFStringEncodingUTF16BE:
            return "UTF-16BE";
        case kCFStringEncodingUTF16LE:
            return "UTF-16LE";
        case kCFStringEncodingJIS_X0208_90:
            return "EUC-JP";
        case kCFStringEncodingISOLatin1:
            return "ISO-8859-1";
        case kCFStringEncodingMacRoman:
            return "MACINTOSH";
        default:
            return nullptr;
    }
}

// The system encoding is reported as this id and converted through the codeset's own name.
constexpr CFStringEncoding systemEncodingId = 0x7fff0001;

std::optional<std::string> convert(const char* from, const char* to, const char* bytes,
                                   size_t count) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    // Room for growth during conversion: 10 input bytes get 56 bytes of output. If that were too
    // small, iconv would fail and the result would be empty.
    std::string out(count * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // Malformed or cut-off input rejects the whole text; the part already converted is dropped.
    if (done == size_t(-1) || inLeft != 0) return std::nullopt;
    // outLeft is the unused room, so this trims the buffer to the bytes written.
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::string> toUTF8(const uint8_t* bytes, size_t count, CFStringEncoding encoding) {
    const char* chars = reinterpret_cast<const char*>(bytes);
    if (encoding == kCFStringEncodingUTF16) {
        // A byte-order mark picks the order; without one the text is big-endian.
        const char* order = "UTF-16BE";
        // The mark itself is skipped and does not enter the text: FF FE 41 00 becomes the single
        // letter A.
        if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            order = "UTF-16LE";
            chars += 2, count -= 2;
        } else if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            chars += 2, count -= 2;
        }
        return convert(order, "UTF-8", chars, count);
    }
    if (encoding == kCFStringEncodingJIS_X0208_90) {
        std::string euc(chars, count);
        // EUC-JP writes a JIS X 0208 character as its two 7-bit codes with the high bits set, so
        // 30 21 becomes B0 A1.
        for (char& c : euc) c = char(uint8_t(c) | 0x80);
        return convert("EUC-JP", "UTF-8", euc.data(), euc.size());
    }
    // The codeset follows the process's current locale, so the same bytes can decode differently
    // after setlocale.
    if (encoding == systemEncodingId) return convert(nl_langinfo(CODESET), "UTF-8", chars, count);
    const char* name = iconvName(encoding);
    if (!name) return std::nullopt;
    return convert(name, "UTF-8", chars, count);
}

// Turns a failed conversion into null. On success the caller owns the one reference.
CFStringRef make(std::optional<std::string> text) {
    return text ? new QNCFString(std::move(*text)) : nullptr;
}

}  // namespace

bool QNCFString::equals(const QNCFObject& other) const {
    return text == static_cast<const QNCFString&>(other).text;
}

// Hashes the same text that equals compares, so equal strings hash alike.
CFHashCode QNCFString::hash() const { return std::hash<std::string>{}(text); }

extern "C" {

CFTypeID CFStringGetTypeID() { return QNCFStringType; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (!text) return nullptr;
    // The length stops at the first zero byte; text that contains zero bytes has to go through
    // CFStringCreateWithBytes.
    return make(toUTF8(reinterpret_cast<const uint8_t*>(text), std::strlen(text), encoding));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex count,
                                    CFStringEncoding encoding, Boolean) {
    // Null bytes are accepted with a count of zero and give an empty string.
    if (count < 0 || (!bytes && count > 0)) return nullptr;
    return make(toUTF8(bytes, size_t(count), encoding));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, const void* options,
                                     CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef out = CFStringCreateWithFormatAndArguments(allocator, options, format, args);
    va_end(args);
    return out;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, const void*, CFStringRef format,
                                                 va_list args) {
    auto* f = qnCFAs<QNCFString>(format, QNCFStringType);
    if (!f) return nullptr;
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Measures without writing. The result leaves out the terminator and is negative on a
    // formatting error.
    const int need = std::vsnprintf(nullptr, 0, f->text.c_str(), args);
    std::string out(need > 0 ? size_t(need) : 0, '\0');
    // The extra byte is the string's own terminator slot, which vsnprintf overwrites with the same
    // zero.
    if (need > 0) std::vsnprintf(out.data(), out.size() + 1, f->text.c_str(), again);
#pragma GCC diagnostic pop
    va_end(again);
    if (need < 0) return nullptr;
    // A %c of zero ends the text, as it would a C string.
    out.resize(std::strlen(out.c_str()));
    return new QNCFString(std::move(out));
}

CFIndex CFStringGetLength(CFStringRef string) {
    auto* s = qnCFAs<QNCFString>(string, QNCFStringType);
    if (!s) return 0;
    // Length is counted in UTF-16 units of two bytes: é gives 1, while a character beyond U+FFFF
    // takes a surrogate pair and gives 2. Naming the byte order keeps iconv from adding a mark
    // that would be counted.
    auto utf16 = convert("UTF-8", "UTF-16LE", s->text.data(), s->text.size());
    return utf16 ? CFIndex(utf16->size() / 2) : 0;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                           CFStringEncoding encoding) {
    auto* s = qnCFAs<QNCFString>(string, QNCFStringType);
    const char* name = encoding == systemEncodingId ? nl_langinfo(CODESET) : iconvName(encoding);
    if (!s || !buffer || size <= 0 || !name) return false;
    auto out = convert("UTF-8", name, s->text.data(), s->text.size());
    // The size has to cover the terminator, so 5 bytes of text need a buffer of 6. On failure the
    // buffer is left untouched.
    if (!out || out->size() + 1 > size_t(size)) return false;
    std::memcpy(buffer, out->c_str(), out->size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    auto* s = qnCFAs<QNCFString>(string, QNCFStringType);
    // The pointer belongs to the string object and is valid as long as that object lives. Other
    // encodings would need a converted copy, hence null.
    return s && encoding == kCFStringEncodingUTF8 ? s->text.c_str() : nullptr;
}

Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex size) {
    return CFStringGetCString(string, buffer, size, kCFStringEncodingUTF8);
}

CFStringEncoding CFStringGetSystemEncoding() { return systemEncodingId; }

CFStringRef QNCFConstantString(const char* utf8) {
    // One immortal object per text, shared by every caller.
    static std::mutex mutex;
    static auto* table = new std::unordered_map<std::string, const QNCFString*>;
    std::lock_guard<std::mutex> lock(mutex);
    // Looks up and reserves the slot in one step; the null is replaced before the lock is
    // released, so no other caller sees it.
    auto [it, added] = table->try_emplace(utf8, nullptr);
    if (added) it->second = new QNCFString(utf8, true);
    return it->second;
}

}  // extern "C"
