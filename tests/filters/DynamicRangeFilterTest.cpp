/*
 * Checks the linear mapping of samples from a source range to a destination range, possibly in
 * another data type. A table drives transformPixel for the arithmetic: clamping, rounding, NaN and
 * the precision of wide types. The remaining tests build filter stages over one-row images and
 * cover refused ranges, the pass-through case, per-band windows under band selections, push with
 * its encoding cost, and the repair that keeps mapped data apart from the no-data value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNIDynamicRangeFilter.h"
#include "QNIFilterStatus.h"
#include "QNIModificationFlags.h"

namespace Quenlo::test::dynamicrangefiltertest {
namespace {

using CS = QNIColorSpace;
using DT = QNIDataType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QNIPixel gray(DT type, double v) { return pixelOf(CS::GRAYSCALE, type, {v}); }

// [a, b] is the source range and [c, d] the destination range, each stored in a pixel of its own
// type, so the limits have to be representable there. One row checks several source values against
// the same pair of ranges.
struct MapCase {
    const char* name;
    DT srcType;
    double a, b;
    DT dstType;
    double c, d;
    std::vector<std::pair<double, double>> values;  // source, expected
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class DynamicRangeMapTest : public testing::TestWithParam<MapCase> {};

// A value x becomes c + (x - a) / (b - a) * (d - c), clamped to [c, d]: 1000 in [100, 4000] gives
// 900 / 3900 * 255 = 58.8, stored as 59. Integer results round halves upwards, so -0.5 becomes 0
// and 0.5 becomes 1. NaN gives c. Single precision would not do for the working: it cannot hold
// 16777217, which must land midway between 16777216 and 16777218 and give 127 of 254.
TEST_P(DynamicRangeMapTest, MapsOnePixel) {
    const MapCase& m = GetParam();
    for (const auto& [x, expected] : m.values) {
        QNIPixel out = gray(m.dstType, 0);
        ASSERT_EQ(QNIDynamicRangeFilter::transformPixel(gray(m.srcType, m.a), gray(m.srcType, m.b),
                                                        gray(m.srcType, x), gray(m.dstType, m.c),
                                                        gray(m.dstType, m.d), out),
                  QN_STS_SUCCESS);
        const double got = out.getSample(0).getValueAsDouble();
        // A quotient such as 128 / 255 has no exact float form and gets a small tolerance. Integer
        // and double results have to match exactly.
        if (m.dstType == DT::FLOAT32) {
            EXPECT_FLOAT_EQ(float(got), float(expected)) << "source " << x;
        } else {
            EXPECT_EQ(got, expected) << "source " << x;
        }
    }
}

// clang-format off
const MapCase kMapCases[] = {
    {"uint16_window_to_uint8", DT::UINT16, 100, 4000, DT::UINT8, 0, 255, {{0, 0}, {100, 0}, {1000, 59}, {4000, 255}, {65535, 255}}},
    {"uint8_to_float_unrounded", DT::UINT8, 0, 255, DT::FLOAT32, 0, 1, {{128, 128.0 / 255}, {0, 0}, {255, 1}}},
    {"uint16_window_to_float_clamped", DT::UINT16, 100, 4000, DT::FLOAT32, 0, 1, {{50, 0}, {5000, 1}, {2050, 0.5}}},
    {"rounding_half_up_below_zero", DT::FLOAT64, -1000, 1000, DT::SINT16, -1000, 1000, {{-0.5, 0}, {-0.6, -1}, {0.5, 1}, {-2000, -1000}}},
    {"float_nan_gives_destination_minimum", DT::FLOAT32, 0, 1, DT::UINT8, 10, 200, {{kNaN, 10}, {kInf, 200}, {-kInf, 10}, {0.5, 105}}},
    {"double_far_out_of_range_clamped", DT::FLOAT64, 0, 1, DT::UINT16, 0, 65535, {{1e300, 65535}, {-1e300, 0}, {kNaN, 0}}},
    {"range_collapsing_in_single_precision", DT::FLOAT64, 1.0, 1.0 + 1e-9, DT::UINT8, 0, 255, {{1.0, 0}, {1.0 + 0.25e-9, 64}, {1.0 + 1e-9, 255}}},
    {"sint8_to_uint16", DT::SINT8, -128, 127, DT::UINT16, 0, 65535, {{-128, 0}, {127, 65535}}},
    {"double_to_double_not_rounded", DT::FLOAT64, 0, 10, DT::FLOAT64, 0, 1, {{2.5, 0.25}}},
    {"sint32_full_range_to_uint8", DT::SINT32, -2147483648.0, 2147483647, DT::UINT8, 0, 255, {{-2147483648.0, 0}, {0, 128}, {2147483647, 255}}},
    {"sint32_beyond_single_precision", DT::SINT32, 16777216, 16777218, DT::UINT8, 0, 254, {{16777217, 127}, {16777218, 254}}},
    {"sint32_to_float_exact", DT::SINT32, -16777216, 16777216, DT::FLOAT32, -16777216, 16777216, {{16777215, 16777215}, {-16777215, -16777215}}},
    {"uint32_above_sint32_to_uint16", DT::UINT32, 0, 4294967295.0, DT::UINT16, 0, 65535, {{2147483648.0, 32768}, {4294967295.0, 65535}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, DynamicRangeMapTest, testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// create returns an object that already carries a reference. The handle takes its own first and
// the release then drops the initial one; in the opposite order the filter would be gone before
// the handle held it.
RC<QNIDynamicRangeFilter> newFilter() {
    RC<QNIDynamicRangeFilter> filter;
    filter = QNIDynamicRangeFilter::create();
    filter->release();
    return filter;
}

TEST(DynamicRangeFilter, RefusesBadRangesAndTypes) {
    RC<BufferImageReader> u16 = rowImage(CS::GRAYSCALE, DT::UINT16, {{1}});
    RC<BufferImageReader> s32 = rowImage(CS::GRAYSCALE, DT::SINT32, {{1}});
    struct Case {
        const char* name;
        QNIImageStage* stage;
        QNIPixel dstMin, dstMax;
        QNStatus status;
    };
    // NaN compares false with everything, so a plain test for maximum not above minimum would let
    // it through; the case makes sure it is refused. The 32-bit integer types are refused as
    // destinations, even from a source of the same type, although the table above maps from them.
    const Case cases[] = {
        {"empty_destination", u16, gray(DT::UINT8, 9), gray(DT::UINT8, 9),
         QN_STS_FILTER_INVALID_DYNAMIC_RANGE},
        {"reversed_destination", u16, gray(DT::UINT8, 9), gray(DT::UINT8, 3),
         QN_STS_FILTER_INVALID_DYNAMIC_RANGE},
        {"nan_destination", u16, gray(DT::FLOAT32, kNaN), gray(DT::FLOAT32, 1),
         QN_STS_FILTER_INVALID_DYNAMIC_RANGE},
        {"sint32_destination", s32, gray(DT::SINT32, 0), gray(DT::SINT32, 255),
         QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM},
        {"uint32_destination", u16, gray(DT::UINT32, 0), gray(DT::UINT32, 255),
         QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM},
        {"too_few_range_bands", u16, QNIPixel(), QNIPixel(), QN_STS_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case keeps a refused initialize from affecting the next one. The
        // null source limits leave the source range to the filter.
        EXPECT_EQ(newFilter()->initialize(c.stage, nullptr, nullptr, c.dstMin, c.dstMax), c.status);
    }
}

// Equal types and ranges: nothing changes and reads go straight through.
TEST(DynamicRangeFilter, SameRangeIsTransparent) {
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, {{1, 2, 3}, {4, 5, 6}});
    RC<InstrumentedStage> seen;
    seen = InstrumentedStage::create(source);
    seen->release();
    RC<QNIDynamicRangeFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(seen, DT::UINT8), QN_STS_SUCCESS);
    const QNIScene scene(0, 0, 2, 1, 1);
    // No flag may be added when type and range stay the same, because the samples are unchanged.
    EXPECT_EQ(filter->getModifications(scene), seen->getModifications(scene));
    auto out = readWhole(*filter, bandsOf(*filter, {2, 0}));
    EXPECT_EQ(pixelAt(*out, 1, 0), (std::vector<double>{6, 4}));
    // The selection of two bands reaches the source as it is, instead of being widened to the
    // three bands of the image.
    EXPECT_EQ(seen->reads.at(0).numBands, 2);
}

// Per-band windows of a band selection, the mapped range and special pixels, and the flags.
TEST(DynamicRangeFilter, ReadMapsEachBandWithItsRange) {
    RC<BufferImageReader> source =
        rowImage(CS::RGB, DT::UINT16, {{100, 1000, 3000}, {4000, 0, 65535}});
    const QNIPixel background = pixelOf(CS::RGB, DT::UINT16, {4000, 1000, 3000});
    ASSERT_EQ(source->overrideBackgroundPixel(&background), QN_STS_SUCCESS);
    // The windows differ per band: [100, 4000], [0, 2000] and [1000, 3000]. This exposes a limit
    // taken from the wrong band.
    const QNIPixel srcMin = pixelOf(CS::RGB, DT::UINT16, {100, 0, 1000});
    const QNIPixel srcMax = pixelOf(CS::RGB, DT::UINT16, {4000, 2000, 3000});
    RC<QNIDynamicRangeFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(source, &srcMin, &srcMax, DT::UINT8), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getDataType(), DT::UINT8);
    // Special pixels are mapped with the same windows: 1000 in [0, 2000] is 127.5, stored as 128,
    // and the other two values are the upper ends of theirs.
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{255, 128, 255}));
    EXPECT_EQ(valuesOf(filter->getMaxDynamicRange()), (std::vector<double>{255, 255, 255}));
    const QNIScene scene(0, 0, 2, 1, 1);
    EXPECT_EQ(filter->getModifications(scene) & (QNI_MOD_CHANGED_DATATYPE | QNI_MOD_ALTERED_COLOR),
              QNI_MOD_CHANGED_DATATYPE | QNI_MOD_ALTERED_COLOR);
    // Limits must be looked up by source band and not by position in the selection. With band 0's
    // window, the 3000 in band 2 would give 190 instead of 255.
    auto out = readWhole(*filter, bandsOf(*filter, {2, 0}));
    EXPECT_EQ(pixelAt(*out, 0, 0), (std::vector<double>{255, 0}));
    EXPECT_EQ(pixelAt(*out, 1, 0), (std::vector<double>{255, 255}));
    // The same rule for a single band: 1000 gives 128 with band 1's own window, but would give 59
    // with that of band 0.
    out = readWhole(*filter, bandsOf(*filter, {1}));
    EXPECT_EQ(pixelAt(*out, 0, 0), std::vector<double>{128});
}

// An empty source range in one band stands for its type's full range, in that band only.
TEST(DynamicRangeFilter, EmptySourceRangeUsesTheFullType) {
    RC<BufferImageReader> source =
        rowImage(CS::RGB, DT::UINT16, {{0, 0, 0}, {65535, 65535, 65535}, {32768, 32768, 32768}});
    // Band 1 has the empty range [5, 5] and falls back to [0, 65535], where 32768 gives 127.5 and
    // is stored as 128. Its neighbours keep [0, 255] and clamp the same value to 255.
    const QNIPixel srcMin = pixelOf(CS::RGB, DT::UINT16, {0, 5, 0});
    const QNIPixel srcMax = pixelOf(CS::RGB, DT::UINT16, {255, 5, 255});
    RC<QNIDynamicRangeFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(source, &srcMin, &srcMax, DT::UINT8), QN_STS_SUCCESS);
    auto out = readWhole(*filter, filter->getPixelProps());
    EXPECT_EQ(pixelAt(*out, 0, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(pixelAt(*out, 1, 0), (std::vector<double>{255, 255, 255}));
    EXPECT_EQ(pixelAt(*out, 2, 0), (std::vector<double>{255, 128, 255}));
}

TEST(DynamicRangeFilter, PushAndEncodingCost) {
    RC<BufferImageReader> source = rowImage(CS::GRAYSCALE, DT::UINT16, {{100}});
    // A fixed cost of 1000 below the filter makes its own effect on the cost visible.
    RC<CostStage> costed = costStage(source, 1000);
    struct Case {
        const char* name;
        DT wanted;
        bool apply;
        bool inserted;
        int64_t cost;
    };
    // Halving the sample size from 16 to 8 bits halves the cost, but a wider type does not raise
    // it. With the type unchanged nothing is inserted, even when the range is to be applied, since
    // the source already has its natural range.
    const Case cases[] = {
        {"same_type_no_range", DT::UINT16, false, false, 1000},
        {"same_type_natural_range", DT::UINT16, true, false, 1000},
        {"narrower_type_halves_cost", DT::UINT8, false, true, 500},
        {"wider_type_keeps_cost", DT::FLOAT64, false, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNStatus status = 1;
        RC<QNIImageStage> result = pushed(costed, status, [&](QNIImageStage*& s) {
            return QNIDynamicRangeFilter::push(s, gray(c.wanted, 0), c.apply);
        });
        EXPECT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(result.get() != costed.get(), c.inserted);
        EXPECT_EQ(result->getDataType(), c.wanted);
        EXPECT_EQ(result->getEncodingCost(QNIScene(0, 0, 1, 1, 1)), c.cost);
    }
}

// A no-data value at the end of the destination range collides with mapped data; with an
// exact fill method, data pixels that map onto it take a value beside it.
TEST(DynamicRangeFilter, RepairKeepsDataFromReadingAsNoData) {
    // The first and last pixels are real no-data. 50 is data below the window [100, 4000], so it
    // clamps to 0 and would be taken for no-data; the repair moves it to 1. 2050 is the middle of
    // the window, 127.5, and is stored as 128 either way.
    RC<BufferImageReader> source = rowImage(CS::GRAYSCALE, DT::UINT16, {{0}, {50}, {2050}, {0}});
    const QNIPixel noData = gray(DT::UINT16, 0);
    ASSERT_EQ(source->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    const QNIPixel srcMin = gray(DT::UINT16, 100), srcMax = gray(DT::UINT16, 4000);
    struct Case {
        const char* name;
        bool repair;
        std::vector<double> out;
    };
    const Case cases[] = {
        {"no_repair_by_default", false, {0, 0, 128, 0}},
        {"exact_repair", true, {0, 1, 128, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill method is a setting of the filter, so each case starts from a new one to see
        // the default again.
        RC<QNIDynamicRangeFilter> filter = newFilter();
        ASSERT_EQ(filter->initialize(source, &srcMin, &srcMax, DT::UINT8), QN_STS_SUCCESS);
        ASSERT_NE(filter->getNoDataPixel(), nullptr);
        EXPECT_EQ(valuesOf(*filter->getNoDataPixel()), std::vector<double>{0});
        if (c.repair) filter->setPixelFillMethod(QNIPixelFillMethod::EXACT, 0);
        auto out = readWhole(*filter, filter->getPixelProps());
        std::vector<double> got;
        for (uint32_t x = 0; x < 4; ++x) got.push_back(sampleAt(*out, x, 0, 0));
        EXPECT_EQ(got, c.out);
    }
}

}  // namespace
}  // namespace Quenlo::test::dynamicrangefiltertest
