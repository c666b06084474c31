/*
 * Implements UUIDs and file-system URLs. UUIDs come either from a shared table of immortal objects
 * or as new counted objects, and compare by their sixteen bytes in both cases. A URL stores its
 * path as given plus an optional retained base, and the two are joined when the path is read out,
 * not when the URL is made.
 */
#include <cstring>
#include <map>
#include <mutex>

#include "QNCFObjects.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool QNCFUUID::equals(const QNCFObject& other) const {
    return bytes == static_cast<const QNCFUUID&>(other).bytes;
}

CFHashCode QNCFUUID::hash() const {
    CFHashCode h = 0;
    // Position matters to the result: leading bytes 1, 2 give 1 * 31 + 2 = 33, while 2, 1 give 63.
    for (uint8_t b : bytes) h = h * 31 + b;
    return h;
}

// CFRelease ignores null, so a URL without a base needs no check.
QNCFURL::~QNCFURL() { CFRelease(base); }

extern "C" {

CFTypeID CFUUIDGetTypeID() { return QNCFUUIDType; }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, uint8_t b0, uint8_t b1, uint8_t b2,
                                         uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7,
                                         uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11,
                                         uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
    static std::mutex mutex;
    static auto* table = new std::map<std::array<uint8_t, 16>, const QNCFUUID*>;
    const std::array<uint8_t, 16> bytes{b0, b1, b2,  b3,  b4,  b5,  b6,  b7,
                                        b8, b9, b10, b11, b12, b13, b14, b15};
    std::lock_guard<std::mutex> lock(mutex);
    // Equal bytes give the same pointer on each call. The object is immortal, so callers may
    // release it or not without effect.
    auto [it, added] = table->try_emplace(bytes, nullptr);
    if (added) it->second = new QNCFUUID(bytes, true);
    return it->second;
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef text) {
    auto* s = qnCFAs<QNCFString>(text, QNCFStringType);
    // 32 hex digits and 4 hyphens make 36 characters; braces or surrounding spaces are refused.
    if (!s || s->text.size() != 36) return nullptr;
    std::array<uint8_t, 16> bytes{};
    size_t n = 0;
    for (size_t i = 0; i < 36;) {
        // Hyphens split the digits into groups of 8, 4, 4, 4 and 12. Each group has an even
        // length, so a digit pair never straddles a hyphen and i + 1 stays at 35 or below.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s->text[i] != '-') return nullptr;
            ++i;
            continue;
        }
        const int hi = hexValue(s->text[i]), lo = hexValue(s->text[i + 1]);
        if (hi < 0 || lo < 0) return nullptr;
        // The first digit is the high half: "8B" gives 8 << 4 | 11, which is 0x8B. The 16 pairs
        // fill the array exactly.
        bytes[n++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return new QNCFUUID(bytes, false);
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes in) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in, 16);
    return new QNCFUUID(bytes, false);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    CFUUIDBytes out{};
    // A null or non-UUID reference leaves the sixteen bytes zero.
    if (auto* u = qnCFAs<QNCFUUID>(uuid, QNCFUUIDType)) std::memcpy(&out, u->bytes.data(), 16);
    return out;
}

CFTypeID CFURLGetTypeID() { return QNCFURLType; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path,
                                       CFURLPathStyle style, Boolean isDirectory) {
    return CFURLCreateWithFileSystemPathRelativeToBase(allocator, path, style, isDirectory,
                                                       nullptr);
}

CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef, CFStringRef path,
                                                     CFURLPathStyle style, Boolean, CFURLRef base) {
    auto* s = qnCFAs<QNCFString>(path, QNCFStringType);
    // Other path styles are refused, not converted.
    if (!s || style != kCFURLPOSIXPathStyle) return nullptr;
    auto* url = new QNCFURL;
    url->path = s->text;
    // An absolute path needs no base.
    if (base && !url->path.starts_with('/')) url->base = CFURLRef(CFRetain(base));
    return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, uint8_t* buffer,
                                         CFIndex size) {
    auto* u = qnCFAs<QNCFURL>(url, QNCFURLType);
    if (!u || !buffer || size <= 0) return false;
    std::string path = u->path;
    // The separator is added when the base lacks one: "/a" and "b.txt" give "/a/b.txt", and so do
    // "/a/" and "b.txt". Without resolveAgainstBase the relative path is returned as stored.
    if (resolveAgainstBase && u->base) {
        std::string basePath = u->base->path;
        if (!basePath.ends_with('/')) basePath += '/';
        path = basePath + path;
    }
    // The terminator counts too: "/a/b.txt" has 8 characters and needs 9 bytes. A short buffer is
    // left unwritten rather than given a cut path.
    if (path.size() + 1 > size_t(size)) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

}  // extern "C"
