/*
 * Writes synthetic point clouds, reads them back through the point iterator and compares the
 * result with values computed beside the writer's input. makeCloud builds both the file
 * description and the expected columns, and the tests then adjust versions, coding options or the
 * channel list before writing. The round trips ask for all points and want exact values. The
 * selection tests query by box and fraction, and rebuild the answer by brute force from the
 * written samples.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "DecodeTestSupport.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

// A cloud of `n` points along a scan line in every channel kind a family can code, with the
// values each public channel must give back.
struct Cloud {
    // What the writer gets. It can hold more channels than `expected`, since a split float is
    // three records here and one public column there.
    TestFile file;
    // One column per public channel, in the order the file lists them.
    Columns expected;
};

TestChannel channel(const char* name, DataType type, uint32_t transform, uint32_t subblock) {
    TestChannel c;
    c.name = name;
    c.type = type;
    c.transform = transform;
    c.subblockSize = subblock;
    return c;
}

// X rises along the line; Y and Z wander. Integer families: quantised FLOAT64 coordinates, a
// UINT16 intensity, an all-zero UINT8 channel (zero runs), a 64-bit kernel and both split
// floats. Deflated floats: FLOAT64 coordinates of quarter steps, a FLOAT32 channel and an
// all-zero channel.
Cloud makeCloud(size_t n, uint32_t transform, uint32_t subblock, uint16_t levels, uint32_t seed) {
    Cloud cloud;
    TestFile& file = cloud.file;
    file.numPoints = n;
    file.levels = levels;
    // 97 divides none of the subblock sizes used below, so block and subblock edges do not line
    // up.
    file.pointsPerBlock = 97;
    std::mt19937 random(seed);
    std::vector<int64_t> kx(n), ky = walk(n, -500, 2000, seed + 1, 9),
                                ks = walk(n, 0, 400, seed + 2, 5);
    // The trend is 3 per point with a jitter of 0 to 49, so X grows along the line although a
    // neighbour can step back by up to 46.
    for (size_t i = 0; i < n; ++i) kx[i] = int64_t(i) * 3 + int64_t(random() % 50);
    std::vector<double> x(n), y(n), z(n);
    if (TransformUtils::isInteger(transform)) {
        const double offsets[3] = {1000, 10, -3};
        const std::vector<int64_t>* kernels[3] = {&kx, &ky, &ks};
        const char* names[3] = {"X", "Y", "Z"};
        std::vector<double>* values[3] = {&x, &y, &z};
        for (int a = 0; a < 3; ++a) {
            TestChannel c = channel(names[a], DATATYPE_FLOAT64, transform, subblock);
            c.scale = 0.01;
            c.offset = offsets[a];
            c.samples = *kernels[a];
            // The expected value is the sample times scale plus offset: sample 150 of X gives 150
            // * 0.01 + 1000 = 1001.5. Tests compare for equality, so the formula's rounding
            // matters too.
            for (size_t i = 0; i < n; ++i)
                (*values[a])[i] = double((*kernels[a])[i]) * c.scale + c.offset;
            file.channels.push_back(c);
        }
        TestChannel intensity = channel("Intensity", DATATYPE_UINT16, transform, subblock);
        intensity.samples = walk(n, 0, 300, seed + 3, 40);
        TestChannel zeros = channel("UserData", DATATYPE_UINT8, transform, subblock);
        zeros.samples.assign(n, 0);
        TestChannel time = channel("GPSTime", DATATYPE_FLOAT64, transform, subblock);
        time.scale = 1e-6;
        // The range starts at 2^40, which does not fit in 32 bits and so forces the wide kernel.
        time.samples = walk(n, int64_t(1) << 40, (int64_t(1) << 40) + 100000000, seed + 4, 1000);
        file.channels.push_back(intensity);
        file.channels.push_back(zeros);
        file.channels.push_back(time);
        // The two empty columns, intensity and time, are filled point by point just below. Their
        // positions, 3 and 5, must match the order of the push_backs above.
        cloud.expected = {x, y, z, {}, std::vector<double>(n, 0), {}};
        for (size_t i = 0; i < n; ++i) {
            cloud.expected[3].push_back(double(intensity.samples[i]));
            cloud.expected[5].push_back(double(time.samples[i]) * time.scale);
        }
        // The split floats: mantissa, exponent and sign records in a row.
        std::uniform_real_distribution<double> any(-1000, 1000);
        // The first pass splits a FLOAT32 named Height, the second a FLOAT64 named Temp.
        for (int dual = 0; dual < 2; ++dual) {
            const std::string name = dual ? "Temp" : "Height";
            TestChannel parts[3] = {
                channel("", dual ? DATATYPE_SINT64 : DATATYPE_SINT32, transform, subblock),
                channel("", DATATYPE_SINT16, transform, subblock),
                channel("", DATATYPE_SINT16, transform, subblock)};
            // The prefix tells which part a record holds, and the shared rest of the name ties the
            // three together. They are pushed mantissa, exponent, sign.
            parts[0].name = (dual ? "@d|" : "@f|") + name;
            parts[1].name = "@e|" + name;
            parts[2].name = "@s|" + name;
            std::vector<double> values;
            for (size_t i = 0; i < n; ++i) {
                // One point in eleven is exactly zero, which makes all three parts zero amid
                // otherwise random bits.
                const double v = i % 11 == 3 ? 0.0 : any(random);
                uint64_t bits;
                if (dual) {
                    bits = std::bit_cast<uint64_t>(v);
                    // Takes the double apart as 52 mantissa bits, 11 exponent bits and the sign.
                    // For -2.5 that is 0x4000000000000, 1024 and 1.
                    parts[0].samples.push_back(int64_t(bits & 0xFFFFFFFFFFFFFull));
                    parts[1].samples.push_back(int64_t((bits >> 52) & 0x7FF));
                    parts[2].samples.push_back(int64_t(bits >> 63));
                    values.push_back(v);
                } else {
                    bits = std::bit_cast<uint32_t>(float(v));
                    // The same split for a float, with 23 and 8 bits: -2.5 gives 0x200000, 128 and
                    // 1.
                    parts[0].samples.push_back(int64_t(bits & 0x7FFFFF));
                    parts[1].samples.push_back(int64_t((bits >> 23) & 0xFF));
                    parts[2].samples.push_back(int64_t(bits >> 31));
                    // The value after rounding to float is expected, as the extra digits of v
                    // never reach the file.
                    values.push_back(double(float(v)));
                }
            }
            for (const TestChannel& part : parts) file.channels.push_back(part);
            cloud.expected.push_back(values);
        }
    } else {
        const char* names[3] = {"X", "Y", "Z"};
        const std::vector<int64_t>* kernels[3] = {&kx, &ky, &ks};
        std::vector<double>* values[3] = {&x, &y, &z};
        for (int a = 0; a < 3; ++a) {
            TestChannel c = channel(names[a], DATATYPE_FLOAT64, transform, subblock);
            // Quarter steps are exact in binary, so no rounding enters the expected coordinates.
            for (size_t i = 0; i < n; ++i) (*values[a])[i] = double((*kernels[a])[i]) * 0.25;
            c.floatSamples = *values[a];
            file.channels.push_back(c);
        }
        TestChannel amplitude = channel("Amplitude", DATATYPE_FLOAT32, transform, subblock);
        // Halves of small integers fit a FLOAT32 exactly, so the same doubles can serve as
        // expected values.
        for (int64_t v : walk(n, -200, 200, seed + 5, 7)) amplitude.floatSamples.push_back(v * 0.5);
        TestChannel zeros = channel("Zeros", DATATYPE_FLOAT64, transform, subblock);
        zeros.floatSamples.assign(n, 0.0);
        file.channels.push_back(amplitude);
        file.channels.push_back(zeros);
        cloud.expected = {x, y, z, amplitude.floatSamples, zeros.floatSamples};
    }
    // The boxes need the final coordinates, in the order the points are written, so this comes
    // after both branches have filled x, y and z.
    file.blocks = blockBoxes(x, y, z, file.pointsPerBlock);
    file.wkt = "LOCAL_CS[\"decode\"]";
    return cloud;
}

// One file to write and read back. The versions go into the file description, and rawPlanes and
// zeroRuns into its coding options.
struct RoundTripCase {
    const char* label;
    uint32_t transform;
    uint8_t subVersion;
    uint8_t subbandVersion;
    size_t points;
    uint16_t levels;
    uint32_t subblock;
    int rawPlanes;
    bool zeroRuns;
};
LIDAR_CASE_PRINTS_LABEL(RoundTripCase)

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Every point of every channel comes back exactly, in index order.
TEST_P(RoundTrip, PointsComeBackExactly) {
    const RoundTripCase& c = GetParam();
    Cloud cloud = makeCloud(c.points, c.transform, c.subblock, c.levels, 7);
    cloud.file.subVersion = c.subVersion;
    cloud.file.subbandVersion = c.subbandVersion;
    cloud.file.coding.rawPlanes = c.rawPlanes;
    cloud.file.coding.zeroRuns = c.zeroRuns;
    auto reader = openBytes(writeFile(cloud.file));
    ASSERT_EQ(reader->getNumChannels(), cloud.expected.size());
    // With the whole file asked for at fraction 1, the work is the plain point count.
    EXPECT_EQ(reader->getTotalWork(Bounds::Huge(), 1), double(c.points));
    const Columns got = decodeAll(*reader, Bounds::Huge(), 1.0);
    // Values are compared as bit patterns, because == would accept -0.0 for 0.0.
    for (size_t ch = 0; ch < got.size(); ++ch) {
        ASSERT_EQ(got[ch].size(), c.points) << reader->getChannel(ch).getName();
        for (size_t i = 0; i < c.points; ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[ch][i]),
                      std::bit_cast<uint64_t>(cloud.expected[ch][i]))
                << reader->getChannel(ch).getName() << " point " << i << ": " << got[ch][i]
                << " for " << cloud.expected[ch][i];
    }
}

// Besides the transforms, the table varies sizes at the edges: one point with no levels, two
// points with one level, 4097 points just past a power of two, and 2048 points with eleven levels,
// which is 2^11.
INSTANTIATE_TEST_SUITE_P(
    Families, RoundTrip,
    testing::Values(
        RoundTripCase{"mq1_v4_subbandV3", TRANSFORM_MQ_1, 4, 3, 5000, 3, 256, 0, true},
        RoundTripCase{"mq3_v3_oldPlaneLengths", TRANSFORM_MQ_3, 3, 2, 4097, 4, 500, 1, true},
        RoundTripCase{"mq10_v1_onePoint", TRANSFORM_MQ_NONE, 1, 1, 1, 0, 64, 0, true},
        RoundTripCase{"mq11_rawPlanes", TRANSFORM_MQ_PREDICT_1, 4, 3, 3001, 5, 1024, 3, true},
        RoundTripCase{"mq13_allRaw_v2", TRANSFORM_MQ_PREDICT_3, 2, 1, 777, 2, 128, -1, true},
        RoundTripCase{"ac1_manyLevels", TRANSFORM_AC_1, 4, 3, 20000, 9, 1000, 0, true},
        RoundTripCase{"ac3_v2", TRANSFORM_AC_3, 2, 2, 999, 3, 333, 0, true},
        RoundTripCase{"ac90_codedZeros", TRANSFORM_AC_NONE, 4, 1, 1500, 1, 100, 0, false},
        RoundTripCase{"ac91_v1", TRANSFORM_AC_PREDICT_1, 1, 3, 2048, 11, 64, 0, true},
        RoundTripCase{"ac93_twoPoints", TRANSFORM_AC_PREDICT_3, 3, 3, 2, 1, 16, 0, true},
        RoundTripCase{"gz61", TRANSFORM_GZ_1, 4, 3, 3000, 2, 512, 0, true},
        RoundTripCase{"gz63_v1", TRANSFORM_GZ_3, 1, 1, 1025, 2, 256, 0, true},
        RoundTripCase{"gz70_codedZeros", TRANSFORM_GZ_NONE, 4, 2, 600, 3, 50, 0, false},
        RoundTripCase{"gz71", TRANSFORM_GZ_PREDICT_1, 3, 3, 5000, 6, 700, 0, true},
        RoundTripCase{"gz73", TRANSFORM_GZ_PREDICT_3, 2, 3, 333, 4, 32, 0, true}),
    CaseName());

// A cloud of 1.2 x 10^5 points (no multiple of the subblock size or of 2^levels) in the
// coordinates alone comes back exactly.
TEST(LargeRoundTrip, CoordinatesComeBack) {
    // 120001 leaves 1217 points over after 29 subblocks of 4096, and 193 over after 117 groups of
    // 2^10.
    Cloud cloud = makeCloud(120001, TRANSFORM_AC_1, 4096, 10, 5);
    // Drops all but X, Y and Z from the file. The expected columns stay longer, so the loop below
    // stops at 3.
    cloud.file.channels.resize(3);
    auto reader = openBytes(writeFile(cloud.file));
    const Columns got = decodeAll(*reader, Bounds::Huge(), 1.0, 4, 50000);
    for (size_t ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], cloud.expected[ch]);
}

// One query. The index version is written into the file, so the same kind of query runs against
// either version.
struct SelectionCase {
    const char* label;
    uint32_t transform;
    uint8_t indexVersion;
    double fraction;
    bool region;  // a box over part of the line, else one holding the whole file
};
LIDAR_CASE_PRINTS_LABEL(SelectionCase)

class Selection : public testing::TestWithParam<SelectionCase> {};

// The points of a query are the level's samples inside the widened box, thinned by the keep
// rule, computed here from the written samples; 1, 2 and 8 threads give the same bytes.
TEST_P(Selection, MatchesBruteForce) {
    const SelectionCase& c = GetParam();
    const uint16_t levels = 4;
    Cloud cloud = makeCloud(6000, c.transform, 256, levels, 11);
    cloud.file.channels.resize(3);
    cloud.file.indexVersion = c.indexVersion;
    auto reader = openBytes(writeFile(cloud.file));

    // Edges off the 0.01 grid, also once widened by half a quantum.
    const Bounds box = c.region ? Bounds{1000 + 40.003, 1000 + 120.003, -1e9, 1e9, -1e9, 1e9}
                                : Bounds{0, 1e9, -1e9, 1e9, -1e9, 1e9};
    size_t level = 0;
    // Each level halves the points, so this takes the halvings that still leave at least the
    // wanted share: 0.3 gives floor(1.74) = 1. Fraction 0 skips the logarithm, which would be
    // infinite, and stays at level 0.
    if (c.fraction > 0) level = size_t(std::floor(-std::log2(c.fraction)));
    // The file has no more than `levels` halvings: 0.01 asks for 6 and gets 4.
    level = std::min<size_t>(level, levels);
    std::vector<std::vector<double>> band(3);
    for (int a = 0; a < 3; ++a) {
        const TestChannel& ch = cloud.file.channels[size_t(a)];
        // bands[0] holds the coarse samples left after `level` passes. They are still integers, so
        // scale and offset are applied afterwards.
        const auto bands = forwardWavelet(ch.transform, ch.samples, level);
        for (int64_t k : bands[0]) band[size_t(a)].push_back(double(k) * ch.scale + ch.offset);
    }
    // Thinning covers what the levels leave over: 0.3 at level 1 becomes 0.6, which keeps three
    // points in five, and 0.01 at level 4 becomes 0.16. With 0 no point is kept.
    Thinning thin(std::ldexp(c.fraction, int(level)));
    Columns expected(3);
    // Half of the 0.01 scale. The lower X edge 1040.003 becomes 1039.998, so the sample at 1040.00
    // counts as inside, which it would not without the widening.
    const double half = 0.005;
    for (size_t k = 0; k < band[0].size(); ++k) {
        const double x = band[0][k], y = band[1][k], z = band[2][k];
        // keep() has to come last: the short circuit then advances its accumulator for inside
        // points alone. Calling it for outside points too would shift which points are kept.
        if (x < box.xmin - half || x > box.xmax + half || y < box.ymin - half ||
            y > box.ymax + half || z < box.zmin - half || z > box.zmax + half || !thin.keep())
            continue;
        for (int a = 0; a < 3; ++a) expected[size_t(a)].push_back(band[size_t(a)][k]);
    }
    // Guards against a comparison of two empty results. Smaller fractions may rightly give
    // nothing.
    if (c.fraction >= 0.3) {
        EXPECT_FALSE(expected[0].empty());
    }

    // The single-threaded result is checked against brute force first and then serves as the
    // reference for other thread counts and batch sizes.
    const Columns one = decodeAll(*reader, box, c.fraction, 1);
    EXPECT_EQ(one, expected);
    EXPECT_EQ(decodeAll(*reader, box, c.fraction, 2, 50), one);
    EXPECT_EQ(decodeAll(*reader, box, c.fraction, 8, 4096), one);
    if (!c.region) {
        // The work counts the level's samples before thinning, so it does not shrink with the
        // leftover fraction.
        EXPECT_EQ(reader->getTotalWork(box, c.fraction), double(band[0].size()));
    } else {
        // X spans about 180 units and the box covers 80 of them, roughly 44 percent. Work below
        // two thirds of the samples shows that blocks outside the box are left out, with slack for
        // those cut by its edges.
        EXPECT_LT(reader->getTotalWork(box, c.fraction), double(band[0].size()) / 1.5);
    }
}

// The fractions cover no thinning (1 and 0.5, a whole number of halvings), thinning after one
// level (0.3), the level cap (0.01) and an empty result (0).
INSTANTIATE_TEST_SUITE_P(
    Queries, Selection,
    testing::Values(
        SelectionCase{"whole_mq1_all", TRANSFORM_MQ_1, 2, 1.0, false},
        SelectionCase{"whole_mq3_half", TRANSFORM_MQ_3, 1, 0.5, false},
        SelectionCase{"whole_ac1_0p3", TRANSFORM_AC_1, 2, 0.3, false},
        SelectionCase{"whole_ac3_0p01", TRANSFORM_AC_3, 1, 0.01, false},
        SelectionCase{"whole_mq11_none", TRANSFORM_MQ_PREDICT_1, 2, 0.0, false},
        SelectionCase{"region_mq1_all_diskIndex", TRANSFORM_MQ_1, 2, 1.0, true},
        SelectionCase{"region_ac3_all_memoryIndex", TRANSFORM_AC_3, 1, 1.0, true},
        SelectionCase{"region_mq10_half", TRANSFORM_MQ_NONE, 1, 0.5, true},
        SelectionCase{"region_ac91_0p3_diskIndex", TRANSFORM_AC_PREDICT_1, 2, 0.3, true},
        SelectionCase{"region_mq13_0p01_memoryIndex", TRANSFORM_MQ_PREDICT_3, 1, 0.01, true},
        SelectionCase{"region_ac90_none", TRANSFORM_AC_NONE, 2, 0.0, true}),
    CaseName());

}  // namespace
