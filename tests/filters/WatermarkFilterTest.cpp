/*
 * Lays small constant-colour marks over constant-colour bases and checks where the mark lands,
 * which arguments are refused, how the mark's samples are converted to the base's pixel, and how
 * alpha and transparency combine. Images come from in-memory readers, pass through a filter that
 * is created and initialised in one helper, and are read back whole for comparison. Because the
 * inputs are flat or a single row, the expected results are short enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIModificationFlags.h"
#include "QNIWatermarkFilter.h"

namespace Quenlo::test::watermarkfiltertest {
namespace {

using CS = QNIColorSpace;
using DT = QNIDataType;
using Pos = QNIPosition;

// `bits` above 0: samples of that many bits (a 4-bit gray in bytes).
RC<BufferImageReader> flat(CS space, uint16_t bands, DT type, uint32_t w, uint32_t h,
                           std::vector<double> values, uint32_t bits = 0) {
    QNIPixel pixel(space, bands, type);
    // With bits at 0 the condition fails at once and the samples keep the precision of their data
    // type.
    for (uint16_t b = 0; bits && b < bands; ++b) pixel.getSample(b).setPrecision(bits);
    RC<BufferImageReader> reader;
    // The values are captured by copy because the parameter is gone once this function returns,
    // while the reader goes on being used. The list needs an entry for each band, since the index
    // is not checked.
    reader = BufferImageReader::create(
        pixel, w, h, [values](uint32_t, uint32_t, uint16_t b) { return values[b]; });
    // The RC holds a reference of its own after the assignment, so the one that came with create
    // is given back here.
    reader->release();
    return reader;
}

RC<QNIWatermarkFilter> overlay(QNIImageStage* base, QNIImageStage* mark, float transparency,
                               Pos position, uint32_t inset, QNStatus expected = 0) {
    RC<QNIWatermarkFilter> filter;
    filter = QNIWatermarkFilter::create();
    filter->release();
    // EXPECT rather than ASSERT: the filter is returned whatever the status, and a caller that
    // expects a refusal simply drops it.
    EXPECT_EQ(filter->initialize(base, mark, transparency, position, inset), expected);
    return filter;
}

// The rectangle of pixels whose band 0 differs from the base's value, or an empty one.
QNIGeomRect<int, true> markedArea(const QNISceneBuffer& out, double baseValue) {
    // Starts inside out, so the first differing pixel sets all four edges. If none differs, x0
    // stays above x1, which is how an empty result shows. The edges are inclusive: a mark 4 wide
    // from column 1 ends at column 4.
    QNIGeomRect<int, true> r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (uint32_t y = 0; y < out.getNumRows(); ++y) {
        for (uint32_t x = 0; x < out.getNumCols(); ++x) {
            if (sampleAt(out, x, y, 0) == baseValue) continue;
            r.x0 = std::min<int>(r.x0, x), r.y0 = std::min<int>(r.y0, y);
            r.x1 = std::max<int>(r.x1, x), r.y1 = std::max<int>(r.y1, y);
        }
    }
    return r;
}

struct PlaceCase {
    const char* name;
    Pos position;
    uint32_t markW, markH, inset;
    QNIGeomRect<int, true> area;  // of the 20 x 16 base
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlaceCase; failures then print the row's name instead of raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class WatermarkPlacementTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(WatermarkPlacementTest, LandsWhereItsPositionSays) {
    const PlaceCase& c = GetParam();
    RC<BufferImageReader> base = flat(CS::GRAYSCALE, 1, DT::UINT8, 20, 16, {10});
    RC<BufferImageReader> mark = flat(CS::GRAYSCALE, 1, DT::UINT8, c.markW, c.markH, {200});
    // At 1.0 the mark replaces the base, so its 200 stands out from the base's 10 in each covered
    // pixel.
    RC<QNIWatermarkFilter> filter = overlay(base, mark, 1.0f, c.position, c.inset);
    EXPECT_NE(filter->getModifications(QNIScene(0, 0, 20, 16, 1)) & QNI_MOD_WATERMARKED, 0u);
    auto out = readWhole(*filter, filter->getPixelProps(), 5);
    EXPECT_EQ(markedArea(*out, 10), c.area);
}

// The inset counts from the edge a position touches and has no effect along a centred axis. Upper
// right starts at column 20 - 4 - 1 = 15; centre starts at column (20 - 4) / 2 = 8 and row (16 -
// 3) / 2 = 6, rounded down. The 25-wide mark at lower right would start at column 20 - 25 - 1 =
// -6, so columns 0 to 18 remain of it.
const PlaceCase kPlaceCases[] = {
    {"upper_left", Pos::UpperLeft, 4, 3, 1, {1, 1, 4, 3}},
    {"upper_centre", Pos::UpperCenter, 4, 3, 1, {8, 1, 11, 3}},
    {"upper_right", Pos::UpperRight, 4, 3, 1, {15, 1, 18, 3}},
    {"lower_left", Pos::LowerLeft, 4, 3, 1, {1, 12, 4, 14}},
    {"lower_centre", Pos::LowerCenter, 4, 3, 1, {8, 12, 11, 14}},
    {"lower_right", Pos::LowerRight, 4, 3, 1, {15, 12, 18, 14}},
    {"centre_left", Pos::CenterLeft, 4, 3, 1, {1, 6, 4, 8}},
    {"centre", Pos::Center, 4, 3, 1, {8, 6, 11, 8}},
    {"centre_right", Pos::CenterRight, 4, 3, 0, {16, 6, 19, 8}},
    {"larger_mark_clipped_at_centre", Pos::Center, 21, 17, 0, {0, 0, 19, 15}},
    {"larger_mark_clipped_at_right", Pos::LowerRight, 25, 4, 1, {0, 11, 18, 14}},
};

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WatermarkPlacementTest, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WatermarkFilter, RefusesBadArguments) {
    RC<BufferImageReader> base = flat(CS::RGB, 3, DT::UINT8, 8, 8, {1, 2, 3});
    RC<BufferImageReader> mark = flat(CS::RGB, 3, DT::UINT8, 2, 2, {9, 9, 9});
    RC<BufferImageReader> cmy = flat(CS::CMY, 3, DT::UINT8, 2, 2, {9, 9, 9});
    struct Case {
        const char* name;
        // A borrowed pointer; the RC variables above keep the marks alive while the rows are used.
        QNIImageStage* mark;
        float transparency;
        Pos position;
        uint32_t inset;
        QNStatus status;
    };
    // Each row spoils one argument. NaN has its own row because it compares false with both
    // limits, so a check for values outside the range would let it through. The inset of
    // 4000000000 fits the unsigned parameter but is above 2147483647, the largest signed 32-bit
    // offset.
    const Case cases[] = {
        {"position_0", mark, 1, Pos(0), 0, QN_STS_FILTER_INVALID_ARGUMENT},
        {"position_10", mark, 1, Pos(10), 0, QN_STS_FILTER_INVALID_ARGUMENT},
        {"transparency_0", mark, 0, Pos::Center, 0, QN_STS_FILTER_INVALID_ARGUMENT},
        {"transparency_1_5", mark, 1.5f, Pos::Center, 0, QN_STS_FILTER_INVALID_ARGUMENT},
        {"transparency_nan", mark, std::numeric_limits<float>::quiet_NaN(), Pos::Center, 0,
         QN_STS_FILTER_INVALID_ARGUMENT},
        {"offset_past_32_bits", mark, 1, Pos::UpperLeft, 4000000000u,
         QN_STS_FILTER_INVALID_ARGUMENT},
        {"colour_space_not_convertible", cmy, 1, Pos::Center, 0,
         QN_STS_IMPEDANCE_MISMATCH_COLORSPACE},
    };
    for (const Case& c : cases) {
        // The status is compared inside overlay, at the same line for every row, so only this
        // trace tells which row failed.
        SCOPED_TRACE(c.name);
        overlay(base, c.mark, c.transparency, c.position, c.inset, c.status);
    }
}

// The mark is adapted to the base: colour space, bands, alpha and data type.
TEST(WatermarkFilter, MarkTakesTheBasesPixel) {
    struct Case {
        const char* name;
        CS baseSpace;
        uint16_t baseBands;
        DT baseType;
        std::vector<double> baseValue;
        CS markSpace;
        uint16_t markBands;
        DT markType;
        std::vector<double> markValue;
        std::vector<double> expected;  // a pixel under the mark
        uint32_t markBits = 0;         // of the mark's samples, 0 for its type's
    };
    // Stretching maps the mark's full range onto the base's: 8 to 16 bits multiplies by 65535 /
    // 255 = 257, so 100 becomes 25700, and 4 to 8 bits multiplies by 255 / 15 = 17, so 10 becomes
    // 170.
    const Case cases[] = {
        {"gray_mark_on_rgb",
         CS::RGB,
         3,
         DT::UINT8,
         {1, 2, 3},
         CS::GRAYSCALE,
         1,
         DT::UINT8,
         {100},
         {100, 100, 100}},
        {"one_band_on_multispectral",
         CS::MULTISPECTRAL,
         5,
         DT::UINT8,
         {1, 2, 3, 4, 5},
         CS::GRAYSCALE,
         1,
         DT::UINT8,
         {70},
         {70, 70, 70, 70, 70}},
        {"opaque_alpha_added",
         CS::RGBA,
         4,
         DT::UINT8,
         {1, 2, 3, 255},
         CS::RGB,
         3,
         DT::UINT8,
         {50, 60, 70},
         {50, 60, 70, 255}},
        {"8_bit_on_16_bit_stretched",
         CS::RGB,
         3,
         DT::UINT16,
         {1, 2, 3},
         CS::RGB,
         3,
         DT::UINT8,
         {255, 100, 0},
         {65535, 25700, 0}},
        // 4 bits span black to white, as a 4-bit gray PNG shows.
        {"4_bit_mark_stretched",
         CS::GRAYSCALE,
         1,
         DT::UINT8,
         {1},
         CS::GRAYSCALE,
         1,
         DT::UINT8,
         {10},
         {170},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> base = flat(c.baseSpace, c.baseBands, c.baseType, 6, 5, c.baseValue);
        RC<BufferImageReader> mark =
            flat(c.markSpace, c.markBands, c.markType, 2, 2, c.markValue, c.markBits);
        RC<QNIWatermarkFilter> filter = overlay(base, mark, 1.0f, Pos::UpperLeft, 1);
        EXPECT_EQ(filter->getPixelProps(), base->getPixelProps());
        auto out = readWhole(*filter, filter->getPixelProps());
        // With an inset of 1 the 2 x 2 mark covers columns and rows 1 and 2, so this is its first
        // pixel, while the two checked next lie just outside its opposite corners.
        EXPECT_EQ(pixelAt(*out, 1, 1), c.expected);
        EXPECT_EQ(pixelAt(*out, 0, 0), c.baseValue);
        EXPECT_EQ(pixelAt(*out, 3, 3), c.baseValue);
    }
}

// A mark with alpha is laid over by its alpha scaled by the transparency.
TEST(WatermarkFilter, AlphaMarkIsComposited) {
    // On black the result is just the mark's colour times its effective alpha. The base is one
    // column wider than the mark, so column 3 must stay untouched.
    RC<BufferImageReader> base = flat(CS::RGB, 3, DT::UINT8, 4, 1, {0, 0, 0});
    RC<BufferImageReader> mark = rowImage(
        CS::RGBA, DT::UINT8, {{200, 100, 50, 255}, {200, 100, 50, 0}, {200, 100, 50, 128}});
    struct Case {
        const char* name;
        // Acts as a strength: 1.0 leaves the mark's own alpha as it is, 0.5 halves it.
        float transparency;
        std::vector<std::vector<double>> pixels;  // columns 0 to 3
    };
    // Alpha 128 is 128 / 255 = 0.502, so 200 gives 100. At half strength the factor is 0.251, and
    // the third band's 50 gives 12.55, listed as 13.
    const Case cases[] = {
        {"opaque_mark", 1.0f, {{200, 100, 50}, {0, 0, 0}, {100, 50, 25}, {0, 0, 0}}},
        {"half_transparent_mark", 0.5f, {{100, 50, 25}, {0, 0, 0}, {50, 25, 13}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIWatermarkFilter> filter = overlay(base, mark, c.transparency, Pos::UpperLeft, 0);
        auto out = readWhole(*filter, filter->getPixelProps());
        for (uint32_t x = 0; x < 4; ++x) {
            const std::vector<double> got = pixelAt(*out, x, 0);
            for (uint16_t b = 0; b < 3; ++b) {
                // The tolerance of 1 accepts either rounding or truncation of such fractions.
                EXPECT_NEAR(got[b], c.pixels[x][b], 1) << "column " << x << " band " << b;
            }
        }
    }
}

}  // namespace
}  // namespace Quenlo::test::watermarkfiltertest
