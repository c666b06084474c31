/*
 * Checks the CoreFoundation calls that QNCFLayer provides: text conversion, reference counting,
 * collections, UUIDs, plug-in instance counts, formatting and file URLs. The tests follow the
 * Create rule, by which whoever creates an object releases it, while constants and values fetched
 * from a collection are not released. Beyond the CoreFoundation calls they use the layer's own
 * counters of live objects and plug-in instances to see effects that the API does not show.
 */
#include <gtest/gtest.h>

#include <string>

#include "QNCFLayer.h"

namespace {

std::string utf8(CFStringRef s) {
    char buffer[256];
    return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer
                                                                                    : "<none>";
}

// Byte texts in each encoding the importer converts, and the UTF-8 they give.
TEST(QNCFLayer, EncodingsConvertToUTF8) {
    // The UTF-16 bytes are given with a length because they contain zeros, which would end a plain
    // literal early. A byte order mark decides the order and must not appear in the result.
    struct Case {
        const char* name;
        std::string bytes;
        CFStringEncoding encoding;
        const char* expect;
    } cases[] = {
        {"ascii", "Hello", kCFStringEncodingASCII, "Hello"},
        {"ascii refuses high bytes", "caf\xe9", kCFStringEncodingASCII, "<none>"},
        {"utf16 without mark is big-endian", std::string("\0H\0i", 4), kCFStringEncodingUTF16,
         "Hi"},
        {"utf16 little-endian mark", std::string("\xff\xfeH\0i\0", 6), kCFStringEncodingUTF16,
         "Hi"},
        {"utf16 big-endian mark", std::string("\xfe\xff\0\xe9", 4), kCFStringEncodingUTF16,
         "\xc3\xa9"},
        // JIS X 0208 row 4 cell 2 (hiragana a) as 7-bit bytes.
        {"jis", "\x24\x22", kCFStringEncodingJIS_X0208_90, "\xe3\x81\x82"},
        {"utf8 refuses a bad sequence", "\xc3", kCFStringEncodingUTF8, "<none>"},
        {"system codeset", "plain", CFStringGetSystemEncoding(), "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef s =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    CFIndex(c.bytes.size()), c.encoding, false);
        EXPECT_EQ(utf8(s), c.expect);
        CFRelease(s);
    }
}

TEST(QNCFLayer, ObjectsCountEqualAndFreeWhatTheyHold) {
    // The baseline for the last check. Other tests may leave objects alive, so only the difference
    // counts.
    const long live = QNCFLiveObjectCount();
    // Made with null callbacks, yet the checks below expect keys to be compared by value and
    // values to be retained.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFStringRef key = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
    const long long big = 1LL << 40;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &big);
    CFDictionarySetValue(dict, key, n);
    CFDictionarySetValue(dict, CFSTR("k"), kCFBooleanTrue);  // replaces under an equal key
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);
    EXPECT_EQ(CFDictionaryGetValue(dict, key), kCFBooleanTrue);
    // Replacing the value dropped the dictionary's reference, so only the creator's is left.
    EXPECT_EQ(CFGetRetainCount(n), 1);
    int narrow = 0;
    // 1 << 40 does not fit an int, so the call must report failure instead of passing off a cut
    // value as good.
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberIntType, &narrow));
    CFRelease(n);
    CFRelease(key);
    const void* values[] = {CFSTR("a"), CFSTR("b")};
    CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(dict, CFSTR("list"), array);
    // From here the dictionary alone keeps the array alive, and the next line reads it through
    // that reference.
    CFRelease(array);
    EXPECT_EQ(CFArrayGetCount(CFArrayRef(CFDictionaryGetValue(dict, CFSTR("list")))), 2);
    EXPECT_EQ(CFGetTypeID(dict), CFDictionaryGetTypeID());
    CFRelease(dict);
    // Releasing the dictionary must free the array in it too, and the CFSTR constants used on the
    // way must not show in the count.
    EXPECT_EQ(QNCFLiveObjectCount(), live);
}

TEST(QNCFLayer, UUIDsFromTextBytesAndConstantsAreEqual) {
    CFUUIDRef constant =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0x84, 0xE8, 0x1B, 0x16, 0x45, 0x18, 0x4B, 0x1A,
                                       0xB3, 0x7F, 0x78, 0x60, 0x0E, 0x14, 0x73, 0x92);
    // The first group is in lower case, so parsing must ignore case.
    CFUUIDRef fromText =
        CFUUIDCreateFromString(nullptr, CFSTR("84e81b16-4518-4B1A-B37F-78600E147392"));
    CFUUIDRef fromBytes = CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(constant));
    EXPECT_TRUE(CFEqual(constant, fromText));
    EXPECT_TRUE(CFEqual(fromBytes, fromText));
    // One digit short, a wrong separator, and a letter that is not hexadecimal.
    for (const char* bad :
         {"84E81B16-4518-4B1A-B37F-78600E14739", "84E81B16+4518-4B1A-B37F-78600E147392",
          "G4E81B16-4518-4B1A-B37F-78600E147392"})
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, QNCFConstantString(bad)), nullptr) << bad;
    // Adding, removing and reading use three separately obtained UUIDs, so the counts must go by
    // value and not by address. One add and one remove leave 0 instances, while the two totals
    // stay at 1.
    CFPlugInAddInstanceForFactory(fromText);
    CFPlugInRemoveInstanceForFactory(fromBytes);
    const QNCFPlugInCounts counts = QNCFPlugInCountsForFactory(constant);
    EXPECT_EQ(counts.instances, 0);
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(counts.removed, 1);
    CFRelease(fromText);
    CFRelease(fromBytes);
}

TEST(QNCFLayer, FormatsAndFileURLs) {
    CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("QG%d %s"), 4, "Raster");
    EXPECT_EQ(utf8(s), "QG4 Raster");
    CFRelease(s);
    CFURLRef base =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/dir"), kCFURLPOSIXPathStyle, true);
    CFURLRef url = CFURLCreateWithFileSystemPathRelativeToBase(nullptr, CFSTR("a.qg4"),
                                                               kCFURLPOSIXPathStyle, false, base);
    uint8_t path[32];
    // The path is resolved against the base directory, with a slash put between the two parts.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
    EXPECT_STREQ(reinterpret_cast<char*>(path), "/tmp/dir/a.qg4");
    // The path needs 15 bytes with its terminator, so a limit of 8 must fail rather than give a
    // shortened path.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, path, 8));
    CFRelease(url);
    CFRelease(base);
}

}  // namespace
