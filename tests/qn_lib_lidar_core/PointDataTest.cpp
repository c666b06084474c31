// Point layouts, channel data and point data: descriptions, every type conversion, range
// checks, offsets and the decimating merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LidarTestCases.h"
#include "PointData.h"

namespace pointdatatest {

using namespace Quenlo;
using lidartest::expectError;

namespace {

// allPairs crosses this list with itself, so a type entered here is tested as source and as
// destination against all ten. A type left out loses its conversions in both directions without
// any test failing.
const DataType kAllTypes[] = {DATATYPE_UINT8,  DATATYPE_SINT8,  DATATYPE_UINT16,  DATATYPE_SINT16,
                              DATATYPE_UINT32, DATATYPE_SINT32, DATATYPE_FLOAT32, DATATYPE_UINT64,
                              DATATYPE_SINT64, DATATYPE_FLOAT64};

// Values as long double, exact for every sample type of the library.
using Real = long double;

// The index counts samples of `type`, not bytes, and the void pointer carries no check, so `type`
// has to match what the buffer was allocated for. The cast rounds: 0.1L stored as float32 is no
// longer 0.1L, which is why the conversion test reads its inputs back through load. A type outside
// the list writes nothing.
void store(DataType type, void* data, size_t i, Real v) {
    switch (type) {
        case DATATYPE_UINT8:
            static_cast<uint8_t*>(data)[i] = uint8_t(v);
            break;
        case DATATYPE_SINT8:
            static_cast<int8_t*>(data)[i] = int8_t(v);
            break;
        case DATATYPE_UINT16:
            static_cast<uint16_t*>(data)[i] = uint16_t(v);
            break;
        case DATATYPE_SINT16:
            static_cast<int16_t*>(data)[i] = int16_t(v);
            break;
        case DATATYPE_UINT32:
            static_cast<uint32_t*>(data)[i] = uint32_t(v);
            break;
        case DATATYPE_SINT32:
            static_cast<int32_t*>(data)[i] = int32_t(v);
            break;
        case DATATYPE_FLOAT32:
            static_cast<float*>(data)[i] = float(v);
            break;
        case DATATYPE_UINT64:
            static_cast<uint64_t*>(data)[i] = uint64_t(v);
            break;
        case DATATYPE_SINT64:
            static_cast<int64_t*>(data)[i] = int64_t(v);
            break;
        case DATATYPE_FLOAT64:
            static_cast<double*>(data)[i] = double(v);
            break;
        default:
            break;
    }
}

// Counterpart of store with the same indexing. The result is widened to Real, so a comparison of
// two loaded values happens in one type and no signed/unsigned or float/double promotion can blur
// it. An unlisted type reads as 0.
Real load(DataType type, const void* data, size_t i) {
    switch (type) {
        case DATATYPE_UINT8:
            return static_cast<const uint8_t*>(data)[i];
        case DATATYPE_SINT8:
            return static_cast<const int8_t*>(data)[i];
        case DATATYPE_UINT16:
            return static_cast<const uint16_t*>(data)[i];
        case DATATYPE_SINT16:
            return static_cast<const int16_t*>(data)[i];
        case DATATYPE_UINT32:
            return static_cast<const uint32_t*>(data)[i];
        case DATATYPE_SINT32:
            return static_cast<const int32_t*>(data)[i];
        case DATATYPE_FLOAT32:
            return static_cast<const float*>(data)[i];
        case DATATYPE_UINT64:
            return static_cast<const uint64_t*>(data)[i];
        case DATATYPE_SINT64:
            return static_cast<const int64_t*>(data)[i];
        case DATATYPE_FLOAT64:
            return static_cast<const double*>(data)[i];
        default:
            return 0;
    }
}

// For integer types: the two's complement minimum, -(2^(bits-1)). An 8-bit signed type gives
// -(2^7) = -128, an unsigned type gives 0.
Real lowest(DataType t) {
    if (!DataTypeUtils::isSigned(t)) return 0;
    return -std::ldexp(Real(1), int(DataTypeUtils::bitWidth(t)) - 1);
}

// For integer types: the sign bit is taken off the width first, so 16 signed bits leave 15 and
// 2^15 - 1 = 32767, while 8 unsigned bits give 255. The subtraction is done in Real, which must
// hold 2^64 - 1 exactly for the 64-bit types; a double would round it up to 2^64.
Real highest(DataType t) {
    const int bits = int(DataTypeUtils::bitWidth(t)) - (DataTypeUtils::isSigned(t) ? 1 : 0);
    return std::ldexp(Real(1), bits) - 1;
}

// The value modulo 2^bits of the destination, read in its signedness.
Real wrapped(Real v, DataType dst) {
    // For a 64-bit destination the modulus is 2^64, which no 64-bit integer can hold, hence the
    // 128-bit arithmetic. The value passed in must be a whole number, or its fraction is lost in
    // the cast.
    const __int128 modulus = __int128(1) << DataTypeUtils::bitWidth(dst);
    __int128 m = __int128(v) % modulus;
    // The remainder takes the sign of the dividend in C++: -1 % 256 is -1, and adding 256 gives
    // the 255 a uint8 would hold.
    if (m < 0) m += modulus;
    // The upper half of the range stands for negative numbers in a signed type: 200 read as an
    // 8-bit signed value is 200 - 256 = -56.
    if (DataTypeUtils::isSigned(dst) && m >= modulus / 2) m -= modulus;
    return Real(m);
}

// Source samples that exercise a conversion from `type`.
std::vector<Real> samplesOf(DataType type) {
    // 0.1 has no exact binary form and so exercises rounding to float32, while -2.5, 0 and 3 are
    // exact in both float types. 1e30 is large but still inside the float32 range, so no sample
    // overflows to infinity.
    if (DataTypeUtils::isFloat(type)) return {0.1L, -2.5L, 1e30L, 0.0L, 3.0L};
    // The extremes, -1 and 200 are the values that change when the destination is narrower or
    // differs in signedness; 0, 1 and 51 fit every integer type and must come through unchanged.
    std::vector<Real> s = {0, 1, 51, 200, highest(type)};
    if (DataTypeUtils::isSigned(type)) s.insert(s.end(), {-1, lowest(type), -51});
    return s;
}

// The fields put the destination before the source, like the arguments of ChannelData::convert,
// whereas the label reads source first. Both are of type DataType, so swapping them in allPairs
// would still compile and would test each pair under the label of its reverse.
struct PairCase {
    std::string label;
    DataType dst;
    DataType src;
};
LIDAR_CASE_PRINTS_LABEL(PairCase)

std::vector<PairCase> allPairs() {
    // Ten sources times ten destinations give 100 cases, among them each type to itself, where the
    // conversion has to act as a plain copy.
    std::vector<PairCase> pairs;
    for (DataType src : kAllTypes)
        for (DataType dst : kAllTypes)
            pairs.push_back(
                {std::string(DataTypeUtils::toString(src)) + "_to_" + DataTypeUtils::toString(dst),
                 dst, src});
    return pairs;
}

// Builds a channel with exactly one sample per value, each cast to `type` by store. The 0 passed
// for the bits selects the full width of the type.
void channel(ChannelData& data, DataType type, const std::vector<Real>& values) {
    ChannelInfo info;
    info.init("C", type, 0);
    data.init(info, values.size());
    for (size_t i = 0; i < values.size(); ++i) store(type, data.getData(), i, values[i]);
}

// The instantiated cases run in a suite called Lidar/Conversions. The plain TEST cases further
// down that also use the name Conversions form a suite of their own, which matters when filtering.
class Conversions : public ::testing::TestWithParam<PairCase> {};

// Same-kind pairs convert plainly and refuse a scale; mixed pairs the other way round.
TEST_P(Conversions, EveryPairFollowsItsRule) {
    const PairCase& c = GetParam();
    // Decides which overload of convert is legal for the pair: without offset and scale when both
    // sides are integers or both are floats, with them when the kinds differ. Each branch also
    // checks that the other overload is refused.
    const bool sameKind = DataTypeUtils::isFloat(c.dst) == DataTypeUtils::isFloat(c.src);
    ChannelData dst, src;
    if (sameKind) {
        const std::vector<Real> in = samplesOf(c.src);
        channel(src, c.src, in);
        // One sample more than the source, because the conversion starts at destination position
        // 1. Result i therefore lands at i + 1, and a convert that ignored the position would be
        // caught.
        channel(dst, c.dst, std::vector<Real>(in.size() + 1, 0));
        ChannelData::convert(dst, 1, src, 0, in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            // The expectation starts from the stored sample, not from the literal in samplesOf,
            // since storing may already have rounded it.
            const Real given = load(c.src, src.getData(), i);
            const Real got = load(c.dst, dst.getData(), i + 1);
            if (!DataTypeUtils::isFloat(c.dst)) {
                EXPECT_EQ(got, wrapped(given, c.dst)) << double(given);
            } else if (c.dst == DATATYPE_FLOAT64) {
                EXPECT_EQ(got, given);  // exact
            } else {
                // The nearest float32: no neighbour is closer.
                const float f = float(got);
                // The distance is taken in long double; in float the difference would be rounded
                // itself and could hide a result that is one step off.
                const Real error = std::fabs(Real(f) - given);
                // nextafter gives the adjacent float32 above, and the second check the one below.
                // Equality is allowed, as a value halfway between two floats has two nearest
                // neighbours.
                EXPECT_LE(error, std::fabs(Real(std::nextafter(f, 1e38f)) - given))
                    << double(given);
                EXPECT_LE(error, std::fabs(Real(std::nextafter(f, -1e38f)) - given))
                    << double(given);
            }
        }
        // The count of 100 is larger than both channels, yet the expected message is the one about
        // kinds, so the kind check has to run ahead of the range checks.
        expectError([&] { ChannelData::convert(dst, 0, src, 0, 100, 0.5, 1); }, 40007,
                    "isFloat(dst) == isFloat(src)");
        return;
    }

    // Both constants and the products formed with them have short binary fractions, so the results
    // can be compared for equality.
    const double offset = 100, scale = 0.5;
    // The integer side of the mixed pair. Below, it is used for real-to-integer pairs, where it
    // equals the destination and supplies the limits for saturation.
    const DataType integer = DataTypeUtils::isFloat(c.src) ? c.dst : c.src;
    if (!DataTypeUtils::isFloat(c.src)) {
        // Integer to real: v * scale + offset; these results are exact in either float type.
        std::vector<Real> in = {0, 1, 51, 3};
        // Unsigned sources cannot hold a negative sample. For signed ones -51 * 0.5 + 100 = 74.5,
        // the same distance below the offset as 51 lies above it.
        if (DataTypeUtils::isSigned(c.src)) in.push_back(-51);
        channel(src, c.src, in);
        channel(dst, c.dst, std::vector<Real>(in.size(), 0));
        expectError([&] { ChannelData::convert(dst, 0, src, 0, 1); }, 40007,
                    "isFloat(dst) != isFloat(src)");
        ChannelData::convert(dst, 0, src, 0, offset, scale, in.size());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(load(c.dst, dst.getData(), i), in[i] * Real(scale) + Real(offset))
                << double(in[i]);
        return;
    }
    // Real to integer: the nearest quantum with halves up, saturated, NaN as 0.
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    // With offset 100 and scale 0.5, 125.5 gives 51 and 99.5 gives -1. Two inputs fall on halves:
    // 100.25 is 0.5 quanta and goes up to 1, 99.75 is -0.5 and goes up to 0. 74.5 gives -51, which
    // an unsigned destination saturates to 0, and the values of magnitude 1e30 run into the limits
    // of every integer type.
    const std::vector<Real> in = {125.5, 100, 100.25, 99.75, 99.5, 100.75, 1e30, -1e30, nan, 74.5};
    channel(src, c.src, in);
    channel(dst, c.dst, std::vector<Real>(in.size(), 0));
    expectError([&] { ChannelData::convert(dst, 0, src, 0, 1); }, 40007,
                "isFloat(dst) != isFloat(src)");
    ChannelData::convert(dst, 0, src, 0, offset, scale, in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Adding one half before floor rounds halves towards positive infinity. NaN is handled
        // first because it would pass through std::max and std::min unchanged, and NaN compares
        // equal to nothing.
        Real expected = std::isnan(in[i]) ? 0 : std::floor((in[i] - 100) / 0.5L + 0.5L);
        // Clamping follows the rounding, in the same order as the rule: first the nearest quantum,
        // then the range of the destination.
        expected = std::min(std::max(expected, lowest(integer)), highest(integer));
        EXPECT_EQ(load(c.dst, dst.getData(), i), expected) << double(in[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Lidar, Conversions, ::testing::ValuesIn(allPairs()),
                         lidartest::CaseName());

// The expected numbers are written out here instead of being computed by wrapped, lowest or
// highest, so a mistake in those helpers cannot cancel out a mistake in convert.
TEST(Conversions, WorkedExamples) {
    struct {
        const char* label;
        DataType src;
        Real value;
        DataType dst;
        Real expected;
    } cases[] = {
        {"Sint16MinusOneToUint8", DATATYPE_SINT16, -1, DATATYPE_UINT8, 255},
        {"Sint16MinusOneToUint32", DATATYPE_SINT16, -1, DATATYPE_UINT32, 4294967295.0L},
        {"Uint16MaxToSint32", DATATYPE_UINT16, 65535, DATATYPE_SINT32, 65535},
        {"Float64TenthToFloat32", DATATYPE_FLOAT64, 0.1L, DATATYPE_FLOAT32, Real(0.1f)},
    };
    for (const auto& c : cases) {
        ChannelData src, dst;
        channel(src, c.src, {c.value});
        channel(dst, c.dst, {0});
        ChannelData::convert(dst, 0, src, 0, 1);
        EXPECT_EQ(load(c.dst, dst.getData(), 0), c.expected) << c.label;
    }
    // 1.25 / 0.5 is 2.5 and goes to 3; -1.25 / 0.5 is -2.5 and goes to -2, where rounding away
    // from zero would give -3. The last two rows are inverses: 51 * 0.5 + 100 = 125.5 and back.
    struct {
        const char* label;
        DataType src;
        Real value;
        DataType dst;
        double offset, scale;
        Real expected;
    } scaled[] = {
        {"HalfUp", DATATYPE_FLOAT64, 1.25, DATATYPE_SINT32, 0, 0.5, 3},
        {"NegativeHalfUp", DATATYPE_FLOAT64, -1.25, DATATYPE_SINT32, 0, 0.5, -2},
        {"IntegerToReal", DATATYPE_SINT32, 3, DATATYPE_FLOAT64, 0, 0.5, 1.5},
        {"OffsetAndScale", DATATYPE_SINT32, 51, DATATYPE_FLOAT64, 100, 0.5, 125.5},
        {"OffsetAndScaleBack", DATATYPE_FLOAT64, 125.5, DATATYPE_SINT32, 100, 0.5, 51},
    };
    for (const auto& c : scaled) {
        ChannelData src, dst;
        channel(src, c.src, {c.value});
        channel(dst, c.dst, {0});
        ChannelData::convert(dst, 0, src, 0, c.offset, c.scale, 1);
        EXPECT_EQ(load(c.dst, dst.getData(), 0), c.expected) << c.label;
    }
}

TEST(Conversions, UnknownTypesConvertNothing) {
    ChannelData src, dst;
    channel(src, DATATYPE_UINT16, {7, 8});
    channel(dst, DATATYPE_UINT32, {1, 1});
    // Relabels the channel with a value outside kAllTypes while its buffer stays allocated for
    // uint32. The conversion has to return without an error and without writing, so slot 0 keeps
    // its 1 where 7 would otherwise arrive.
    dst.setDataType(DataType(0x300));
    ChannelData::convert(dst, 0, src, 0, 2);
    dst.setDataType(DATATYPE_UINT32);
    EXPECT_EQ(load(DATATYPE_UINT32, dst.getData(), 0), 1);
}

TEST(ChannelData, RangeAndTypeChecksComeFirst) {
    ChannelData eight, ten, reals;
    channel(eight, DATATYPE_SINT32, std::vector<Real>(8, 5));
    channel(ten, DATATYPE_SINT32, std::vector<Real>(10, 6));
    channel(reals, DATATYPE_FLOAT64, std::vector<Real>(10, 1));
    // A position and a count are checked together against the usable samples: 5 + 6 = 11 exceeds
    // the ten of the destination, and 1 + 8 = 9 exceeds the eight of the source. A position past
    // the end is refused even for a count of 0, and an offset must be less than the sample count,
    // so 8 of 8 is too large.
    struct {
        const char* label;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"CopyIntoTooFew", [&] { ChannelData::copy(eight, 0, ten, 0, 10); }, "dst too small"},
        {"CopyFromTooFew", [&] { ChannelData::copy(ten, 0, eight, 0, 10); }, "src too small"},
        {"CopyPastTheEnd", [&] { ChannelData::copy(ten, 5, eight, 0, 6); }, "dst too small"},
        {"CopyFromPastTheEnd", [&] { ChannelData::copy(ten, 0, eight, 9, 0); }, "src too small"},
        {"CopyOfOtherTypes", [&] { ChannelData::copy(reals, 0, ten, 0, 1); },
         "datatype are not the same"},
        {"ConvertIntoTooFew", [&] { ChannelData::convert(eight, 0, ten, 0, 9); }, "dst too small"},
        {"ScaledFromTooFew", [&] { ChannelData::convert(reals, 0, eight, 1, 0, 1, 8); },
         "src too small"},
        {"OffsetTooLarge", [&] { eight.setOffset(8); }, "offset too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectError(c.call, 40007, c.message);
    }
    EXPECT_EQ(load(DATATYPE_SINT32, eight.getData(), 0), 5);  // nothing written
}

TEST(ChannelData, OffsetMovesTheUsableSamples) {
    ChannelData data;
    channel(data, DATATYPE_UINT16, {10, 11, 12, 13});
    // One sample is skipped, which leaves three of the four, and getData now points at the 11.
    data.setOffset(1);
    EXPECT_EQ(data.getNumSamples(), 3u);
    EXPECT_EQ(load(DATATYPE_UINT16, data.getData(), 0), 11);
    ChannelData other;
    channel(other, DATATYPE_UINT16, {0, 0});
    // Positions count from the offset: source position 1 is the 12, not the 11. The two samples
    // copied are the last ones available.
    ChannelData::copy(other, 0, data, 1, 2);
    EXPECT_EQ(load(DATATYPE_UINT16, other.getData(), 0), 12);
    EXPECT_EQ(load(DATATYPE_UINT16, other.getData(), 1), 13);
    data.resize(0);
    EXPECT_EQ(data.getNumSamples(), 0u);
    static uint16_t adopted[3] = {7, 8, 9};
    // setData takes a pointer and an ownership flag but no count, so the channel has to be resized
    // to the length of the adopted buffer beforehand.
    data.resize(3);
    data.setData(adopted, false);  // not freed here
    EXPECT_EQ(load(DATATYPE_UINT16, data.getData(), 2), 9);
    // The channel frees a buffer passed with true, so it has to be a heap allocation of its own;
    // the static array could not be handed over that way.
    void* kept = XALLOC(sizeof adopted);
    std::memcpy(kept, adopted, sizeof adopted);
    data.setData(kept, true);  // freed with the channel
    EXPECT_EQ(load(DATATYPE_UINT16, data.getData(), 1), 8);
}

// ---- descriptions ----

TEST(ChannelInfo, BitsDefaultToTheTypeWidth) {
    // Zero and negative bit counts both fall back to the width of the type, while a positive count
    // such as 12 in a uint16 is kept.
    struct {
        DataType type;
        int32_t bits;
        int32_t expected;
    } cases[] = {{DATATYPE_UINT16, 0, 16},
                 {DATATYPE_UINT16, 12, 12},
                 {DATATYPE_UINT16, -3, 16},
                 {DATATYPE_FLOAT64, 0, 64},
                 {DATATYPE_UINT8, 0, 8}};
    for (const auto& c : cases) {
        ChannelInfo info;
        info.init("I", c.type, c.bits, 0.5);
        EXPECT_EQ(info.getBits(), c.expected) << DataTypeUtils::toString(c.type) << " " << c.bits;
    }
}

TEST(ChannelInfo, Equality) {
    const double nan = std::nan("");
    ChannelInfo a, b, unnamed;
    a.init("X", DATATYPE_FLOAT64, 0, 0.01);
    b.init("X", DATATYPE_FLOAT64, 0, 0.01);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(unnamed == unnamed);  // the same object
    EXPECT_FALSE(a == unnamed);
    // From here on, b differs from a in one property at a time (name, type, then bits), so each
    // comparison shows that this property takes part in the equality.
    b.init("Y", DATATYPE_FLOAT64, 0, 0.01);
    EXPECT_FALSE(a == b);
    b.init("X", DATATYPE_FLOAT32, 0, 0.01);
    EXPECT_FALSE(a == b);
    b.init("X", DATATYPE_FLOAT64, 32, 0.01);
    EXPECT_FALSE(a == b);
    // NaN differs from itself, so even an exact copy with a NaN quantization compares unequal.
    // That a still equals a shows that identity is tested before the fields.
    a.setQuantization(nan);
    b.init(a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    // The argument is the name the object currently holds, so init has to take its copy before it
    // lets go of the old one.
    a.init(a.getName(), DATATYPE_UINT8, 0);  // its own name
    EXPECT_STREQ(a.getName(), "X");
}

struct LayoutChannel {
    const char* name;
    DataType type;
};

// Gives each channel its own quantization, 0.001 for the first up to 0.004 for the fourth.
// Equality of two layouts then depends on more than names and types, and a channel picked from the
// wrong index shows up.
void layout(PointInfo& info, const std::vector<LayoutChannel>& channels) {
    info.init(channels.size());
    for (size_t i = 0; i < channels.size(); ++i)
        info.getChannel(i).init(channels[i].name, channels[i].type, 0, 0.001 * double(i + 1));
}

// The order matters: the tests below reach Z as index 2 and Intensity as index 3, and they cast
// the data of channel 3 to uint16_t.
const std::vector<LayoutChannel> kXYZI = {{"X", DATATYPE_FLOAT64},
                                          {"Y", DATATYPE_FLOAT64},
                                          {"Z", DATATYPE_FLOAT64},
                                          {"Intensity", DATATYPE_UINT16}};

TEST(PointInfo, ValidCoordinates) {
    // X, Y and Z must all be present as float64. With a duplicate name the lookup stops at the
    // first, so an int32 X hides the float64 X behind it and the layout is invalid.
    struct {
        const char* label;
        std::vector<LayoutChannel> channels;
        bool valid;
    } cases[] = {
        {"XYZ", kXYZI, true},
        {"ZFloat32",
         {{"X", DATATYPE_FLOAT64}, {"Y", DATATYPE_FLOAT64}, {"Z", DATATYPE_FLOAT32}},
         false},
        {"NoZ", {{"X", DATATYPE_FLOAT64}, {"Y", DATATYPE_FLOAT64}}, false},
        {"FirstOfANameCounts",
         {{"X", DATATYPE_SINT32},
          {"X", DATATYPE_FLOAT64},
          {"Y", DATATYPE_FLOAT64},
          {"Z", DATATYPE_FLOAT64}},
         false},
        {"Empty", {}, false},
    };
    for (const auto& c : cases) {
        PointInfo info;
        layout(info, c.channels);
        EXPECT_EQ(info.hasValidXYZ(), c.valid) << c.label;
    }
}

TEST(PointInfo, LookupsAndCopies) {
    PointInfo info;
    layout(info, kXYZI);
    EXPECT_EQ(info.getBits(), 64 * 3 + 16);
    EXPECT_EQ(info.getChannelIndex("Intensity"), 3);
    EXPECT_EQ(info.getChannelIndex("GPSTime"), -1);
    // Lookup by name returns a pointer, null when there is no match or no name, whereas lookup by
    // index returns a reference and has to throw when out of range.
    EXPECT_EQ(info.getChannel(nullptr), nullptr);
    EXPECT_TRUE(info.hasChannel("Y"));
    expectError([&] { info.getChannel(4); }, 40012, "bad channel index");

    const char* names[] = {"Intensity", "X"};
    PointInfo picked;
    picked.init(info, names, 2);
    ASSERT_EQ(picked.getNumChannels(), 2u);
    // A literal 0 converts equally well to an index and to a null name pointer, so the call would
    // be ambiguous without the cast. A literal 1 needs none.
    EXPECT_TRUE(picked.getChannel(size_t(0)) == info.getChannel(3));
    EXPECT_TRUE(picked.getChannel(1) == info.getChannel(size_t(0)));
    const size_t indices[] = {2, 1};
    picked.init(info, indices, 2);
    EXPECT_STREQ(picked.getChannel(size_t(0)).getName(), "Z");
    const size_t second[] = {1};
    // Source and destination are the same object, which held Z and Y. The wanted channel has to be
    // read before the old channels are released.
    picked.init(picked, second, 1);  // from itself
    EXPECT_STREQ(picked.getChannel(size_t(0)).getName(), "Y");

    PointInfo copy;
    copy.init(info);
    EXPECT_TRUE(copy == info);
    // Changing the copy must make it differ from the original; if the two shared their channels
    // they would still be equal.
    copy.getChannel(3).setQuantization(9);
    EXPECT_FALSE(copy == info);
    EXPECT_TRUE(info == info);

    const char* bad[] = {"X", "W"};
    try {
        // X is found and written before W fails, so a failed init does not bring back the former
        // layout: picked held Y and is left with X. The error carries the name of the inner
        // function that does the copying.
        picked.init(info, bad, 2);
        FAIL() << "missing channel accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40012);
        EXPECT_STREQ(error.what(), "bad channel name 'W'");
        EXPECT_STREQ(error.function(), "doDeepCopy");
    }
    EXPECT_STREQ(picked.getChannel(size_t(0)).getName(), "X");  // filled before the failure
    const char* none[] = {nullptr};
    expectError([&] { picked.init(info, none, 1); }, 40012, "bad channel name '(null)'");
    PointInfo empty;
    expectError([&] { picked.init(empty, names, 1); }, 40012, "bad channel name 'Intensity'");
    const size_t far[] = {7};
    expectError([&] { picked.init(info, far, 1); }, 40012, "bad channel index");
}

// ---- point data ----

TEST(PointData, InitResizeAndOffset) {
    PointInfo info;
    layout(info, kXYZI);
    PointData data;
    data.init(info, 5);
    EXPECT_EQ(data.getNumSamples(), 5u);
    EXPECT_EQ(data.getNumChannels(), 4u);
    // getX, getY and getZ are shortcuts to the buffers of the named channels and have to agree
    // with them after each init, offset and resize.
    EXPECT_EQ(data.getX(), data.getChannel("X")->getData());
    EXPECT_EQ(data.getZ(), data.getChannel(size_t(2)).getData());
    EXPECT_EQ(data.getChannel("W"), nullptr);
    EXPECT_TRUE(data.hasChannel("Intensity"));
    for (int i = 0; i < 5; ++i) data.getY()[i] = i;
    // The offset applies to every channel at once. Of the five samples three remain, and index 0
    // of Y now holds what was sample 2.
    data.setOffset(2);
    EXPECT_EQ(data.getNumSamples(), 3u);
    EXPECT_EQ(data.getY()[0], 2);
    EXPECT_EQ(data.getChannel(size_t(3)).getNumSamples(), 3u);
    expectError([&] { data.setOffset(5); }, 40007, "offset too large");
    expectError([&] { data.getChannel(size_t(4)); }, 40012, "bad channel index");

    // The new count is the full usable count, not reduced by the earlier offset of 2. The buffers
    // may have moved, so the X shortcut is compared with its channel again.
    data.resize(7);
    EXPECT_EQ(data.getNumSamples(), 7u);
    EXPECT_EQ(data.getX(), data.getChannel("X")->getData());
    data.resize(0);
    EXPECT_EQ(data.getNumSamples(), 0u);
    // The offset must be less than the sample count, so on empty data even an offset of 0 is
    // refused.
    expectError([&] { data.setOffset(0); }, 40007, "offset too large");

    PointInfo flat;
    layout(flat, {{"X", DATATYPE_FLOAT64}, {"Y", DATATYPE_FLOAT64}, {"Z", DATATYPE_FLOAT32}});
    try {
        data.init(flat, 3);
        FAIL() << "layout without valid coordinates accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40007);
        EXPECT_STREQ(error.what(), "must have x, y, and z channels");
        EXPECT_STREQ(error.function(), "init");
    }

    PointInfo back;
    data.init(info, 2);
    back.init(data);
    EXPECT_TRUE(back == info);
}

// Point data over X, Y, Z and Intensity whose samples count up from `first`.
void counting(PointData& data, size_t count, double first) {
    PointInfo info;
    layout(info, kXYZI);
    data.init(info, count);
    uint16_t* intensity = static_cast<uint16_t*>(data.getChannel(size_t(3)).getData());
    for (size_t i = 0; i < count; ++i) {
        data.getX()[i] = first + double(i);
        // Y mirrors X with the opposite sign, so a sample whose channels came from different
        // points, or were swapped, can be told apart.
        data.getY()[i] = -(first + double(i));
        data.getZ()[i] = 0;
        intensity[i] = uint16_t(first + double(i));
    }
}

TEST(PointData, CopyChecksChannelCounts) {
    PointData a, b;
    counting(a, 4, 0);
    counting(b, 4, 10);
    // Samples 2 and 3 of b, with X values 12 and 13, go to slots 1 and 2 of a.
    PointData::copy(a, 1, b, 2, 2);
    EXPECT_EQ(a.getX()[1], 12);
    EXPECT_EQ(a.getX()[2], 13);
    EXPECT_EQ(static_cast<uint16_t*>(a.getChannel(size_t(3)).getData())[2], 13);
    PointInfo xyz;
    layout(xyz, {{"X", DATATYPE_FLOAT64}, {"Y", DATATYPE_FLOAT64}, {"Z", DATATYPE_FLOAT64}});
    PointData three;
    three.init(xyz, 4);
    expectError([&] { PointData::copy(three, 0, a, 0, 1); }, 40007,
                "number of channels must the same");
    expectError([&] { PointData::merge(three, 0, a, 1); }, 40007,
                "number of channels must the same");
}

TEST(PointData, MergeKeepsAnEvenSpread) {
    PointData dst, first, second;
    counting(dst, 100, -1);
    counting(first, 60, 0);
    counting(second, 60, 1000);
    // The second argument is the number of samples offered before this batch, not a slot index. As
    // long as it lies below the capacity, a batch first fills the free slots.
    PointData::merge(dst, 0, first, 60);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(dst.getX()[i], i);
    EXPECT_EQ(dst.getX()[60], 59);  // untouched: counting(dst) started at -1

    // Samples 0-39 fill slots 60-99, then 16 later ones take every sixth slot from 5.
    PointData::merge(dst, 60, second, 60);
    // With 60 samples offered before, 40 of this batch fit and 20 compete for places already
    // taken. 42, 48, 54 and 59 are dropped and 16 stay, close to the 5/6 that 100 slots are of 120
    // samples offered.
    const int kept[] = {40, 41, 43, 44, 45, 46, 47, 49, 50, 51, 52, 53, 55, 56, 57, 58};
    // The copy only gives the vector its size. The next two loops overwrite all 100 entries, and
    // the replacements must come last because they land in slots of both batches.
    std::vector<double> expected(dst.getX(), dst.getX() + 100);
    for (int i = 0; i < 60; ++i) expected[size_t(i)] = i;
    for (int i = 0; i < 40; ++i) expected[size_t(60 + i)] = 1000 + i;
    for (size_t k = 0; k < 16; ++k) expected[5 + 6 * k] = 1000 + kept[k];
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(dst.getX()[i], expected[i]) << "slot " << i;
        EXPECT_EQ(dst.getY()[i], -expected[i]) << "slot " << i;
        EXPECT_EQ(static_cast<uint16_t*>(dst.getChannel(size_t(3)).getData())[i],
                  uint16_t(expected[i]))
            << "slot " << i;
    }

    // A position beyond the 100 slots is legal, since it counts what has been offered so far.
    PointData::merge(dst, 120, second, 0);  // nothing offered, nothing changed
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(dst.getX()[i], expected[i]);
}

TEST(PointData, MergeRefusesMoreThanTheSourceHolds) {
    PointData dst, src;
    counting(dst, 10, -1);
    counting(src, 5, 0);
    // Whether the merge would fill or decimate, it would read past the source.
    for (size_t position : {size_t(0), size_t(8), size_t(40)}) {
        expectError([&] { PointData::merge(dst, position, src, 6); }, 40007, "src too small");
        EXPECT_EQ(dst.getX()[0], -1) << position;
    }
    // The offset leaves three of the five source samples, so a count of 4 is refused and 3 is
    // accepted. Position 20 is beyond the ten slots, which takes the decimating path.
    src.setOffset(2);
    expectError([&] { PointData::merge(dst, 20, src, 4); }, 40007, "src too small");
    PointData::merge(dst, 20, src, 3);  // within the usable samples
}

TEST(PointData, MergeOfOtherTypesIsRefused) {
    PointData dst, src;
    counting(dst, 4, -1);
    counting(src, 4, 0);
    // Signed and unsigned 16-bit samples have the same size, so their bytes could be copied, but
    // the types must match exactly. Position 0 tests this while filling, position 4 when the
    // destination is already full.
    src.getChannel(size_t(3)).setDataType(DATATYPE_SINT16);
    expectError([&] { PointData::merge(dst, 0, src, 4); }, 40007, "datatype are not the same");
    expectError([&] { PointData::merge(dst, 4, src, 4); }, 40007, "datatype are not the same");
}

}  // namespace

}  // namespace pointdatatest
