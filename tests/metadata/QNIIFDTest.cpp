/*
 * Tests QNIIFD, which reads, holds, edits, dumps and writes TIFF directories in both byte orders
 * and in classic and BigTIFF form. Round-trip tests write a sample directory, read it back through
 * readAll and compare the two. Layout tests build files byte by byte with ByteBuilder or inspect
 * the written bytes, so a mistake shared by reader and writer still shows. Damaged input comes
 * from classicFile, pointerChain, truncation and single-byte changes. The last tests compare
 * results with libtiff and GDAL command-line tools, parsing tiffdump's text into a map keyed by
 * tag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "../foundation/MissingFixture.h"
#include "IFDTestSupport.h"
#include "QNIIFD.h"
#include "QNIIFDStatus.h"
#include "QNStatus.h"

namespace qniifdtest {

using namespace Quenlo;
using namespace ifdtest;

namespace {

constexpr QNStatus kBadRead = QN_STS_METADATA_BAD_IFD_READ;

// A directory with a value of every field type, an EXIF sub-directory holding an
// interoperability sub-directory, and a GPS sub-directory.
std::unique_ptr<QNIIFD> sampleIFD() {
    auto ifd = std::make_unique<QNIIFD>();
    const uint16_t width = 640;
    const uint32_t length = 480;
    const uint16_t bits[3] = {8, 8, 8};
    const uint32_t resolution[2] = {300, 1};
    const int32_t ratio[4] = {-1, 3, 5, -7};
    const double doubles[3] = {0.5, -1e300, 42.0};
    // The eight bytes of the first value all differ, so a swap of the wrong width or order changes
    // the number.
    const uint64_t longs8[2] = {0x0102030405060708ull, 7};
    const int64_t slongs8[1] = {-5};
    const float floats[2] = {1.5f, -2.25f};
    const int16_t sshorts[3] = {-1, 2, -3};
    const int8_t sbytes[5] = {-128, 0, 1, 2, 127};
    const uint8_t undefined[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int32_t slong = -123456;
    ifd->addEntry(makeEntry(256, QNIIFD::TYPE_SHORT, 1, &width));
    ifd->addEntry(makeEntry(257, QNIIFD::TYPE_LONG, 1, &length));
    ifd->addEntry(makeEntry(258, QNIIFD::TYPE_SHORT, 3, bits));
    // ASCII counts include the terminator: "hello world" is 11 characters and its count is 12.
    ifd->addEntry(makeEntry(270, QNIIFD::TYPE_ASCII, 12, "hello world"));
    ifd->addEntry(makeEntry(282, QNIIFD::TYPE_RATIONAL, 1, resolution));
    ifd->addEntry(makeEntry(50000, QNIIFD::TYPE_SRATIONAL, 2, ratio));
    ifd->addEntry(makeEntry(50001, QNIIFD::TYPE_DOUBLE, 3, doubles));
    ifd->addEntry(makeEntry(50002, QNIIFD::TYPE_LONG8, 2, longs8));
    ifd->addEntry(makeEntry(50003, QNIIFD::TYPE_SLONG8, 1, slongs8));
    ifd->addEntry(makeEntry(50004, QNIIFD::TYPE_FLOAT, 2, floats));
    ifd->addEntry(makeEntry(50005, QNIIFD::TYPE_SSHORT, 3, sshorts));
    ifd->addEntry(makeEntry(50006, QNIIFD::TYPE_SBYTE, 5, sbytes));
    ifd->addEntry(makeEntry(50007, QNIIFD::TYPE_UNDEFINED, 10, undefined));
    ifd->addEntry(makeEntry(50008, QNIIFD::TYPE_SLONG, 1, &slong));

    // The tree is built from the inside out: the interoperability directory is attached to an
    // entry of the EXIF directory, which is then attached to an entry of the primary one. The
    // sub-directories are handed to setSubIFD as raw pointers, and this function does not delete
    // them.
    auto* interop = new QNIIFD;
    interop->addEntry(makeEntry(1, QNIIFD::TYPE_ASCII, 4, "R98"));
    auto* exif = new QNIIFD;
    const uint32_t exposure[2] = {1, 125};
    exif->addEntry(makeEntry(33434, QNIIFD::TYPE_RATIONAL, 1, exposure));
    // Four characters with a count of 4: the literal's terminating zero is not part of an
    // UNDEFINED value.
    exif->addEntry(makeEntry(36864, QNIIFD::TYPE_UNDEFINED, 4, "0230"));
    // Pointer entries carry a zero offset here. clearPointers brings a directory that was read to
    // the same state, so the two can be compared.
    const uint32_t zero = 0;
    auto* interopPointer = makeEntry(QNIIFD::TAG_INTEROPERABILITY_IFD, QNIIFD::TYPE_LONG, 1, &zero);
    interopPointer->setSubIFD(interop);
    exif->addEntry(interopPointer);
    auto* exifPointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &zero);
    exifPointer->setSubIFD(exif);
    ifd->addEntry(exifPointer);

    auto* gps = new QNIIFD;
    const uint8_t version[4] = {2, 2, 0, 0};
    // Three rationals take six numbers, as numerator and denominator pairs: 37/1, 30/1 and 0/1.
    const uint32_t latitude[6] = {37, 1, 30, 1, 0, 1};
    gps->addEntry(makeEntry(0, QNIIFD::TYPE_BYTE, 4, version));
    gps->addEntry(makeEntry(1, QNIIFD::TYPE_ASCII, 2, "S"));
    gps->addEntry(makeEntry(2, QNIIFD::TYPE_RATIONAL, 3, latitude));
    auto* gpsPointer = makeEntry(QNIIFD::TAG_GPS_IFD, QNIIFD::TYPE_IFD, 1, &zero);
    gpsPointer->setSubIFD(gps);
    ifd->addEntry(gpsPointer);
    return ifd;
}

// Pointer values are offsets in the file they came from, so they are left out of comparisons.
void clearPointers(QNIIFD& ifd) {
    // Only entries that have a sub-directory are zeroed, over their full data size, so LONG and
    // eight-byte pointers are both covered. The recursion follows the tree of sub-directories and
    // changes the directory in place.
    for (size_t i = 0; i < ifd.getNumEntries(); ++i) {
        QNIIFD::Entry* entry = ifd.getEntry(i);
        if (entry->getSubIFD() != nullptr) {
            std::memset(entry->getData(), 0, entry->getDataBytes());
            clearPointers(*entry->getSubIFD());
        }
    }
}

// Opens a stream over the bytes and reads the first directory into `ifd`. The stream ends with
// this call, so callers that need a position or a base offset open their own.
QNStatus readAll(Bytes& bytes, QNIIFD& ifd) {
    auto stream = readStream(bytes);
    return ifd.readFirstIFD(*stream);
}

// Tests fill this by position, as in {true, false} for big-endian classic, so the order of the two
// fields matters.
struct Layout {
    bool bigEndian;
    bool bigTIFF;
};

std::string layoutName(const Layout& layout) {
    return std::string(layout.bigEndian ? "MM" : "II") + (layout.bigTIFF ? " BigTIFF" : " classic");
}

}  // namespace

TEST(QNIIFD, EveryLayoutReadsBackEqual) {
    const Layout layouts[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // One sample is written in each of the four layouts. The files are kept in the order of
    // `layouts`, which the comparison after the loop relies on.
    auto original = sampleIFD();
    std::vector<Bytes> files;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layoutName(layout));
        Bytes bytes = writeTIFF(*original, layout.bigEndian, layout.bigTIFF);
        // Stops before the header bytes are indexed if the writer produced too little.
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(bytes[0], layout.bigEndian ? 'M' : 'I');
        EXPECT_EQ(bytes[1], bytes[0]);
        // The version is a 16-bit number, 42 for classic and 43 for BigTIFF. Its low byte is at
        // index 2 in little-endian files (2A 00) and at index 3 in big-endian ones (00 2A).
        EXPECT_EQ(bytes[layout.bigEndian ? 3 : 2], layout.bigTIFF ? 43 : 42);

        QNIIFD read;
        ASSERT_EQ(readAll(bytes, read), 0u);
        // The pointers now hold real file offsets, which differ between layouts. They are zeroed
        // before the comparison, and the rewrite below starts from these zeros: equal bytes there
        // mean that the writer works out the offsets itself and does not reuse stored ones.
        clearPointers(read);
        // A freshly built sample is the reference, so the result does not depend on what writing
        // may have done to `original`.
        auto expected = sampleIFD();
        expectSameIFD(*expected, read);

        // Writing what was read gives the same file again.
        EXPECT_EQ(writeTIFF(read, layout.bigEndian, layout.bigTIFF), bytes);
        files.push_back(bytes);
    }
    // The byte order changes the bytes, not the values.
    EXPECT_NE(files[0], files[1]);
}

TEST(QNIIFD, ValuesUpToTheFieldSizeStandInline) {
    // A value stands inside its record when count times type size is at most 4 bytes in classic
    // files or 8 in BigTIFF. The cases sit on both sides of that limit: two SHORTs are 4 bytes and
    // fit a classic field, three are 6 and do not, and one RATIONAL is 8 and fits only BigTIFF.
    struct Case {
        bool bigTIFF;
        uint16_t type;
        uint64_t count;
        bool inlineValue;
    };
    const Case cases[] = {
        {false, QNIIFD::TYPE_LONG, 1, true},   {false, QNIIFD::TYPE_BYTE, 4, true},
        {false, QNIIFD::TYPE_BYTE, 5, false},  {false, QNIIFD::TYPE_SHORT, 2, true},
        {false, QNIIFD::TYPE_SHORT, 3, false}, {false, QNIIFD::TYPE_RATIONAL, 1, false},
        {true, QNIIFD::TYPE_BYTE, 8, true},    {true, QNIIFD::TYPE_BYTE, 9, false},
        {true, QNIIFD::TYPE_DOUBLE, 1, true},  {true, QNIIFD::TYPE_RATIONAL, 1, true},
        {true, QNIIFD::TYPE_LONG, 3, false},   {true, QNIIFD::TYPE_SHORT, 4, true},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.bigTIFF ? "BigTIFF" : "classic") + " type " +
                         std::to_string(c.type) + " count " + std::to_string(c.count) +
                         (bigEndian ? " MM" : " II"));
            // The bytes count up from 0xA0 and the longest case has 12 of them, so no two are
            // equal and a misplaced byte shows in the comparison.
            std::vector<uint8_t> values(c.count * QNIIFD::typeBytes(c.type));
            for (size_t i = 0; i < values.size(); ++i) {
                values[i] = static_cast<uint8_t>(0xA0 + i);
            }
            QNIIFD ifd;
            auto* entry = makeEntry(300, c.type, c.count, values.data());
            // The size is that of the record, 12 or 20 bytes, plus the value bytes only when they
            // stand outside it. Three classic SHORTs give 12 + 6 = 18, two give 12.
            EXPECT_EQ(entry->getSize(c.bigTIFF),
                      (c.bigTIFF ? 20u : 12u) + (c.inlineValue ? 0u : values.size()));
            ifd.addEntry(entry);
            Bytes bytes = writeTIFF(ifd, bigEndian, c.bigTIFF);

            const size_t header = c.bigTIFF ? 16 : 8;
            // Skips the header, the entry count (2 or 8 bytes) and the record's tag, type and
            // count (8 or 12 bytes). The value field is at 8 + 2 + 8 = 18 in classic files and at
            // 16 + 8 + 12 = 36 in BigTIFF.
            const size_t field = header + (c.bigTIFF ? 8 + 12 : 2 + 8);
            const size_t capacity = c.bigTIFF ? 8 : 4;
            // The capacity is added twice, once for the value field and once for the
            // next-directory offset of the same width. The directory ends at 26 in classic files
            // and at 52 in BigTIFF.
            const size_t directoryEnd = field + capacity + capacity;
            if (c.inlineValue) {
                EXPECT_EQ(bytes.size(), directoryEnd);
            } else {
                // The field holds the offset; the values follow the directory.
                uint64_t offset = 0;
                // Builds the offset from its most significant byte down, independently of the
                // reader under test. In a little-endian file that byte is the last of the field,
                // so the index runs backwards from field + capacity - 1.
                for (size_t i = 0; i < capacity; ++i) {
                    size_t b = bigEndian ? field + i : field + capacity - 1 - i;
                    offset = offset << 8 | bytes[b];
                }
                EXPECT_EQ(offset, directoryEnd);
                // Nothing is added after the values, even for an odd length: five classic BYTEs
                // give a file of 26 + 5 = 31 bytes.
                EXPECT_EQ(bytes.size(), directoryEnd + values.size());
            }
            QNIIFD read;
            ASSERT_EQ(readAll(bytes, read), 0u);
            expectSameIFD(ifd, read);
        }
    }
}

TEST(QNIIFD, AsciiValueFieldsArePaddedWithZeros) {
    // The count includes the terminator, so the empty string has count 1. Unused bytes of the
    // four-byte field must be zero, not leftovers.
    struct Case {
        const char* text;
        uint32_t count;
        Bytes field;
    };
    const Case cases[] = {
        {"abc", 4, {'a', 'b', 'c', 0}},
        {"ab", 3, {'a', 'b', 0, 0}},
        {"", 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QNIIFD ifd;
        ifd.addEntry(makeEntry(270, QNIIFD::TYPE_ASCII, c.count, c.text));
        Bytes bytes = writeTIFF(ifd, false, false);
        // Header, entry count, one record and the next offset make 26 bytes, so all these strings
        // are inline. The value field is the last four bytes of the record, at 18 to 21.
        ASSERT_EQ(bytes.size(), 8u + 2 + 12 + 4);
        EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 22), c.field);
    }
}

TEST(QNIIFD, AsciiWithoutTerminatorReadsAsString) {
    ByteBuilder b(false);
    // The six characters do not fit the four-byte field, so the record points to 26, the first
    // byte after the directory (8 + 2 + 12 + 4). The file ends right after "f".
    b.classicHeader(8).u16(1).entry(270, QNIIFD::TYPE_ASCII, 6, 26).u32(0).text("abcdef", 6);
    QNIIFD ifd;
    ASSERT_EQ(readAll(b.bytes, ifd), 0u);
    ASSERT_NE(ifd.findEntry(270), nullptr);
    // The string comparison stops at a zero byte that the file does not contain, so the entry must
    // keep one after its six data bytes. getData can then be used as a C string.
    EXPECT_STREQ(static_cast<const char*>(ifd.findEntry(270)->getData()), "abcdef");
}

TEST(QNIIFD, FileOrderAndDuplicatesBecomeOneSortedEntryPerTag) {
    for (bool bigEndian : {false, true}) {
        ByteBuilder b(bigEndian);
        b.classicHeader(8).u16(3);
        // Short values stand in the first two bytes of the field.
        auto shortField = [&](uint16_t v) {
            // ByteBuilder writes the field as one 32-bit number. For 5 the big-endian bytes must
            // be 00 05 00 00, which is 5 shifted left by 16; in little-endian order a plain 5
            // already gives 05 00 00 00.
            return bigEndian ? static_cast<uint32_t>(v) << 16 : v;
        };
        // Tag 300 comes first and again last. The later record wins, so its value is 2 and not 1,
        // and the directory ends up with 256 before 300.
        b.entry(300, QNIIFD::TYPE_SHORT, 1, shortField(1));
        b.entry(256, QNIIFD::TYPE_SHORT, 1, shortField(5));
        b.entry(300, QNIIFD::TYPE_SHORT, 1, shortField(2));
        b.u32(0);
        QNIIFD ifd;
        ASSERT_EQ(readAll(b.bytes, ifd), 0u);
        ASSERT_EQ(ifd.getNumEntries(), 2u);
        EXPECT_EQ(ifd.getEntry(0)->getTag(), 256);
        EXPECT_EQ(ifd.getEntry(1)->getTag(), 300);
        EXPECT_EQ(ifd.getEntry(0)->getValueAsDouble(0), 5.0);
        EXPECT_EQ(ifd.getEntry(1)->getValueAsDouble(0), 2.0);

        // Writing gives the sorted, reduced directory: two records in tag order, with no trace of
        // the first 300.
        Bytes written = writeTIFF(ifd, bigEndian, false);
        ByteBuilder expected(bigEndian);
        expected.classicHeader(8).u16(2);
        expected.entry(256, QNIIFD::TYPE_SHORT, 1, shortField(5));
        expected.entry(300, QNIIFD::TYPE_SHORT, 1, shortField(2)).u32(0);
        EXPECT_EQ(written, expected.bytes);
    }
}

// Putting a directory's entries in tag order costs about n log n tag comparisons and entry
// moves, in whatever order the file gives them; one at a time into a sorted list, the entries
// behind each would move: n^2 / 2 for a directory in descending order.
TEST(QNIIFD, OrderOfTheFileCostsNoMoreThanSorted) {
    struct Row {
        const char* name;
        uint32_t entries;
        bool descending;
        uint32_t duplicates;  // entries repeating the tag before them
    };
    // With 65532 entries the tags run from 1 to 65532 or from 65534 down to 3, so they fit 16 bits
    // and none is 0 or 65535.
    const Row rows[] = {
        {"ascending", 65532, false, 0},
        {"descending", 65532, true, 0},
        {"descendingWithDuplicates", 65532, true, 1000},
        {"few", 3, true, 0},
    };
    for (const Row& row : rows) {
        ByteBuilder b(false);
        b.classicHeader(8).u16(uint16_t(row.entries));
        // The pointer tags' values lead nowhere here: those entries are dropped.
        std::set<uint32_t> tags;
        for (uint32_t i = 0; i < row.entries; ++i) {
            // Rounds i down to an even number while it is below `duplicates`, so the leading
            // entries share tags in pairs: i = 0 and 1 give 65534, i = 2 and 3 give 65532. With
            // 1000 such entries, 500 tags occur twice and 500 others are missing.
            const uint32_t k = i < row.duplicates ? i - i % 2 : i;
            const uint32_t tag = row.descending ? 65534 - k : k + 1;
            b.entry(uint16_t(tag), QNIIFD::TYPE_SHORT, 1, i);
            // The set holds the tags that should survive: each one once, without the three pointer
            // tags. Its size is the expected number of entries.
            if (tag != QNIIFD::TAG_EXIF_IFD && tag != QNIIFD::TAG_GPS_IFD &&
                tag != QNIIFD::TAG_INTEROPERABILITY_IFD)
                tags.insert(tag);
        }
        b.u32(0);
        QNIIFD ifd;
        // The step counter is static and keeps running across reads, so the cost of this read is
        // the difference between two readings.
        const uint64_t before = QNIIFD::placementSteps();
        ASSERT_EQ(readAll(b.bytes, ifd), 0u) << row.name;
        const uint64_t steps = QNIIFD::placementSteps() - before;
        ASSERT_EQ(ifd.getNumEntries(), tags.size()) << row.name;
        for (size_t i = 1; i < ifd.getNumEntries(); ++i)
            ASSERT_LT(ifd.getEntry(i - 1)->getTag(), ifd.getEntry(i)->getTag()) << row.name;
        const double n = row.entries;
        // For n = 65532 the limit is about 2.2 million steps, whereas n^2 / 2 would be about 2.1
        // billion. The factor 2 allows for comparisons as well as moves, and the added n leaves
        // room for work done once per entry, which counts most for small n.
        EXPECT_LE(double(steps), 2 * n * std::log2(n) + n) << row.name;
    }
}

TEST(QNIIFD, SubDirectoryPointerForms) {
    struct Case {
        const char* name;
        bool bigTIFF;
        uint16_t type;
        uint64_t count;
        // Not the status of the whole read, which is 0 in every case. A non-zero value marks a
        // pointer form that is expected to be dropped.
        QNStatus status;
    };
    const Case cases[] = {
        {"LONG", false, QNIIFD::TYPE_LONG, 1, 0},
        {"IFD", false, QNIIFD::TYPE_IFD, 1, 0},
        // A pointer of another form is dropped; the rest of the directory stays.
        {"LONG count 2", false, QNIIFD::TYPE_LONG, 2, kBadRead},
        {"SHORT", false, QNIIFD::TYPE_SHORT, 1, kBadRead},
        {"LONG count 0", false, QNIIFD::TYPE_LONG, 0, kBadRead},
        {"LONG8 BigTIFF", true, QNIIFD::TYPE_LONG8, 1, 0},
        {"IFD8 BigTIFF", true, QNIIFD::TYPE_IFD8, 1, 0},
        {"LONG BigTIFF", true, QNIIFD::TYPE_LONG, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuilder b(false);
        const unsigned capacity = c.bigTIFF ? 8 : 4;
        const size_t header = c.bigTIFF ? 16 : 8;
        // The offset just past the primary directory: 8 + 18 = 26 in classic files, 16 + 36 = 52
        // in BigTIFF.
        const size_t directory = header + (c.bigTIFF ? 8 + 20 + 8 : 2 + 12 + 4);
        // Two classic LONGs are the only case too big for the field, 8 bytes against 4. They stand
        // at 26, which moves the sub-directory to 34; in the other cases it follows the primary
        // directory directly.
        const size_t bytes = c.count * QNIIFD::typeBytes(c.type);
        // Values that do not fit the field stand right after the directory.
        const size_t sub = directory + (bytes > capacity ? bytes : 0);
        if (c.bigTIFF) {
            // The BigTIFF header states the offset size 8 and a reserved 0, then the offset 16 of
            // the first directory. The last number here is already that directory's entry count.
            b.text("II", 2).u16(43).u16(8).u16(0).u64(header).u64(1);
            b.u16(QNIIFD::TAG_EXIF_IFD).u16(c.type).u64(c.count);
            // The field is written as 64 bits whatever the entry's type. In little-endian order a
            // LONG is its first four bytes, so the same call serves the LONG, LONG8 and IFD8
            // cases.
            b.u64(bytes > capacity ? directory : sub).u64(0);
        } else {
            b.classicHeader(8).u16(1);
            b.entry(QNIIFD::TAG_EXIF_IFD, c.type, static_cast<uint32_t>(c.count),
                    static_cast<uint32_t>(bytes > capacity ? directory : sub));
            b.u32(0);
        }
        if (bytes > capacity) {
            // The first of the outside LONGs is a valid sub-directory offset and the rest are
            // zero. The pointer is therefore refused for its count, not for where it leads.
            b.u32(sub).zeros(bytes - 4);
        }
        // The sub-directory: one SHORT 33434 = 7.
        if (c.bigTIFF) {
            b.u64(1).u16(33434).u16(QNIIFD::TYPE_SHORT).u64(1).u64(7).u64(0);
        } else {
            b.u16(1).entry(33434, QNIIFD::TYPE_SHORT, 1, 7).u32(0);
        }
        QNIIFD ifd;
        // The read succeeds even when the pointer is refused, because a bad entry costs only
        // itself.
        EXPECT_EQ(readAll(b.bytes, ifd), 0u);
        if (c.status != 0) {
            EXPECT_EQ(ifd.findEntry(QNIIFD::TAG_EXIF_IFD), nullptr);
        } else {
            const QNIIFD* exif = ifd.findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD();
            ASSERT_NE(exif, nullptr);
            ASSERT_NE(exif->findEntry(33434), nullptr);
            EXPECT_EQ(exif->findEntry(33434)->getValueAsDouble(0), 7.0);
        }
    }
}

// Two kinds of refusal are told apart. Two bytes that are neither II nor MM give QN_STS_FAILURE,
// while a bad version, a bad BigTIFF field or a header that ends too early gives kBadRead. A file
// of one byte counts as too short, not as wrongly marked.
TEST(QNIIFD, HeaderChecks) {
    struct Case {
        const char* name;
        Bytes bytes;
        QNStatus status;
        // The defaults let the failing rows stop after the status; these three values are compared
        // only when the header is accepted.
        bool bigEndian = false;
        bool bigTIFF = false;
        uint64_t first = 0;
    };
    const Case cases[] = {
        {"classic II", {'I', 'I', 42, 0, 8, 0, 0, 0}, 0, false, false, 8},
        {"classic MM", {'M', 'M', 0, 42, 0, 0, 0, 8}, 0, true, false, 8},
        {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, 0, false, true, 16},
        {"mixed mark", {'M', 'I', 0, 42, 0, 0, 0, 8}, QN_STS_FAILURE},
        {"unknown mark", {'X', 'X', 0, 42, 0, 0, 0, 8}, QN_STS_FAILURE},
        {"version 44", {'I', 'I', 44, 0, 8, 0, 0, 0}, kBadRead},
        {"BigTIFF offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, kBadRead},
        {"BigTIFF reserved 1", {'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, kBadRead},
        {"short mark", {'I'}, kBadRead},
        {"short offset", {'I', 'I', 42, 0, 8, 0}, kBadRead},
        {"BigTIFF short offset", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0}, kBadRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        auto stream = readStream(bytes);
        bool bigEndian = false, bigTIFF = false;
        uint64_t first = 0;
        EXPECT_EQ(QNIIFD::readHeader(*stream, bigEndian, bigTIFF, first), c.status);
        if (c.status == 0) {
            EXPECT_EQ(bigEndian, c.bigEndian);
            EXPECT_EQ(bigTIFF, c.bigTIFF);
            EXPECT_EQ(first, c.first);
        }
    }
}

TEST(QNIIFD, ValueAsDouble) {
    const uint32_t rational[2] = {72, 1};
    const int32_t srational[2] = {-3, 4};
    // Above the signed 32-bit maximum of 2147483647, so a conversion through a signed integer
    // would come out negative.
    const uint32_t longValue = 4000000000u;
    const int16_t sshort = -7;
    const float f = 0.25f;
    // The index counts whole values, not their parts: a RATIONAL of count 1 has only index 0,
    // although its data holds two numbers, and index 1 gives NaN. ASCII, UNDEFINED and unknown
    // types have no numeric value and give NaN too.
    struct Case {
        uint16_t type;
        uint64_t count;
        const void* data;
        uint64_t index;
        double expected;  // NaN when none
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {QNIIFD::TYPE_RATIONAL, 1, rational, 0, 72.0},
        {QNIIFD::TYPE_RATIONAL, 1, rational, 1, nan},
        {QNIIFD::TYPE_SRATIONAL, 1, srational, 0, -0.75},
        {QNIIFD::TYPE_LONG, 1, &longValue, 0, 4000000000.0},
        {QNIIFD::TYPE_SSHORT, 1, &sshort, 0, -7.0},
        {QNIIFD::TYPE_FLOAT, 1, &f, 0, 0.25},
        {QNIIFD::TYPE_ASCII, 3, "ab", 0, nan},
        {QNIIFD::TYPE_UNDEFINED, 2, "ab", 0, nan},
        {14, 1, nullptr, 0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        QNIIFD::Entry entry(1, c.type, c.count, c.data);
        double value = entry.getValueAsDouble(c.index);
        // NaN is not equal to itself, so this case needs its own test instead of EXPECT_EQ.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(QNIIFD, EditingEntries) {
    QNIIFD ifd;
    const uint16_t a = 1, b = 2;
    EXPECT_EQ(ifd.addEntry(makeEntry(300, QNIIFD::TYPE_SHORT, 1, &a)), 0u);
    EXPECT_EQ(ifd.addEntry(makeEntry(100, QNIIFD::TYPE_SHORT, 1, &a)), 0u);
    // Adding a tag that is already there replaces its entry. The count stays at 2 and the value
    // changes from 1 to 2.
    EXPECT_EQ(ifd.addEntry(makeEntry(300, QNIIFD::TYPE_SHORT, 1, &b)), 0u);
    ASSERT_EQ(ifd.getNumEntries(), 2u);
    EXPECT_EQ(ifd.getEntry(0)->getTag(), 100);
    EXPECT_EQ(ifd.findEntry(300)->getValueAsDouble(0), 2.0);
    // An index equal to the number of entries and a tag that is not there both give a null
    // pointer, so callers can test for it.
    EXPECT_EQ(ifd.getEntry(2), nullptr);
    EXPECT_EQ(ifd.findEntry(200), nullptr);

    // Removing an absent tag and adding a null entry are both harmless: the directory is
    // unchanged, and the latter even returns success.
    ifd.removeEntry(200);
    EXPECT_EQ(ifd.getNumEntries(), 2u);
    EXPECT_EQ(ifd.copyAndAddEntry(nullptr), 0u);
    EXPECT_EQ(ifd.getNumEntries(), 2u);

    // Copies are deep: changing the original leaves the copy alone.
    auto source = sampleIFD();
    QNIIFD copy;
    ASSERT_EQ(copy.init(*source), 0u);
    *static_cast<uint16_t*>(source->findEntry(256)->getData()) = 1;
    // Changes the original inside a sub-directory too, so a copy that shared the EXIF directory
    // would lose its entry as well.
    source->findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD()->removeEntry(33434);
    EXPECT_EQ(copy.findEntry(256)->getValueAsDouble(0), 640.0);
    EXPECT_NE(copy.findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD()->findEntry(33434), nullptr);

    // grow keeps the leading values and zeroes the new ones.
    QNIIFD::Entry* entry = copy.findEntry(258);
    // The storage is enlarged before the count is raised, so the count never covers values that
    // have no storage. Of the three original SHORTs, index 2 is the last one kept, and index 4 is
    // the last one added.
    ASSERT_EQ(entry->grow(5), 0u);
    entry->setCount(5);
    EXPECT_EQ(entry->getValueAsDouble(2), 8.0);
    EXPECT_EQ(entry->getValueAsDouble(4), 0.0);
}

TEST(QNIIFD, DumpFormat) {
    QNIIFD ifd;
    const uint16_t width = 640;
    const uint32_t exposure[2] = {1, 125};
    const int16_t sshort[2] = {-2, 3};
    ifd.addEntry(makeEntry(256, QNIIFD::TYPE_SHORT, 1, &width));
    ifd.addEntry(makeEntry(270, QNIIFD::TYPE_ASCII, 4, "hi\n"));
    ifd.addEntry(makeEntry(60000, QNIIFD::TYPE_SSHORT, 2, sshort));
    // An entry of unknown type with no data. The dump must print its type and count with empty
    // braces and not touch the null data.
    ifd.addEntry(makeEntry(60001, 14, 2, nullptr));
    auto* exif = new QNIIFD;
    exif->addEntry(makeEntry(33434, QNIIFD::TYPE_RATIONAL, 1, exposure));
    exif->addEntry(makeEntry(36864, QNIIFD::TYPE_UNDEFINED, 4, "0230"));
    const uint32_t zero = 0;
    auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &zero);
    pointer->setSubIFD(exif);
    ifd.addEntry(pointer);

    char* text = nullptr;
    size_t size = 0;
    // The stream allocates its own buffer. `text` and `size` are valid only after a flush or
    // close, so the file is closed before the comparison, and the buffer is released with free
    // afterwards.
    FILE* file = open_memstream(&text, &size);
    ASSERT_NE(file, nullptr);
    ifd.dump(file);
    std::fclose(file);
    // Entries appear in tag order, so the EXIF pointer, added last, stands before 60000, and its
    // sub-directory follows it three spaces further in. Control characters and the counted
    // terminator are escaped, UNDEFINED bytes are printed as plain hex ("0230" becomes 30323330),
    // and a tag without a name shows its number.
    EXPECT_STREQ(text,
                 "   ImageWidth (Short): count = 1 => { 640,  }\n"
                 "   ImageDescription (ASCII): count = 4 => { hi\\x0a\\x00 }\n"
                 "   EXIFIFDOffset (Long): count = 1 => { 0,  }\n"
                 "      ExposureTime (Rational): count = 1 => { 1/125,  }\n"
                 "      ExifVersion (Undefined): count = 4 => { 30323330 }\n"
                 "   60000 (SShort): count = 2 => { -2, 3,  }\n"
                 "   60001 (UNKNOWN): count = 2 => {  }\n");
    std::free(text);
}

TEST(QNIIFD, TagNameTables) {
    struct Table {
        QNIIFD::TagNameFunction function;
        int rows;
    };
    const Table tables[] = {{QNIIFD::tiffTagToName, 140},
                            {QNIIFD::exifTagToName, 79},
                            {QNIIFD::gpsTagToName, 31},
                            {QNIIFD::interoperabilityTagToName, 1}};
    for (const Table& table : tables) {
        int rows = 0;
        // Counts the tags that have a name in each table. The range goes past 65535, the largest
        // tag a file can hold, because the TIFF table also names 65563.
        for (unsigned tag = 0; tag < 70000; ++tag) {
            rows += table.function(tag) != nullptr;
        }
        EXPECT_EQ(rows, table.rows);
    }
    EXPECT_STREQ(QNIIFD::tiffTagToName(256), "ImageWidth");
    EXPECT_STREQ(QNIIFD::tiffTagToName(65563), "PerSample");
    EXPECT_STREQ(QNIIFD::exifTagToName(37500), "MakerNote");
    EXPECT_STREQ(QNIIFD::gpsTagToName(0), "VersionID");
    EXPECT_STREQ(QNIIFD::gpsTagToName(30), "Differential");
    EXPECT_EQ(QNIIFD::gpsTagToName(31), nullptr);
    EXPECT_STREQ(QNIIFD::interoperabilityTagToName(1), "InteroperabilityIndex");
    // Type numbers have a gap: 16 to 18 are the BigTIFF additions, so 15 below them and 19 above
    // them are both unknown.
    EXPECT_STREQ(QNIIFD::typeName(16), "Long8");
    EXPECT_STREQ(QNIIFD::typeName(15), "UNKNOWN");
    EXPECT_STREQ(QNIIFD::typeName(19), "UNKNOWN");
}

TEST(QNIIFD, WritingRefusesWhatTheLayoutCannotHold) {
    QNIIFD ifd;
    const uint16_t value = 1;
    ifd.addEntry(makeEntry(300, QNIIFD::TYPE_SHORT, 1, &value));
    auto stream = writeStream();
    // 0x100000000 is one more than the largest offset a four-byte classic field can hold. It must
    // be refused, since cutting it to 32 bits would write 0.
    EXPECT_EQ(QNIIFD::writeHeader(*stream, false, false, 0x100000000ull),
              QN_STS_METADATA_BAD_IFD_WRITE);
    EXPECT_EQ(ifd.writeEntries(*stream, false, false, 0x100000000ull),
              QN_STS_METADATA_BAD_IFD_WRITE);

    // A pointer entry that is not a single LONG cannot carry its sub-directory's offset.
    const uint16_t shorts[2] = {0, 0};
    // Two SHORTs take four bytes, as one LONG does, so the refusal depends on type and count and
    // not on the size of the data.
    auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_SHORT, 2, shorts);
    pointer->setSubIFD(new QNIIFD);
    ifd.addEntry(pointer);
    EXPECT_EQ(ifd.writeData(*stream, false, false, 1), QN_STS_METADATA_BAD_IFD_WRITE);

    // A full fixed stream cuts the write short.
    uint8_t small[10];
    // The buffer has 10 bytes. The header takes 8 and succeeds; the 2 that remain could hold the
    // entry count but not the 12-byte record, so writing the entries must fail.
    QNIOMemStream full;
    ASSERT_EQ(full.initialize(small, sizeof small), 0u);
    ASSERT_EQ(full.open(), 0u);
    QNIIFD plain;
    plain.addEntry(makeEntry(300, QNIIFD::TYPE_SHORT, 1, &value));
    EXPECT_EQ(QNIIFD::writeHeader(full, false, false, 8), 0u);
    EXPECT_EQ(plain.writeEntries(full, false, false, 0), QN_STS_METADATA_BAD_IFD_WRITE);
}

// ---------------------------------------------------------------------------------------------
// Corrupt and hostile directories

namespace {

// A classic little-endian file with a primary directory at 8 holding `entries` records.
ByteBuilder classicFile(uint16_t entries) {
    // Writes only the header and the count; callers append the records and the next offset
    // themselves. The count may therefore claim more records than follow, which several cases use.
    ByteBuilder b(false);
    b.classicHeader(8).u16(entries);
    return b;
}

// An EXIF pointer chain: directory i at `at(i)` points to `target(i)`.
Bytes pointerChain(int directories, const std::function<uint32_t(int)>& target) {
    // Calls `target` once for each directory, in order. The targets are not checked, so a chain
    // may loop, go backwards or lead out of the file.
    ByteBuilder b(false);
    b.classicHeader(8);
    for (int i = 0; i < directories; ++i) {
        // Each directory is 2 + 12 + 4 = 18 bytes, laid out one after the other.
        b.u16(1).entry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, target(i)).u32(0);
    }
    return b.bytes;
}

// Directory 0 starts right after the 8-byte header, directory 1 is at 26 and directory 2 at 44.
// This must stay in step with the 18 bytes that pointerChain writes for each.
uint32_t directoryAt(int i) { return 8 + 18 * i; }

}  // namespace

// Hostile or damaged directories: a broken entry is dropped and the rest kept; what cannot be
// read at all gives a status whose text names the offset (and the tag where there is one).
TEST(QNIIFD, CorruptDirectoriesGiveAStatus) {
    // Each file is built only when its row runs. A null `context` goes with a read that succeeds,
    // and `entries` is checked after failures as well, since entries read before a failure are
    // kept.
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        QNStatus status;
        size_t entries;       // kept in the primary directory
        const char* context;  // of the rendered status text, when it fails
    };
    // A count that is too large is tolerated when at least one whole record is there: that record
    // is kept and the read succeeds. If not even the first record is complete, the directory
    // fails, and the status names the directory's own offset, 8.
    const Case cases[] = {
        {"first offset past the end", [] { return ByteBuilder(false).classicHeader(4000).bytes; },
         kBadRead, 0, "(offset 4000)"},
        {"entry count larger than the file",
         [] { return classicFile(10).entry(256, 3, 1, 5).u32(0).bytes; }, 0, 1, nullptr},
        {"entry count 65535 in a tiny file",
         [] { return classicFile(65535).entry(256, 3, 1, 5).bytes; }, 0, 1, nullptr},
        {"record cut in the middle", [] { return classicFile(1).u16(256).u16(3).bytes; }, kBadRead,
         0, "(offset 8)"},
        {"value offset past the end",
         [] { return classicFile(1).entry(270, 2, 100, 5000).u32(0).bytes; }, 0, 0, nullptr},
        {"value offset overlapping the end",
         [] { return classicFile(1).entry(270, 2, 100, 10).u32(0).zeros(20).bytes; }, 0, 0,
         nullptr},
        {"count of 4 billion LONGs",
         [] { return classicFile(1).entry(273, 4, 0xFFFFFFFFu, 26).u32(0).bytes; }, 0, 0, nullptr},
        {"BigTIFF count whose size overflows",
         [] {
             ByteBuilder b(false);
             b.text("II", 2).u16(43).u16(8).u16(0).u64(16).u64(1);
             // The count times 8 bytes is 2^64 + 8, which wraps to 8 in 64-bit arithmetic. Eight
             // bytes at offset 16 would lie inside this 52-byte file, so the size has to be
             // checked before or without the multiplication.
             b.u16(273).u16(QNIIFD::TYPE_DOUBLE).u64(0x2000000000000001ull).u64(16).u64(0);
             return b.bytes;
         },
         0, 0, nullptr},
        {"BigTIFF entry count of 2^40",
         [] {
             ByteBuilder b(false);
             // The file ends right after the count, so there is no record to keep, and the failure
             // must come without room being made for 2^40 entries.
             b.text("II", 2).u16(43).u16(8).u16(0).u64(16).u64(1ull << 40);
             return b.bytes;
         },
         kBadRead, 0, "(offset 16)"},
        {"BigTIFF first offset above 2^63",
         [] {
             ByteBuilder b(false);
             // 2^63 is one more than the largest signed 64-bit number, so it cannot be used as a
             // signed stream position. The status text still prints it as a positive number.
             b.text("II", 2).u16(43).u16(8).u16(0).u64(0x8000000000000000ull);
             return b.bytes;
         },
         kBadRead, 0, "(offset 9223372036854775808)"},
        // Pointer loops and runaway chains end at the pointer that closes them.
        {"EXIF pointer to its own directory",
         [] { return pointerChain(1, [](int) { return directoryAt(0); }); }, 0, 0, nullptr},
        {"EXIF pointer back to the primary directory",
         [] { return pointerChain(2, [](int i) { return i == 0 ? directoryAt(1) : 8u; }); }, 0, 1,
         nullptr},
        {"two directories pointing at each other",
         [] {
             return pointerChain(
                 3, [](int i) { return i == 0 ? directoryAt(1) : directoryAt(3 - i); });
         },
         0, 1, nullptr},
        {"long chain of distinct directories",
         [] {
             return pointerChain(40, [](int i) {
                 // The file is 8 + 18 * 40 = 728 bytes long, so the last pointer leads far past
                 // its end. The chain has no loop, so it must end by other means than finding a
                 // directory seen before.
                 return i < 39 ? directoryAt(i + 1) : static_cast<uint32_t>(0xFFFFFF);
             });
         },
         0, 1, nullptr},
        {"EXIF pointer past the end",
         [] { return pointerChain(1, [](int) { return 0xFFFFFFF0u; }); }, 0, 0, nullptr},
        // The byte budget still ends the read: entries before it stay.
        {"many entries sharing one large block",
         [] {
             // 1000 records, each claiming the same 4 KB of values.
             const uint16_t n = 1000;
             ByteBuilder b = classicFile(n);
             // The shared block starts after the header, the count, 1000 records and the next
             // offset: 8 + 2 + 12000 + 4 = 12014. The whole file is 16110 bytes, yet its records
             // claim about 4 MB. Four entries of 4096 bytes are kept, and the read stops at the
             // fifth, tag 1004, which is what the expected text names.
             const uint32_t block = 8 + 2 + 12 * n + 4;
             for (uint16_t i = 0; i < n; ++i) {
                 b.entry(static_cast<uint16_t>(1000 + i), QNIIFD::TYPE_BYTE, 4096, block);
             }
             b.u32(0).zeros(4096);
             return b.bytes;
         },
         kBadRead, 4, "(offset 12014, tag 1004)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.make();
        QNIIFD ifd;
        EXPECT_EQ(readAll(bytes, ifd), c.status);
        EXPECT_EQ(ifd.getNumEntries(), c.entries);
        if (c.context != nullptr) {
            EXPECT_EQ(std::string(getLastStatusString(c.status)),
                      std::string("bad IFD read [50512] ") + c.context);
        }
    }
}

// One broken entry among good ones costs only itself; an entry read alone names its tag.
TEST(QNIIFD, ABrokenEntryIsDropped) {
    ByteBuilder b = classicFile(3);
    // The second record claims 50 bytes at 9999 in a file of 50 bytes. The records around it are
    // valid, with inline values, and must both survive.
    b.entry(256, QNIIFD::TYPE_SHORT, 1, 5).entry(270, QNIIFD::TYPE_ASCII, 50, 9999);
    b.entry(274, QNIIFD::TYPE_SHORT, 1, 6).u32(0);
    QNIIFD ifd;
    EXPECT_EQ(readAll(b.bytes, ifd), 0u);
    ASSERT_EQ(ifd.getNumEntries(), 2u);
    EXPECT_EQ(ifd.getEntry(0)->getTag(), 256);
    EXPECT_EQ(ifd.getEntry(1)->getTag(), 274);

    auto stream = readStream(b.bytes);
    // Records start at 10 and are 12 bytes long, so the broken one is at 22. Read directly, it
    // reports the failure that the directory read above turned into a dropped entry.
    ASSERT_EQ(stream->seek(22, QN_IO_SEEK_DIR_BEG), 0u);
    QNIIFD::Entry entry;
    EXPECT_EQ(entry.readEntryAndData(*stream, false, false, 0), kBadRead);
    EXPECT_STREQ(getLastStatusString(kBadRead),
                 "bad IFD read [50512] (offset 22, tag ImageDescription)");
}

TEST(QNIIFD, APointerBeforeTheStartIsDropped) {
    // The pointer holds 26, which with the base of -1000 becomes -974. Taken as unsigned, that
    // would be a huge offset, not a negative one. The primary directory is still found at 8, so
    // the base applies to offsets stored in the file and not to the start passed in.
    Bytes bytes = pointerChain(2, [](int i) { return i == 0 ? directoryAt(1) : 0u; });
    auto stream = readStream(bytes);
    QNIIFD ifd;
    // The EXIF offset plus a base of -1000 falls before the start of the stream.
    EXPECT_EQ(ifd.readEntries(8, *stream, false, false, -1000), 0u);
    EXPECT_EQ(ifd.findEntry(QNIIFD::TAG_EXIF_IFD), nullptr);
}

TEST(QNIIFD, NextDirectoryOffset) {
    ByteBuilder b = classicFile(1);
    // The next offset lies outside this 26-byte file. It is handed back as stored, neither
    // followed nor checked, so the caller must expect it to lead nowhere.
    b.entry(256, QNIIFD::TYPE_SHORT, 1, 5).u32(1234);
    auto stream = readStream(b.bytes);
    QNIIFD ifd;
    uint64_t next = 0;
    ASSERT_EQ(ifd.readEntries(8, *stream, false, false, 0, next), 0u);
    EXPECT_EQ(next, 1234u);
}

// Every truncation and every single-byte change of a valid file reads to a status or to
// success, without faults (the sanitizers watch).
TEST(QNIIFD, TruncatedAndDamagedFilesNeverFault) {
    auto original = sampleIFD();
    // Two opposite layouts cover both byte orders and both record sizes without running all four.
    for (const Layout& layout : {Layout{false, false}, Layout{true, true}}) {
        Bytes bytes = writeTIFF(*original, layout.bigEndian, layout.bigTIFF);
        for (size_t n = 0; n < bytes.size(); ++n) {
            // Each cut is a buffer of its own and not a shorter view of the full one, so a read
            // past the cut leaves the vector, where a sanitizer can notice it.
            Bytes cut(bytes.begin(), bytes.begin() + n);
            QNIIFD ifd;
            // The status is ignored on purpose: a cut may or may not still be readable, and the
            // test is only that the read returns.
            readAll(cut, ifd);
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The three values set all bits, clear all bits and set only the top bit, which pushes
            // counts, types and offsets to their extremes.
            for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x80}}) {
                Bytes damaged = bytes;
                damaged[i] = value;
                QNIIFD ifd;
                QNStatus status = readAll(damaged, ifd);
                if (status == 0) {
                    // Whatever was read writes again.
                    QNIIFD copy;
                    // init copies the entries and their sub-directories, so it goes through all
                    // that the damaged file produced, and a count that does not match its data
                    // would show here.
                    ASSERT_EQ(copy.init(ifd), 0u);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Files made by libtiff's and GDAL's own tools

namespace {

struct DumpedEntry {
    unsigned type;
    uint64_t count;
    std::string values;  // as printed between < and >
};

// Parses the first directory that tiffdump prints: "Name (tag) TYPE (type) count<values>", or
// "tag (0xhex) TYPE (type) count<values>" for tags it has no name for.
std::map<unsigned, DumpedEntry> parseTiffdump(const std::string& text) {
    std::map<unsigned, DumpedEntry> entries;
    std::istringstream in(text);
    std::string s;
    int directories = 0;
    while (std::getline(in, s)) {
        // The counter rises only on lines that start with "Directory ", so parsing ends at the
        // second such line and later directories do not overwrite the first.
        if (s.rfind("Directory ", 0) == 0 && ++directories > 1) {
            break;
        }
        // Entry lines are those with a '<' that end in '>'. Calling back() is valid because a line
        // in which '<' was found is not empty.
        size_t open = s.find('<');
        if (open == std::string::npos || s.back() != '>') {
            continue;
        }
        // Only the text before '<' is split, so "ImageWidth (256) SHORT (3) 1<640>" gives five
        // fields, ending with the count 1.
        std::istringstream fields(s.substr(0, open));
        std::string name, tag, typeName, type;
        uint64_t count = 0;
        // The tag and type come with their parentheses. At least three characters are needed for
        // one digit to remain once both are removed.
        if (!(fields >> name >> tag >> typeName >> type >> count) || tag.size() < 3 ||
            type.size() < 3) {
            continue;
        }
        std::string number = tag.substr(1, tag.size() - 2);
        // For a tag without a name, the parentheses hold the hexadecimal form and the first field
        // is the decimal number, as in "50000 (0xc350)". The first field is then used instead.
        if (number.rfind("0x", 0) == 0) {
            number = name;
        }
        entries[static_cast<unsigned>(std::stoul(number))] = {
            static_cast<unsigned>(std::stoul(type.substr(1, type.size() - 2))), count,
            s.substr(open + 1, s.size() - open - 2)};
    }
    return entries;
}

// tiffdump's rendering of ASCII bytes.
std::string asciiAsDumped(const QNIIFD::Entry& entry) {
    std::string out;
    const auto* data = static_cast<const uint8_t*>(entry.getData());
    // Goes by the count and not by the terminator, so counted zeros are rendered too: "words" with
    // count 6 becomes words\0.
    for (uint64_t i = 0; i < entry.getCount(); ++i) {
        switch (data[i]) {
            case 0:
                out += "\\0";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += static_cast<char>(data[i]);
        }
    }
    return out;
}

void expectAgreesWithTiffdump(const QNIIFD& ifd, const std::string& dump) {
    std::map<unsigned, DumpedEntry> dumped = parseTiffdump(dump);
    // An empty result means that the dump could not be parsed or the tool failed. The ASSERT
    // leaves only this function; the calling test goes on after it.
    ASSERT_FALSE(dumped.empty()) << dump;
    // Equal sizes, together with each dumped tag being found below, mean that both sides hold the
    // same set of tags.
    EXPECT_EQ(ifd.getNumEntries(), dumped.size()) << dump;
    for (const auto& [tag, d] : dumped) {
        SCOPED_TRACE("tag " + std::to_string(tag));
        const QNIIFD::Entry* entry = ifd.findEntry(tag);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getType(), d.type);
        EXPECT_EQ(entry->getCount(), d.count);
        if (entry->getType() == QNIIFD::TYPE_ASCII) {
            std::string ours = asciiAsDumped(*entry);
            std::string shown = d.values;
            // When tiffdump has shortened a string, the mark is removed and our text is cut to the
            // same length, so only the part shown is compared. `shown` must be shortened first,
            // because its new size is the limit.
            if (shown.size() >= 4 && shown.compare(shown.size() - 4, 4, " ...") == 0) {
                shown.resize(shown.size() - 4);
                ours.resize(std::min(ours.size(), shown.size()));
            }
            EXPECT_EQ(ours, shown);
            continue;
        }
        // Types without a numeric value, such as UNDEFINED, are compared by type and count only.
        if (std::isnan(entry->getValueAsDouble(0))) {
            continue;
        }
        std::istringstream values(d.values);
        std::string token;
        uint64_t i = 0;
        while (values >> token && token != "...") {
            double expected = std::stod(token);
            double ours = entry->getValueAsDouble(i++);
            // Printed decimals may be rounded, so the tolerance is relative: 300 may differ by
            // about 0.003. The small constant keeps it above zero when the expected value is 0.
            // The index was already advanced, hence i - 1 in the message.
            EXPECT_NEAR(ours, expected, std::fabs(expected) * 1e-5 + 1e-9) << "value " << i - 1;
        }
        // Without this, a dump with no values between the brackets would pass with nothing
        // compared.
        EXPECT_GT(i, 0u);
    }
}

}  // namespace

TEST(QNIIFD, FilesFromLibtiffAndGdalTools) {
    for (const char* tool : {"gdal_translate", "tiffset", "tiffcp", "tiffdump", "tiffinfo"}) {
        if (!haveTool(tool)) {
            QN_MISSING_FIXTURE() << tool << " is not installed";
        }
    }
    const std::string dir = scratchDir("tools");
    const std::string pgm = dir + "/in.pgm";
    writePGM(pgm, 6, 40);
    // Both gdal_translate commands use these tags and the other files derive from their output, so
    // the tiffinfo checks at the end of the loop hold for every file.
    const std::string tags =
        " -mo TIFFTAG_IMAGEDESCRIPTION='a small test image'"
        " -mo TIFFTAG_SOFTWARE=ombrix-test -mo TIFFTAG_XRESOLUTION=300"
        " -mo TIFFTAG_YRESOLUTION=150.5 -mo TIFFTAG_RESOLUTIONUNIT=3"
        " -mo 'TIFFTAG_DATETIME=2024:01:02 03:04:05'";
    struct Make {
        const char* file;
        std::string command;
        bool bigEndian;
        bool bigTIFF;
    };
    // The order matters: each command runs in turn, and later ones use files made earlier. set.tif
    // needs classic.tif, be.tif and le8.tif need set.tif, and be8.tif needs big.tif. Strips of 4
    // rows split the 40-row image into 10, so strip offsets and sizes are real arrays.
    const std::vector<Make> makes = {
        {"classic.tif", "gdal_translate -q -co BLOCKYSIZE=4" + tags + " in.pgm classic.tif", false,
         false},
        {"big.tif",
         "gdal_translate -q -ot Float32 -a_nodata -9999 -a_srs EPSG:32610"
         " -a_ullr 500000 4200000 500060 4199600 -co BIGTIFF=YES" +
             tags + " in.pgm big.tif",
         false, true},
        {"set.tif",
         "cp classic.tif set.tif && tiffset -s 274 6 set.tif && tiffset -s 271 Maker set.tif",
         false, false},
        {"be.tif", "tiffcp -B set.tif be.tif", true, false},
        {"be8.tif", "tiffcp -B -8 big.tif be8.tif", true, true},
        {"le8.tif", "tiffcp -L -8 set.tif le8.tif", false, true},
    };
    for (const Make& make : makes) {
        SCOPED_TRACE(make.file);
        ASSERT_TRUE(run("cd '" + dir + "' && " + make.command)) << make.command;
        const std::string path = dir + "/" + make.file;
        Bytes bytes = readFile(path);
        auto stream = readStream(bytes);
        bool bigEndian = false, bigTIFF = false;
        uint64_t first = 0;
        // The header is checked on a separate stream, since readAll opens its own and starts from
        // the beginning.
        ASSERT_EQ(QNIIFD::readHeader(*stream, bigEndian, bigTIFF, first), 0u);
        EXPECT_EQ(bigEndian, make.bigEndian);
        EXPECT_EQ(bigTIFF, make.bigTIFF);

        QNIIFD ifd;
        ASSERT_EQ(readAll(bytes, ifd), 0u);
        expectAgreesWithTiffdump(ifd, runOutput("tiffdump -m 100000 '" + path + "'"));

        // tiffinfo's view of the same directory.
        std::string info = runOutput("tiffinfo '" + path + "' 2>/dev/null");
        size_t at = info.find("Image Width: ");
        // Guards the sscanf below, which starts reading at this position.
        ASSERT_NE(at, std::string::npos) << info;
        unsigned width = 0, length = 0;
        ASSERT_EQ(
            std::sscanf(info.c_str() + at, "Image Width: %u Image Length: %u", &width, &length), 2);
        EXPECT_EQ(ifd.findEntry(256)->getValueAsDouble(0), width);
        EXPECT_EQ(ifd.findEntry(257)->getValueAsDouble(0), length);
        // Resolution unit 3 is the centimetre, which tiffinfo prints as "pixels/cm".
        EXPECT_NE(info.find("Resolution: 300, 150.5 pixels/cm"), std::string::npos) << info;
        EXPECT_STREQ(static_cast<const char*>(ifd.findEntry(270)->getData()), "a small test image");
    }
}

// A directory we write is read by libtiff as we meant it.
TEST(QNIIFD, WrittenDirectoriesReadByTiffdump) {
    if (!haveTool("tiffdump")) {
        QN_MISSING_FIXTURE() << "tiffdump is not installed";
    }
    const std::string dir = scratchDir("written");
    auto ifd = std::make_unique<QNIIFD>();
    const uint16_t shorts[3] = {8, 16, 65535};
    // The second rational, 1/3, has no exact decimal form, so its comparison relies on the
    // tolerance in expectAgreesWithTiffdump.
    const uint32_t rationals[4] = {300, 1, 1, 3};
    const double doubles[2] = {0.125, -2.5e6};
    // Three SHORTs and the six bytes of "words" stand outside the record in classic files and
    // inside it in BigTIFF, so both placements are read by libtiff. 65535 would show as -1 if it
    // were written with a signed type.
    ifd->addEntry(makeEntry(258, QNIIFD::TYPE_SHORT, 3, shorts));
    ifd->addEntry(makeEntry(270, QNIIFD::TYPE_ASCII, 6, "words"));
    ifd->addEntry(makeEntry(282, QNIIFD::TYPE_RATIONAL, 2, rationals));
    ifd->addEntry(makeEntry(33550, QNIIFD::TYPE_DOUBLE, 2, doubles));
    for (const Layout& layout :
         {Layout{false, false}, Layout{true, false}, Layout{false, true}, Layout{true, true}}) {
        SCOPED_TRACE(layoutName(layout));
        const std::string path = dir + "/ours.tif";
        writeFile(path, writeTIFF(*ifd, layout.bigEndian, layout.bigTIFF));
        // The dump is compared with the directory in memory and not with one read back, so our
        // reader takes no part in the result. Each layout overwrites the same file, so the dump
        // has to run before the next pass.
        expectAgreesWithTiffdump(*ifd, runOutput("tiffdump -m 100000 '" + path + "' 2>/dev/null"));
    }
}

}  // namespace qniifdtest
