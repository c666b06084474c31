/*
 * Writes small point files in memory, opens them with QG4PointReader and checks what the reader
 * reports. A test that needs a file starts from sampleFile and changes the fields it is about;
 * writeFile turns the result into bytes, and openBytes, or init on a CountingIO, gives a reader to
 * question. The cases cover format subversions 1 to 4, optional trailing chunks, floats split over
 * three channel records, long channel names, a refused second init and minimum bit sizes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KernelTestSupport.h"
#include "Metadata.h"
#include "PointData.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

struct VersionCase {
    const char* label;
    uint8_t subVersion;
    uint8_t indexVersion;
    uint8_t subbandVersion;
    bool extended;
};
LIDAR_CASE_PRINTS_LABEL(VersionCase)

class ReaderVersions : public testing::TestWithParam<VersionCase> {};

// Everything the header chunks hold comes back, and init reads no subband data.
TEST_P(ReaderVersions, HeaderComesBack) {
    const VersionCase& c = GetParam();
    TestFile file = sampleFile(c.subVersion);
    file.indexVersion = c.indexVersion;
    file.subbandVersion = c.subbandVersion;
    // Large bodies give the read limit below its meaning: at three subbands a channel, four
    // channels hold 4 x 3 x 20000 = 240000 bytes, so init must stay under 60000.
    file.fillerBytes = 20000;
    file.extendedHeader = c.extended;
    // At 31 characters this name cannot fit a 16-byte field, so getting it back whole shows that
    // it came from the extended header.
    if (c.extended) file.channels[3].extendedName = "Intensity_of_the_returned_pulse";
    const std::string bytes = writeFile(file);

    ObjectPtr<CountingIO> io(CountingIO::create(bytes));
    ObjectPtr<QG4PointReader> reader(QG4PointReader::create());
    reader->init(io.get());
    // Only the buffer's read-ahead past each subband chunk head, no subband body as a whole.
    const uint64_t subbandBytes = file.fillerBytes * file.channels.size() * (file.levels + 1u);
    EXPECT_LT(io->bytesRead, subbandBytes / 4);
    EXPECT_EQ(io->openCount, 0);

    char format[32];
    std::snprintf(format, sizeof format, "QG4 4.0.0.%d", c.subVersion);
    EXPECT_STREQ(reader->getFileFormatString(), format);
    EXPECT_EQ(reader->getNumPoints(), 1000);
    const PointInfo& info = reader->getPointInfo();
    ASSERT_EQ(info.getNumChannels(), 4u);
    EXPECT_STREQ(info.getChannel(size_t(0)).getName(), "X");
    EXPECT_EQ(info.getChannel(size_t(0)).getDataType(), DATATYPE_FLOAT64);
    EXPECT_EQ(info.getChannel(size_t(0)).getBits(), 32);  // 17 stored bits, at least 32 for X
    EXPECT_EQ(info.getChannel(size_t(1)).getQuantization(), 0.01);
    EXPECT_STREQ(info.getChannel(size_t(3)).getName(),
                 c.extended ? "Intensity_of_the_returned_pulse" : "Intensity");
    // 9 stored bits; a known Intensity has at least 16, an unknown name keeps its own.
    EXPECT_EQ(info.getChannel(size_t(3)).getBits(), c.extended ? 9 : 16);

    const Bounds expected{0, 1000, 5, 30, 0, 4};
    EXPECT_EQ(reader->getBounds(), expected);
    ASSERT_NE(reader->getScale(), nullptr);
    EXPECT_EQ(reader->getScale()[1], 0.01);
    EXPECT_EQ(reader->getOffset()[1], 10);
    EXPECT_STREQ(reader->getWKT(), "LOCAL_CS[\"test\"]");

    // Subversion 1 has no class names, and the reader then gives a null array. From subversion 2
    // on, an index without a name keeps its slot as a null pointer, so callers must test each
    // entry.
    if (c.subVersion == 1) {
        EXPECT_EQ(reader->getNumClassIdNames(), 0u);
        EXPECT_EQ(reader->getClassIdNames(), nullptr);
    } else {
        ASSERT_EQ(reader->getNumClassIdNames(), 3u);
        EXPECT_STREQ(reader->getClassIdNames()[0], "Ground");
        EXPECT_EQ(reader->getClassIdNames()[1], nullptr);
        EXPECT_STREQ(reader->getClassIdNames()[2], "Water");
    }

    Metadata metadata;
    reader->loadMetadata(metadata, false);
    ASSERT_EQ(metadata.getNumRecords(), 1u);
    EXPECT_STREQ(metadata.getKey(0), "LAS_SYSTEM_ID");
    EXPECT_STREQ(static_cast<const char*>(metadata.getValue(0)), "test writer");

    const WaveletDecoderInfo* decoder = reader->getDecoderInfo();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getNumSubbands(), 3u);
    const auto& band = decoder->getChannel(size_t(2)).getSubband(1);
    EXPECT_EQ(band.data.getLength(), int64_t(file.fillerBytes));
    // Only from subband version 2 do headers have a location of their own; in version 1 they lie
    // among the data, so this one stays without an IO.
    EXPECT_EQ(band.headers.getIO() != nullptr, c.subbandVersion >= 2);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderVersions,
                         testing::Values(VersionCase{"v1_memoryIndex_subbandV1", 1, 1, 1, false},
                                         VersionCase{"v2_diskIndex_subbandV2", 2, 2, 2, false},
                                         VersionCase{"v3_extendedNames", 3, 2, 3, true},
                                         VersionCase{"v4_memoryIndex_extended", 4, 1, 3, true},
                                         VersionCase{"v4_subbandV1", 4, 2, 1, false}),
                         CaseName());

// Chunks 7 and 8 of a 4.0.0.1 file are never read; another chunk in place of chunk 8 is
// ignored; an empty metadata chunk and an empty WKT leave nothing.
TEST(QG4PointReader, OptionalChunks) {
    TestFile old = sampleFile(1);
    old.trailing = std::string(40, '\xff');
    EXPECT_EQ(openBytes(writeFile(old))->getNumClassIdNames(), 0u);

    TestFile file = sampleFile(4);
    file.metadata.clear();
    file.wkt.reset();
    // Twelve bytes whose first word is 9 and whose rest is zero, standing where chunk 8 would be.
    std::string other(12, '\0');
    patchU32(other, 0, 9);
    file.trailing = other;
    auto reader = openBytes(writeFile(file));
    EXPECT_STREQ(reader->getPointInfo().getChannel(size_t(3)).getName(), "Intensity");
    EXPECT_EQ(reader->getWKT(), nullptr);
    Metadata metadata;
    // A record put in beforehand tells two failures apart: a count of 2 would mean the empty chunk
    // added something, 0 that loading cleared the caller's records.
    metadata.add("kept", "", METADATA_DATATYPE_STRING, "x", 2);
    reader->loadMetadata(metadata, false);
    EXPECT_EQ(metadata.getNumRecords(), 1u);
}

// The three records of a split float become one public channel; names of exactly 16 bytes
// come back whole.
TEST(QG4PointReader, SplitFloatAndLongNames) {
    for (const char* prefix : {"@f|", "@d|"}) {
        TestFile file = sampleFile(4);
        // Three plain channels plus three parts make six records in the file, but the reader must
        // show 3 + 1 = 4 channels.
        file.channels.resize(3);
        file.channels[0].name = "X_is_sixteen_chr";
        file.channels[0].extendedName = "X";
        file.extendedHeader = true;
        const bool single = prefix[1] == 'f';
        for (const char* part : {prefix, "@e|", "@s|"}) {
            TestChannel c;
            c.name = std::string(part) + "Temp";
            // This compares pointers, not text. It works because the list holds a copy of prefix
            // itself, so the first part alone matches and takes the wider integer type.
            c.type =
                part == prefix ? (single ? DATATYPE_SINT32 : DATATYPE_SINT64) : DATATYPE_SINT16;
            c.minimum = 0;
            c.maximum = part == prefix ? 0x7FFFFF : 255;
            file.channels.push_back(c);
        }
        auto reader = openBytes(writeFile(file));
        const PointInfo& info = reader->getPointInfo();
        ASSERT_EQ(info.getNumChannels(), 4u);
        EXPECT_STREQ(info.getChannel(size_t(3)).getName(), "Temp");
        EXPECT_EQ(info.getChannel(size_t(3)).getDataType(),
                  single ? DATATYPE_FLOAT32 : DATATYPE_FLOAT64);
        // The size is that of the rebuilt float, not of the stored part, whose maximum 0x7FFFFF
        // needs just 23 bits.
        EXPECT_EQ(info.getChannel(size_t(3)).getBits(), single ? 32 : 64);
        EXPECT_EQ(reader->getDecoderInfo()->getSplitChannel("Temp"),
                  &reader->getDecoderInfo()->getChannel(size_t(3)));
        EXPECT_EQ(reader->getDecoderInfo()->getChannel(size_t(3)).getKernelDataType(),
                  single ? DATATYPE_SINT32 : DATATYPE_SINT64);
    }
    TestFile file = sampleFile(3);
    file.channels[3].name = "ABCDEFGHIJKLMNOP";
    auto reader = openBytes(writeFile(file));
    EXPECT_STREQ(reader->getPointInfo().getChannel(size_t(3)).getName(), "ABCDEFGHIJKLMNOP");
}

// The second init gets the same valid bytes over a fresh IO, so what it trips over is the state
// left by openBytes, not the file.
TEST(QG4PointReader, SecondInitIsRefused) {
    const std::string bytes = writeFile(sampleFile(2));
    auto reader = openBytes(bytes);
    ObjectPtr<CountingIO> io(CountingIO::create(bytes));
    expectError([&] { reader->init(io.get()); }, 40007, "reader already initialised");
}

// The result is the larger of the bits passed in and the minimum known for the name: GPSTime
// raises 40 to 64 and ScanDir 0 to 1, while Red keeps 20 and an unknown name keeps 5.
TEST(QG4PointReader, MinBitSizes) {
    EXPECT_EQ(QG4PointReader::getMinBitSize("GPSTime", 40), 64);
    EXPECT_EQ(QG4PointReader::getMinBitSize("ScanDir", 0), 1);
    EXPECT_EQ(QG4PointReader::getMinBitSize("Red", 20), 20);
    EXPECT_EQ(QG4PointReader::getMinBitSize("Other", 5), 5);
}

}  // namespace
