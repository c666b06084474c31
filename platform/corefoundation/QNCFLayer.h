#pragma once

// The few CoreFoundation services the importer and its host use, written for this platform:
// reference-counted objects with type ids and equality, strings, numbers, booleans, dates,
// arrays, dictionaries, UUIDs, file URLs and the plug-in instance registry. One shared library
// holds them, so a host and the plug-ins it loads share one registry and one set of type ids.

#include <cstdarg>
#include <cstdint>

#define QN_CF_EXPORT __attribute__((visibility("default")))

extern "C" {

typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef uint32_t CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct QNCFAllocator* CFAllocatorRef;
typedef const struct QNCFString* CFStringRef;
typedef struct QNCFString* CFMutableStringRef;
typedef const struct QNCFNumber* CFNumberRef;
typedef const struct QNCFBoolean* CFBooleanRef;
typedef const struct QNCFDate* CFDateRef;
typedef const struct QNCFArray* CFArrayRef;
typedef struct QNCFArray* CFMutableArrayRef;
typedef const struct QNCFDictionary* CFDictionaryRef;
typedef struct QNCFDictionary* CFMutableDictionaryRef;
typedef const struct QNCFUUID* CFUUIDRef;
typedef const struct QNCFURL* CFURLRef;

// Allocators are accepted and ignored: every object comes from the C++ heap.
#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)

QN_CF_EXPORT CFTypeRef CFRetain(CFTypeRef object);
QN_CF_EXPORT void CFRelease(CFTypeRef object);
QN_CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef object);
QN_CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef object);
QN_CF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
QN_CF_EXPORT CFHashCode CFHash(CFTypeRef object);
// Objects alive in the process, made and not yet freed (constants excluded).
QN_CF_EXPORT long QNCFLiveObjectCount();

// Strings. Encodings are converted through iconv into UTF-8, which strings hold.
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingJIS_X0208_90 = 0x0622,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingInvalidId = 0xffffffffU,
};
QN_CF_EXPORT CFTypeID CFStringGetTypeID();
QN_CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text,
                                                   CFStringEncoding encoding);
// UTF-16 honours a byte-order mark and is big-endian without one; JIS X 0208 is two bytes a
// character, read with the top bit of each byte set as EUC-JP.
QN_CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes,
                                                 CFIndex count, CFStringEncoding encoding,
                                                 Boolean isExternalRepresentation);
// printf formats (the object directive %@ is not offered).
QN_CF_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef, const void* options,
                                                  CFStringRef format, ...);
QN_CF_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, const void* options,
                                                              CFStringRef format, va_list args);
QN_CF_EXPORT CFIndex CFStringGetLength(CFStringRef string);
QN_CF_EXPORT Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                                        CFStringEncoding encoding);
QN_CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
QN_CF_EXPORT Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer,
                                                         CFIndex size);
// The C library's current codeset.
QN_CF_EXPORT CFStringEncoding CFStringGetSystemEncoding();
// A string that is never freed, for key constants.
QN_CF_EXPORT CFStringRef QNCFConstantString(const char* utf8);
#define CFSTR(text) QNCFConstantString("" text "")

// Numbers, booleans and dates.
typedef enum : CFIndex {
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat64Type = 6,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberDoubleType = 13,
} CFNumberType;
QN_CF_EXPORT CFTypeID CFNumberGetTypeID();
QN_CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value);
QN_CF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
// False when the value does not fit the type exactly (it is still converted).
QN_CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
QN_CF_EXPORT CFTypeID CFBooleanGetTypeID();
QN_CF_EXPORT extern const CFBooleanRef kCFBooleanTrue;
QN_CF_EXPORT extern const CFBooleanRef kCFBooleanFalse;
QN_CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);
QN_CF_EXPORT extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;
QN_CF_EXPORT CFTypeID CFDateGetTypeID();
QN_CF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at);
QN_CF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);

// Arrays and dictionaries retain what they hold; the call-back tables are accepted and the
// plain retain/release/equality behaviour is always used.
struct CFArrayCallBacks {
    CFIndex version;
};
struct CFDictionaryKeyCallBacks {
    CFIndex version;
};
struct CFDictionaryValueCallBacks {
    CFIndex version;
};
QN_CF_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;
QN_CF_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
QN_CF_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
QN_CF_EXPORT CFTypeID CFArrayGetTypeID();
QN_CF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                                      const CFArrayCallBacks*);
QN_CF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                    const CFArrayCallBacks*);
QN_CF_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
QN_CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
QN_CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
QN_CF_EXPORT CFTypeID CFDictionaryGetTypeID();
QN_CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                              const CFDictionaryKeyCallBacks*,
                                                              const CFDictionaryValueCallBacks*);
QN_CF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key,
                                       const void* value);
QN_CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
QN_CF_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
QN_CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// UUIDs.
struct CFUUIDBytes {
    uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9, byte10, byte11,
        byte12, byte13, byte14, byte15;
};
QN_CF_EXPORT CFTypeID CFUUIDGetTypeID();
// One shared object per value, never freed.
QN_CF_EXPORT CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, uint8_t b0, uint8_t b1,
                                                      uint8_t b2, uint8_t b3, uint8_t b4,
                                                      uint8_t b5, uint8_t b6, uint8_t b7,
                                                      uint8_t b8, uint8_t b9, uint8_t b10,
                                                      uint8_t b11, uint8_t b12, uint8_t b13,
                                                      uint8_t b14, uint8_t b15);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in either case; null for anything else.
QN_CF_EXPORT CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef text);
QN_CF_EXPORT CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes);
QN_CF_EXPORT CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// URLs of file paths.
typedef enum : CFIndex { kCFURLPOSIXPathStyle = 0 } CFURLPathStyle;
QN_CF_EXPORT CFTypeID CFURLGetTypeID();
QN_CF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path,
                                                    CFURLPathStyle style, Boolean isDirectory);
QN_CF_EXPORT CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef, CFStringRef path,
                                                                  CFURLPathStyle style,
                                                                  Boolean isDirectory,
                                                                  CFURLRef base);
// A relative path is joined to its base's path when resolving against the base.
QN_CF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                      uint8_t* buffer, CFIndex size);

// The plug-in instance registry: live instances and the adds and removes per factory.
QN_CF_EXPORT void CFPlugInAddInstanceForFactory(CFUUIDRef factory);
QN_CF_EXPORT void CFPlugInRemoveInstanceForFactory(CFUUIDRef factory);
struct QNCFPlugInCounts {
    long instances;
    long added;
    long removed;
};
QN_CF_EXPORT QNCFPlugInCounts QNCFPlugInCountsForFactory(CFUUIDRef factory);

}  // extern "C"
