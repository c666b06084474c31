// The metadata box: parsing, writing, versions, features and world-file chunks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../../foundation/TestTempDir.h"
#include "GeoMDChunk.h"
#include "J2KStatus.h"
#include "MDBox.h"

namespace mdboxtest {
namespace {
// The next non-throwing allocation fails when set; only the out-of-memory row sets it.
std::atomic<bool> gFailNext{false};
}  // namespace
}  // namespace mdboxtest

// The thread sanitizer's runtime defines the allocation functions itself, so that build has no
// replacement and leaves the out-of-memory row out.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MDBOX_TEST_NO_NEW_REPLACEMENT 1
#endif
#endif

#ifndef MDBOX_TEST_NO_NEW_REPLACEMENT
// The replacement is the program's own, outside any namespace.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The exchange clears the flag as it reads it, so one setting fails a single allocation and
    // the following ones succeed.
    if (mdboxtest::gFailNext.exchange(false)) return nullptr;
    // The non-throwing form must report failure as null, so an exception from the ordinary
    // operator stops here; leaving a noexcept function would end the program.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
#endif

namespace mdboxtest {

using namespace Quenlo;

namespace {

// GetMDBoxLen sizes the buffer before writing, and WriteMDBox reports how much it used, to which
// the result is then cut.
std::vector<unsigned char> written(MDBox& box) {
    std::vector<unsigned char> bytes(box.GetMDBoxLen());
    unsigned length = 0;
    box.WriteMDBox(bytes.data(), length);
    bytes.resize(length);
    return bytes;
}

// Gives 76 bytes: a 16-byte header, a 6-byte chunk header, 48 bytes for six doubles and a 6-byte
// terminator. Tests patch these bytes by offset, so a change of layout must be carried into their
// offsets.
std::vector<unsigned char> geoBox() {
    MDBox box(new GeoMDChunk(0, 100, 200, 2, -2, 0, 0));
    box.SetVersionNo(1, 4, 7);
    return written(box);
}

// The geo box with a chunk of type 3 and no payload before the geo chunk.
std::vector<unsigned char> withOtherChunkFirst() {
    std::vector<unsigned char> bytes = geoBox();
    // Byte 14 holds the chunk count, and the first chunk starts at byte 16. Raising the count and
    // inserting 6 bytes there gives a well-formed box of 82 bytes.
    bytes[14] = 2;
    const unsigned char other[6] = {3, 0, 0, 0, 0, 0};
    bytes.insert(bytes.begin() + 16, other, other + 6);
    return bytes;
}

// Result 0 is a complete parse, 1 a chunk of a type that is not interpreted, 2 a box whose lengths
// do not add up and -1 a wrong signature. Geo data read before a fault is kept, as with the length
// of 77, while an uninterpreted chunk in front of the geo chunk keeps it from being reached.
TEST(MDBoxTest, ParsingResults) {
    std::vector<unsigned char> badMagic = geoBox();
    badMagic[2] = 'Y';
    std::vector<unsigned char> longChunk = geoBox();
    longChunk[18] = 0xFF;  // a payload length passing the box
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned length;
        int result;
        bool hasGeo;
        bool outOfMemory = false;
        const char* context = nullptr;  // a pattern of the refusal's context
    };
    const std::vector<unsigned char> good = geoBox();
    const Row rows[] = {
        {"Geo", good, 76, 0, true},
        {"LengthPassesTerminator", good, 77, 2, true, false,
         "OMXG box of 77 bytes: its chunks and 6-byte terminator end at 76"},
        {"OtherTypeFirst", withOtherChunkFirst(), 82, 1, false, false,
         "OMXG box: chunk at offset 16 of type 3, not interpreted here"},
        {"BadMagic", badMagic, 76, -1, false, false, "OMXG box of 76 bytes: no OMXG signature"},
        {"ChunkPassesBox", longChunk, 76, 2, false, false,
         "OMXG box of 76 bytes: chunk 0 of 1 at offset 16: payload length [0-9]+ passes the box"},
        {"HeaderOnly", std::vector<unsigned char>(good.begin(), good.begin() + 10), 10, 2, false,
         false, "OMXG box of 10 bytes: shorter than its 16-byte header"},
        // Running out of memory is no verdict on the box, and is not taken for one.
        {"OutOfMemory", good, 76, MDBox::kOutOfMemory, false, true},
    };
    for (const Row& row : rows) {
#ifdef MDBOX_TEST_NO_NEW_REPLACEMENT
        if (row.outOfMemory) continue;
#endif
        std::vector<unsigned char> bytes = row.bytes;
        // The row of 77 bytes claims one more than the box has, so the buffer grows by a zero byte
        // to keep the read within memory.
        bytes.resize(std::max<size_t>(bytes.size(), row.length));
        MDBox box;
        // Set after the copies and the box are ready, so that the failure falls into ReadMDBox,
        // and cleared straight afterwards so that it cannot hit an allocation of the checks.
        gFailNext = row.outOfMemory;
        const int result = box.ReadMDBox(bytes.data(), row.length);
        gFailNext = false;
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(box.HasGeoMDChunk(), row.hasGeo) << row.name;
        // Rows without a context skip this check, because the status text could still be that of
        // an earlier row.
        if (row.context) {
            EXPECT_THAT(getLastStatusString(QN_STS_J2K_METADATA_BOX),
                        ::testing::ContainsRegex(std::string("\\(") + row.context + "\\)$"))
                << row.name;
        }
    }
    EXPECT_EQ(good.size(), 76u);
    MDBox box;
    ASSERT_EQ(box.ReadMDBox(good.data(), 76), 0);
    double xRes, yRes, xRot, yRot, x, y;
    ASSERT_TRUE(box.GetGeoData(xRes, yRes, xRot, yRot, x, y));
    // The constructor takes the position first, whereas GetGeoData returns resolution, rotation
    // and then position.
    EXPECT_EQ(std::vector<double>({xRes, yRes, xRot, yRot, x, y}),
              std::vector<double>({2, -2, 0, 0, 100, 200}));
}

// The older layout has a 32-byte header, so its first chunk starts at byte 32 and the terminator,
// type 255, at byte 38.
TEST(MDBoxTest, OldVersionKeepsItsCountAtByte30) {
    std::vector<unsigned char> bytes(32 + 6 + 6, 0);
    std::memcpy(bytes.data(), "OMXG", 4);
    bytes[4] = 0x32;
    bytes[5] = 0x10;
    bytes[14] = 9;  // not the count in this version
    bytes[30] = 1;
    bytes[32] = 1;  // a user chunk with no payload
    bytes[38] = 255;
    MDBox box;
    EXPECT_EQ(box.ReadMDBox(bytes.data(), unsigned(bytes.size())), 0);
    // Starts at -1 so that the 0 expected below must have come from the call.
    int length = -1;
    char* data = nullptr;
    EXPECT_TRUE(box.GetUserMetadata(length, data));
    EXPECT_EQ(length, 0);
    // Bytes 4 and 5 hold the version with the low byte first, here 0x1407. The same box now takes
    // its count of 9 from byte 14, and nine 6-byte chunk headers do not fit into the 28 bytes
    // after a 16-byte header.
    bytes[4] = 0x07;
    bytes[5] = 0x14;
    EXPECT_EQ(box.ReadMDBox(bytes.data(), unsigned(bytes.size())), 2);
}

TEST(MDBoxTest, VersionsAndFeatures) {
    MDBox box(0);
    box.SetVersionNo(1, 4, 7);
    EXPECT_EQ(box.getVersion(), 0x1407);
    unsigned char major, minor, build;
    box.GetVersionNo(major, minor, build);
    EXPECT_EQ(std::vector<int>({major, minor, build}), std::vector<int>({1, 4, 7}));
    // Feature 1 is set in a new box. Unsetting reports true only if the feature was set, so a
    // repeat gives false, as do 0 and 65, which lie outside the 64 bits of the eight feature
    // bytes.
    EXPECT_TRUE(box.UnsetOMXFeature(1));
    EXPECT_EQ(std::vector<unsigned char>(box.getFeatures(), box.getFeatures() + 8),
              std::vector<unsigned char>(8, 0));
    EXPECT_FALSE(box.UnsetOMXFeature(1));
    EXPECT_FALSE(box.UnsetOMXFeature(0));
    EXPECT_FALSE(box.UnsetOMXFeature(65));
    std::vector<unsigned char> bytes = geoBox();
    // The feature bytes start at byte 6 and count from the lowest bit, so 128 in the first one is
    // feature 8.
    bytes[6] = 128;
    MDBox read;
    ASSERT_EQ(read.ReadMDBox(bytes.data(), unsigned(bytes.size())), 0);
    EXPECT_TRUE(read.UnsetOMXFeature(8));
    EXPECT_EQ(read.getFeatures()[0], 0);
    unsigned char empty[76];
    // Constructing a box on the uninitialised buffer fills in a complete 76-byte box with a geo
    // chunk, as the parse below confirms.
    MDBox blank(empty);
    MDBox parsed;
    EXPECT_EQ(parsed.ReadMDBox(empty, 76), 0);
    EXPECT_TRUE(parsed.HasGeoMDChunk());
}

// Without a named world file the path is derived from the image's suffix: .tif leads to .tfw and
// the two-letter .jp to .jpw. Values keep the order of the file, and a file that ends early leaves
// the rest at 0 and the chunk invalid.
TEST(GeoMDChunkTest, WorldFiles) {
    TestTempDir dir;
    const std::string image = dir.write("img.tif", "x");
    dir.write("img.tfw", "0.5\n0\n0\n-0.5\n1000.25\n2000.25\n");
    const std::string shortImage = dir.write("pic.jp", "x");
    dir.write("pic.jpw", "1 0 0 -1 5 6\n");
    const std::string partial = dir.write("p.wld", "1 2 3\n");
    struct Row {
        const char* name;
        std::string imagePath, worldPath;
        bool valid;
        std::vector<double> values;
        const char* error;
    };
    const Row rows[] = {
        {"Beside", image, "", true, {0.5, 0, 0, -0.5, 1000.25, 2000.25}, ""},
        {"ShortSuffix", shortImage, "", true, {1, 0, 0, -1, 5, 6}, ""},
        {"Named", "", partial, false, {1, 2, 3, 0, 0, 0}, "error attempting to read"},
        {"MissingNamed", "", dir.file("none.wld"), false, {0, 0, 0, 0, 0, 0}, "unable to open"},
        {"NoDot", dir.file("nodot"), "", false, {0, 0, 0, 0, 0, 0}, "unable to find"},
        {"Nothing", "", "", false, {0, 0, 0, 0, 0, 0}, ""},
    };
    for (const Row& row : rows) {
        std::string errors;
        GeoMDChunk chunk(0, row.imagePath.c_str(), row.worldPath.c_str(), errors);
        EXPECT_EQ(chunk.isValid(), row.valid) << row.name;
        std::vector<double> values;
        for (int i = 1; i <= 6; ++i) values.push_back(chunk.value(i));
        EXPECT_EQ(values, row.values) << row.name;
        EXPECT_NE(errors.find(row.error), std::string::npos) << row.name << ": " << errors;
        // Finding an empty string succeeds in every text, so rows that expect no error need this
        // separate check.
        if (*row.error == 0) {
            EXPECT_TRUE(errors.empty()) << row.name;
        }
    }
}

}  // namespace

}  // namespace mdboxtest
