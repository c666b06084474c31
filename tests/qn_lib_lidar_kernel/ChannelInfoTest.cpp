/*
 * Checks how channel records, transform types, block indexes and kernel samples turn into the
 * values a decoder works with. Two tables drive parameterised tests: one passes a channel record
 * through a StreamWriter and a StreamReader over the same in-memory IO, the other builds a whole
 * file and asks its decoder info which point ranges a box needs. The conversion tests use no file:
 * a channel is set up with an action and public channel 3 as its target, and only then are its
 * kernel samples filled or converted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "ChannelInfo.h"
#include "CountingIO.h"
#include "KernelTestSupport.h"
#include "Stream.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

struct RecordCase {
    const char* label;
    const char* name;
    DataType type;
    uint32_t transform;
    int64_t minimum, maximum;
    int bits;
    DataType kernel;
    // Both save and load return this size. It is 16 bytes larger when the record also carries a
    // scale and an offset, and it does not depend on the length of the name.
    size_t recordBytes;
};
LIDAR_CASE_PRINTS_LABEL(RecordCase)

class ChannelRecords : public testing::TestWithParam<RecordCase> {};

// A record written by the writing side loads back with the bit count and kernel type derived
// from its stored range.
TEST_P(ChannelRecords, LoadDerivesBitsAndKernel) {
    const RecordCase& c = GetParam();
    WaveletChannelInfo written;
    // The writing side is handed its bit count, while the channel read back starts empty and can
    // only take its count from the record.
    written.init(c.name, c.type, WaveletChannelInfo::rangeBits(c.minimum, c.maximum), c.transform,
                 64, 100, 0.01);
    written.setRange(c.minimum, c.maximum);
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, 256);
    EXPECT_EQ(written.save(writer, 40203), c.recordBytes);
    writer.close(true);

    StreamReader reader;
    reader.init(io.get(), true, 256);
    WaveletChannelInfo read;
    EXPECT_EQ(read.load(reader, 40203), c.recordBytes);
    reader.close();
    EXPECT_EQ(read.getBits(), c.bits);
    EXPECT_EQ(read.getKernelDataType(), c.kernel);
    EXPECT_STREQ(read.getName(), c.name);
    EXPECT_EQ(read.getSubblockSize(), 64u);
    if (c.recordBytes == 55) {
        EXPECT_EQ(read.getScale(), 0.01);
        EXPECT_EQ(read.getOffset(), 100);
    }
}

// The distance from kMin to kMax is 2^64 - 1, which overflows int64_t, so a range width must not
// be computed in signed arithmetic.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The kernel must hold the bit count plus the transform's headroom. The range -5 to 400 needs 9
// bits; type 3 adds 6, and 15 fits SINT16. The range -5 to 600 needs 10, and 10 + 6 = 16 moves it
// to SINT32, while type 10 adds nothing and stays at SINT16. A range of kMin alone has no width
// yet takes 64 bits, so width by itself does not decide the count. The mantissa rows keep their
// own type although 1 + 3 bits would fit SINT16.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelRecords,
    testing::Values(
        RecordCase{"order3_405", "A", DATATYPE_SINT32, 3, -5, 400, 9, DATATYPE_SINT16, 39},
        RecordCase{"order3_605", "A", DATATYPE_SINT32, 3, -5, 600, 10, DATATYPE_SINT32, 39},
        RecordCase{"noTransform_605", "A", DATATYPE_SINT32, 10, -5, 600, 10, DATATYPE_SINT16, 39},
        RecordCase{"ac_order1", "A", DATATYPE_UINT16, 81, 0, 65535, 16, DATATYPE_SINT32, 39},
        RecordCase{"floatQuantised", "X", DATATYPE_FLOAT64, 1, 0, 1000, 10, DATATYPE_SINT16, 55},
        RecordCase{"fullRangeNoOverflow", "T", DATATYPE_SINT64, 90, kMin, kMax, 64, DATATYPE_SINT64,
                   39},
        RecordCase{"minimumAlone", "T", DATATYPE_SINT64, 10, kMin, kMin, 64, DATATYPE_SINT64, 39},
        RecordCase{"zero", "T", DATATYPE_SINT8, 11, 0, 0, 0, DATATYPE_SINT16, 39},
        RecordCase{"mantissa32", "@f|M", DATATYPE_SINT32, 1, 0, 1, 1, DATATYPE_SINT32, 39},
        RecordCase{"mantissa64", "@d|M", DATATYPE_SINT64, 1, 0, 1, 1, DATATYPE_SINT64, 39},
        RecordCase{"sixteenChars", "ABCDEFGHIJKLMNOP", DATATYPE_SINT16, 13, 0, 7, 3,
                   DATATYPE_SINT16, 39}),
    CaseName());

// A floating-point transform keeps the data type as kernel and its width as bit count.
TEST(ChannelRecords, FloatTransformKeepsType) {
    WaveletChannelInfo written;
    written.init("G", DATATYPE_FLOAT64, 0, 71, 128, 0, 0);
    written.setRange(-1.5, 2.5);
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, 256);
    // A FLOAT64 channel under type 71 stores no scale or offset, so it takes 39 bytes where the
    // quantised FLOAT64 row above, with type 1, takes 55.
    EXPECT_EQ(written.save(writer, 40203), 39u);
    writer.close(true);
    StreamReader reader;
    reader.init(io.get(), true, 256);
    WaveletChannelInfo read;
    read.load(reader, 40203);
    EXPECT_EQ(read.getKernelDataType(), DATATYPE_FLOAT64);
    EXPECT_EQ(read.getBits(), 64);
    EXPECT_EQ(read.getMinFloat(), -1.5);
    EXPECT_EQ(read.getMaxFloat(), 2.5);
}

TEST(TransformUtils, Families) {
    struct Row {
        uint32_t type;
        bool mq, gz, ac;
        int headroom, padding;
    };
    // Headroom and padding follow the last digit of the type: 0 gives 0 and 1, 1 gives 3 and 1, 3
    // gives 6 and 2. Each row belongs to exactly one family, and gz is the one that is not
    // integer.
    const Row rows[] = {{1, 1, 0, 0, 3, 1},  {3, 1, 0, 0, 6, 2},  {10, 1, 0, 0, 0, 1},
                        {11, 1, 0, 0, 3, 1}, {13, 1, 0, 0, 6, 2}, {61, 0, 1, 0, 3, 1},
                        {63, 0, 1, 0, 6, 2}, {70, 0, 1, 0, 0, 1}, {71, 0, 1, 0, 3, 1},
                        {73, 0, 1, 0, 6, 2}, {81, 0, 0, 1, 3, 1}, {83, 0, 0, 1, 6, 2},
                        {90, 0, 0, 1, 0, 1}, {91, 0, 0, 1, 3, 1}, {93, 0, 0, 1, 6, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_TRUE(TransformUtils::isWavelet(r.type));
        EXPECT_EQ(TransformUtils::isMQ(r.type), r.mq);
        EXPECT_EQ(TransformUtils::isGZ(r.type), r.gz);
        EXPECT_EQ(TransformUtils::isAC(r.type), r.ac);
        EXPECT_EQ(TransformUtils::isInteger(r.type), !r.gz);
        EXPECT_EQ(TransformUtils::getHeadroom(r.type), r.headroom);
        EXPECT_EQ(TransformUtils::getPadding(r.type), r.padding);
    }
    // These fall in the gaps between the valid types or past the last one. Type 60 is refused
    // although 10, 70 and 90 are valid, so the last digit alone cannot tell a valid type.
    for (uint32_t bad : {0u, 2u, 21u, 23u, 41u, 60u, 94u, 255u}) {
        EXPECT_FALSE(TransformUtils::isWavelet(bad));
        expectError([&] { TransformUtils::getHeadroom(bad); }, -1, "bad transform type");
    }
}

// Query ranges over six 1000-point blocks of a 5500-point file; blocks 0 and 5 lie apart from
// the others, so one box hits just those two.
struct RangeCase {
    const char* label;
    Bounds query;
    // Becomes the subblock size of every channel, which decides how wide a gap between two ranges
    // may be before they stay separate.
    uint32_t batchSize;
    uint8_t indexVersion;
    size_t level;
    // Expected start and length pairs, counted in points of `level` and not of the full file.
    std::vector<std::pair<int64_t, int64_t>> ranges;
};
LIDAR_CASE_PRINTS_LABEL(RangeCase)

class PointRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(PointRanges, BlocksMergeAndHalve) {
    const RangeCase& c = GetParam();
    TestFile file = sampleFile(4);
    file.numPoints = 5500;
    file.pointsPerBlock = 1000;
    file.indexVersion = c.indexVersion;
    file.blocks.clear();
    // Blocks 1 to 4 step along x by 100. Blocks 0 and 5 share x 0 to 90 but differ in y, 5 to 30
    // against 40 to 50, so a query can hit both or block 0 alone. Block 5 holds only the last 500
    // points.
    for (int b = 0; b < 6; ++b)
        file.blocks.push_back(b == 0 || b == 5
                                  ? Bounds{0, 90, b == 0 ? 5.0 : 40.0, b == 0 ? 30.0 : 50.0, 0, 4}
                                  : Bounds{double(b) * 100, double(b) * 100 + 90, 5, 30, 0, 4});
    for (TestChannel& ch : file.channels) ch.subblockSize = c.batchSize;
    auto reader = openBytes(writeFile(file));
    size_t count = 0;
    // The caller owns the returned array, so the ranges are copied out before XDEALLOC frees it.
    WaveletDecoderInfo::PointRange* ranges =
        reader->getDecoderInfo()->getPointRanges(c.level, c.query, count);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (size_t i = 0; i < count; ++i) got.emplace_back(ranges[i].start, ranges[i].length);
    XDEALLOC(ranges);
    EXPECT_EQ(got, c.ranges);
}

const Bounds kBlocks0And5{0, 50, 0, 200, 0, 100};

// Ranges are scaled to the level before they are merged. Blocks 0 and 5 give {0, 1000} and {5000,
// 500}, a gap of 4000: a batch of 4096 joins them into {0, 5500}, one of 1000 does not. At level 2
// they shrink to {0, 250} and {1250, 125}; the gap of 1000 now equals the batch, and they join
// with length 1250 + 125 = 1375.
INSTANTIATE_TEST_SUITE_P(
    Table, PointRanges,
    testing::Values(
        RangeCase{"containsFile", Bounds::Huge(), 1000, 2, 1, {{0, 2750}}},
        RangeCase{"everyBlockHit", Bounds{0, 999, 0, 100, 0, 3}, 1000, 1, 0, {{0, 5500}}},
        RangeCase{"noBlockHit", Bounds{2000, 3000, 0, 1, 0, 1}, 1000, 2, 0, {}},
        RangeCase{"block0", Bounds{0, 50, 0, 20, 0, 1}, 1000, 2, 2, {{0, 250}}},
        RangeCase{"ids0And5_batch4096", kBlocks0And5, 4096, 1, 0, {{0, 5500}}},
        RangeCase{"ids0And5_batch1000", kBlocks0And5, 1000, 2, 0, {{0, 1000}, {5000, 500}}},
        RangeCase{"ids0And5_level1", kBlocks0And5, 1000, 1, 1, {{0, 500}, {2500, 250}}},
        RangeCase{"ids0And5_level2_merge", kBlocks0And5, 1000, 2, 2, {{0, 1375}}}),
    CaseName());

// The merge rule on its own: ids 0 and 5 of 1000-point blocks.
TEST(PointRanges, MergeByBatchSize) {
    WaveletDecoderInfo::PointRange a[] = {{0, 1000}, {5000, 1000}};
    EXPECT_EQ(WaveletDecoderInfo::mergeRanges(a, 2, 4096), 1u);
    EXPECT_EQ(a[0].start, 0);
    EXPECT_EQ(a[0].length, 6000);
    // Merging works in place: the empty middle range is dropped and the third moves down to b[1].
    WaveletDecoderInfo::PointRange b[] = {{0, 1000}, {0, 0}, {5000, 1000}};
    EXPECT_EQ(WaveletDecoderInfo::mergeRanges(b, 3, 1000), 2u);
    EXPECT_EQ(b[1].start, 5000);
}

TEST(PointRanges, FractionLevels) {
    TestFile file = sampleFile(4);
    file.levels = 1;
    auto two = openBytes(writeFile(file));
    // A fraction of 0.25 would mean level 2, as each level halves the points, but this file ends
    // at level 1 and the result is capped there.
    EXPECT_EQ(two->getDecoderInfo()->getLevel(0.25), 1u);
    file.levels = 4;
    auto five = openBytes(writeFile(file));
    const WaveletDecoderInfo& info = *five->getDecoderInfo();
    // The result is the coarsest level that still keeps the fraction asked for. Level 1 keeps 0.5
    // and level 2 only 0.25, too little for 0.3; level 3 keeps 0.125, enough for 0.1.
    EXPECT_EQ(info.getLevel(0.3), 1u);
    EXPECT_EQ(info.getLevel(0.1), 3u);
    EXPECT_EQ(info.getLevel(1), 0u);
    EXPECT_EQ(info.getLevel(0), 0u);
    EXPECT_EQ(info.getLevel(-1), 0u);
    EXPECT_EQ(info.getLevel(std::nan("")), 0u);
    // Halving rounds up: 1000 points at level 1 give (999 >> 1) + 1 = 500.
    EXPECT_EQ(info.getTotalWork(Bounds::Huge(), 0.3), double(((1000 - 1) >> 1) + 1));
}

}  // namespace

namespace {

// Kernel samples of a channel, set up for `action` on public channel 3 (after X, Y and Z).
void withXYZ(PointInfo& info, DataType type) {
    info.init(4);
    const char* names[] = {"X", "Y", "Z", "T"};
    for (size_t i = 0; i < 4; ++i)
        info.getChannel(i).init(names[i], i < 3 ? DATATYPE_FLOAT64 : type, 0);
}

// The kernel type is read after setupConvert and picks the pointer width, so each value must fit
// that type. The default branch writes int64_t and suits integer kernels only.
void setKernel(WaveletChannelInfo& channel, WaveletChannelInfo::Action action,
               const std::vector<int64_t>& values) {
    channel.setupConvert(action, 3);
    ChannelData& samples = channel.getSamples();
    samples.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        switch (channel.getKernelDataType()) {
            case DATATYPE_SINT16:
                static_cast<int16_t*>(samples.getData())[i] = int16_t(values[i]);
                break;
            case DATATYPE_SINT32:
                static_cast<int32_t*>(samples.getData())[i] = int32_t(values[i]);
                break;
            default:
                static_cast<int64_t*>(samples.getData())[i] = values[i];
                break;
        }
    }
}

TEST(ChannelConversion, QuantisedKernelToFloat) {
    WaveletChannelInfo channel;
    channel.init("X", DATATYPE_FLOAT64, 10, 1, 64, 100, 0.01);
    setKernel(channel, WaveletChannelInfo::ACTION_CONVERT, {10, -20});
    PointInfo info;
    withXYZ(info, DATATYPE_FLOAT64);
    PointData points;
    points.init(info, 2);
    channel.convertFromKernel(points, 2);
    const double* x = static_cast<const double*>(points.getChannel(size_t(3)).getData());
    // The kernel value is scaled and then offset: 10 * 0.01 + 100 = 100.1. It lands in channel 3
    // because setupConvert was given that index, whatever the channel's name.
    EXPECT_DOUBLE_EQ(x[0], 100.1);
    EXPECT_DOUBLE_EQ(x[1], 99.8);
}

// Splitting floats into mantissa, exponent and sign and merging them back keeps every bit;
// the worked merges give -1.0 and 1.0.
TEST(ChannelConversion, SplitFloatsRoundTrip) {
    for (DataType type : {DATATYPE_FLOAT32, DATATYPE_FLOAT64}) {
        const bool wide = type == DATATYPE_FLOAT64;
        // The last input is subnormal as a double and becomes zero as a float.
        const double inputs[] = {0.0,   -0.0,     1.0,       -1.0, 3.25e-10,
                                 -7e30, INFINITY, -INFINITY, NAN,  1e-310};
        const size_t n = std::size(inputs);
        PointInfo info;
        withXYZ(info, type);
        PointData in, out;
        in.init(info, n);
        out.init(info, n);
        for (size_t i = 0; i < n; ++i) {
            if (wide)
                static_cast<double*>(in.getChannel(size_t(3)).getData())[i] = inputs[i];
            else
                static_cast<float*>(in.getChannel(size_t(3)).getData())[i] = float(inputs[i]);
        }
        WaveletChannelInfo parts[3];
        parts[0].init(wide ? "@d|T" : "@f|T", wide ? DATATYPE_SINT64 : DATATYPE_SINT32,
                      wide ? 52 : 23, 1, 64, 0, 0);
        parts[1].init("@e|T", DATATYPE_SINT16, wide ? 11 : 8, 1, 64, 0, 0);
        parts[2].init("@s|T", DATATYPE_SINT16, 1, 1, 64, 0, 0);
        const WaveletChannelInfo::Action actions[] = {WaveletChannelInfo::ACTION_MANTISSA,
                                                      WaveletChannelInfo::ACTION_EXPONENT,
                                                      WaveletChannelInfo::ACTION_SIGN};
        for (int p = 0; p < 3; ++p) {
            // Kernel types follow the bit counts: the mantissa needs the wide kernel.
            parts[p].setupConvert(actions[p], 3);
            parts[p].convertToKernel(in, n);
        }
        WaveletChannelInfo::mergeFromKernel(parts[0], parts[1], parts[2], out, n);
        // Bytes are compared because NaN differs from itself and -0.0 equals 0.0, so comparing
        // values would fail on the first and miss a lost sign on the second.
        EXPECT_EQ(std::memcmp(in.getChannel(size_t(3)).getData(),
                              out.getChannel(size_t(3)).getData(), n * (wide ? 8 : 4)),
                  0);

        setKernel(parts[0], WaveletChannelInfo::ACTION_MERGE, {0});
        // 1023 and 127 are the exponent biases of double and float, so with a zero mantissa the
        // magnitude is 1 and the sign sample decides the rest.
        setKernel(parts[1], WaveletChannelInfo::ACTION_MERGE, {wide ? 1023 : 127});
        setKernel(parts[2], WaveletChannelInfo::ACTION_MERGE, {wide ? 1 : 0});
        WaveletChannelInfo::mergeFromKernel(parts[0], parts[1], parts[2], out, 1);
        const double merged = wide ? static_cast<double*>(out.getChannel(size_t(3)).getData())[0]
                                   : static_cast<float*>(out.getChannel(size_t(3)).getData())[0];
        EXPECT_EQ(merged, wide ? -1.0 : 1.0);
    }
}

TEST(ChannelConversion, UpdateMinMax) {
    WaveletChannelInfo channel;
    channel.init("I", DATATYPE_SINT32, 12, 81, 64, 0, 0);
    setKernel(channel, WaveletChannelInfo::ACTION_CONVERT, {5, -3, 700});
    channel.updateMinMax(0);
    // With no samples the minimum reads as the largest int64_t, so any smaller sample replaces it.
    EXPECT_EQ(channel.getMinInt(), std::numeric_limits<int64_t>::max());
    channel.updateMinMax(3);
    EXPECT_EQ(channel.getMinInt(), -3);
    EXPECT_EQ(channel.getMaxInt(), 700);
}

}  // namespace
