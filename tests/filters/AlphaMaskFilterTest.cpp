/*
 * Runs one-row images through the alpha mask filter and checks that pixels with alpha below the
 * middle of their type's range are replaced while the rest keep their colours. The source is
 * wrapped in a stage that records its reads, the filter goes on top, and the colour bands are read
 * back without alpha. A replaced pixel takes the explicit replacement if there is one, else the
 * source's no-data pixel, else zero. Further tests cover when push inserts a filter, how
 * modification flags change, and reading over a stage without alpha.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNIAddAlphaFilter.h"
#include "QNIAlphaMaskFilter.h"
#include "QNIModificationFlags.h"

namespace Quenlo::test::alphamaskfiltertest {
namespace {

using Pixels = std::vector<std::vector<double>>;
// NaN makes every ordered comparison false, so the float32 row that uses it expects the pixel to
// be kept: a test for alpha < 0.5 keeps it, while !(alpha >= 0.5) would replace it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* name;
    QNIDataType type;
    Pixels in;  // R, G, B, alpha
    // Without noData the source gets no such pixel and masked samples come out as 0. A replacement
    // wins over noData when both are set.
    std::optional<std::vector<double>> noData, replacement;
    std::vector<uint16_t> bands;  // requested output bands
    // One entry per input pixel, with its samples in the order of bands: for bands {2, 0} the
    // pixel 10, 20, 30 becomes {30, 10}.
    Pixels out;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name on failure instead of
// a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Unsigned types split at half their maximum, rounded down: 126 is replaced and 127 kept for 8
// bits, 32766 and 32767 for 16. Signed types split at 0. The alpha 4294967295 would be -1 in a
// signed comparison and the pixel lost. The float32 row expects 0.1f, not 0.1, because the samples
// are stored in single precision.
const Case kCases[] = {
    {"uint8_no_data",
     QNIDataType::UINT8,
     {{10, 20, 30, 126}, {10, 20, 30, 127}, {10, 20, 30, 255}, {1, 2, 3, 0}},
     {{5, 6, 7}},
     std::nullopt,
     {0, 1, 2},
     {{5, 6, 7}, {10, 20, 30}, {10, 20, 30}, {5, 6, 7}}},
    {"uint8_without_no_data",
     QNIDataType::UINT8,
     {{10, 20, 30, 126}, {10, 20, 30, 200}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {10, 20, 30}}},
    {"uint8_replacement",
     QNIDataType::UINT8,
     {{10, 20, 30, 0}, {40, 50, 60, 255}},
     {{5, 6, 7}},
     {{11, 21, 31}},
     {0, 1, 2},
     {{11, 21, 31}, {40, 50, 60}}},
    {"sint8",
     QNIDataType::SINT8,
     {{1, 2, 3, -128}, {1, 2, 3, -1}, {1, 2, 3, 0}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {0, 0, 0}, {1, 2, 3}}},
    {"uint16",
     QNIDataType::UINT16,
     {{1000, 2, 3, 32766}, {1000, 2, 3, 32767}},
     {{9, 9, 9}},
     std::nullopt,
     {0, 1, 2},
     {{9, 9, 9}, {1000, 2, 3}}},
    {"sint16",
     QNIDataType::SINT16,
     {{-5, 2, 3, -1}, {-5, 2, 3, 0}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {-5, 2, 3}}},
    {"uint32_compared_unsigned",
     QNIDataType::UINT32,
     {{7, 8, 9, 2147483646}, {7, 8, 9, 2147483647}, {7, 8, 9, 4294967295}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {7, 8, 9}, {7, 8, 9}}},
    {"sint32",
     QNIDataType::SINT32,
     {{7, 8, 9, -2147483648.0}, {7, 8, 9, 0}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {7, 8, 9}}},
    {"float32_nan_alpha_kept",
     QNIDataType::FLOAT32,
     {{0.1, 0.2, 0.3, 0.49}, {0.1, 0.2, 0.3, 0.5}, {0.1, 0.2, 0.3, kNaN}},
     {{1, 1, 1}},
     std::nullopt,
     {0, 1, 2},
     {{1, 1, 1}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}}},
    {"float64",
     QNIDataType::FLOAT64,
     {{0.25, 0.5, 0.75, 0.25}, {0.25, 0.5, 0.75, 1}},
     std::nullopt,
     std::nullopt,
     {0, 1, 2},
     {{0, 0, 0}, {0.25, 0.5, 0.75}}},
    {"bands_reordered_take_their_own_no_data",
     QNIDataType::UINT8,
     {{10, 20, 30, 0}, {10, 20, 30, 255}},
     {{5, 6, 7}},
     std::nullopt,
     {2, 0},
     {{7, 5}, {30, 10}}},
    {"one_band_alone",
     QNIDataType::UINT8,
     {{10, 20, 30, 0}, {10, 20, 30, 255}},
     {{5, 6, 7}},
     std::nullopt,
     {1},
     {{6}, {20}}},
};

class AlphaMaskFilterTest : public testing::TestWithParam<Case> {};

TEST_P(AlphaMaskFilterTest, ReplacesTransparentPixels) {
    const Case& c = GetParam();
    RC<BufferImageReader> source = rowImage(QNIColorSpace::RGBA, c.type, c.in);
    if (c.noData) {
        // The override has to match the source's four-band layout, so the three colour values get
        // an alpha sample of 0 as filler.
        const QNIPixel noData = pixelOf(QNIColorSpace::RGBA, c.type,
                                        {(*c.noData)[0], (*c.noData)[1], (*c.noData)[2], 0});
        ASSERT_EQ(source->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    }
    std::optional<QNIPixel> replacement;
    if (c.replacement) replacement = pixelOf(QNIColorSpace::RGB, c.type, *c.replacement);

    RC<InstrumentedStage> counted;
    counted = InstrumentedStage::create(source);
    counted->release();
    QNIImageStage* stage = counted;
    // push may exchange the pointer for a new stage, so the raw pointer carries a reference of its
    // own into the call. Whatever stage comes back is then held by filter before that reference is
    // given up.
    stage->retain();
    ASSERT_EQ(QNIAlphaMaskFilter::push(stage, QNIPixel(QNIColorSpace::RGB, 3, c.type),
                                       replacement ? &*replacement : nullptr),
              QN_STS_SUCCESS);
    RC<QNIImageStage> filter;
    filter = stage;
    stage->release();
    ASSERT_NE(filter.get(), counted.get());

    EXPECT_EQ(filter->getColorSpace(), QNIColorSpace::RGB);
    EXPECT_EQ(filter->getNumBands(), 3);
    EXPECT_EQ(filter->getDataType(), c.type);
    EXPECT_EQ(filter->getMaxDynamicRange().getNumBands(), 3);
    // The replacement is reported as both no-data and background pixel, even where the source has
    // a different no-data pixel: uint8_replacement expects 11, 21, 31 and not 5, 6, 7.
    if (replacement) {
        ASSERT_NE(filter->getNoDataPixel(), nullptr);
        ASSERT_NE(filter->getBackgroundPixel(), nullptr);
        EXPECT_EQ(valuesOf(*filter->getNoDataPixel()), *c.replacement);
        EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), *c.replacement);
    } else {
        EXPECT_EQ(filter->getNoDataPixel() != nullptr, c.noData.has_value());
    }

    auto out = readWhole(*filter, bandsOf(*filter, c.bands));
    // The image is a single row, so x is also the index of the pixel in the case.
    for (uint32_t x = 0; x < c.out.size(); ++x) {
        const std::vector<double> got = pixelAt(*out, x, 0);
        for (size_t b = 0; b < got.size(); ++b) {
            EXPECT_DOUBLE_EQ(got[b], c.out[x][b]) << "pixel " << x << " band " << b;
        }
    }
    // The previous stage is asked for the requested bands and the alpha band.
    ASSERT_EQ(counted->reads.size(), 1u);
    // For example, band 1 alone costs two bands upstream and all three colours cost four.
    EXPECT_EQ(counted->reads[0].numBands, c.bands.size() + 1);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Cases, AlphaMaskFilterTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PushCase {
    const char* name;
    QNIColorSpace stage, wanted;
    bool inserted;
};

// push reports success whether or not it inserts, so the pointer is what tells the two outcomes
// apart.
TEST(AlphaMaskFilterPush, InsertsOnlyToDropAlpha) {
    const PushCase cases[] = {
        {"alpha_to_none", QNIColorSpace::RGBA, QNIColorSpace::RGB, true},
        {"wanted_has_alpha", QNIColorSpace::RGBA, QNIColorSpace::RGBA, false},
        {"stage_without_alpha", QNIColorSpace::RGB, QNIColorSpace::RGB, false},
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t n = c.stage == QNIColorSpace::RGBA ? 4 : 3;
        RC<BufferImageReader> source =
            rowImage(c.stage, QNIDataType::UINT8, {std::vector<double>(n, 1)});
        QNIImageStage* stage = source;
        stage->retain();
        EXPECT_EQ(QNIAlphaMaskFilter::push(stage, QNIPixel(c.wanted, 3, QNIDataType::UINT8)),
                  QN_STS_SUCCESS);
        EXPECT_EQ(stage != source.get(), c.inserted);
        // Balances the retain above in both outcomes, since the pointer holds one reference to
        // either the source or the new filter.
        stage->release();
    }
}

TEST(AlphaMaskFilterFlags, OpaqueAlphaGivesWayToMasked) {
    RC<BufferImageReader> source = rowImage(QNIColorSpace::RGB, QNIDataType::UINT8, {{1, 2, 3}});
    QNIImageStage* stage = source;
    stage->retain();
    // An alpha band added as opaque makes the stage below report QNI_MOD_OPAQUE_ALPHA, which the
    // assertion further down confirms before the mask filter is tried.
    ASSERT_EQ(QNIAddAlphaFilter::push(stage, QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT8),
                                      QNIAddAlphaFilter::OPAQUE),
              QN_STS_SUCCESS);
    RC<QNIImageStage> withAlpha;
    withAlpha = stage;
    stage->release();
    const QNIScene scene(0, 0, 1, 1, 1);
    const uint32_t upstream = withAlpha->getModifications(scene);
    ASSERT_NE(upstream & QNI_MOD_OPAQUE_ALPHA, 0u);

    RC<QNIAlphaMaskFilter> filter;
    filter = QNIAlphaMaskFilter::create();
    filter->release();
    ASSERT_EQ(filter->initialize(withAlpha), QN_STS_SUCCESS);
    // The opaque flag must go and the masked and interpreted-alpha flags come in, while the other
    // upstream flags pass unchanged.
    EXPECT_EQ(filter->getModifications(scene),
              (upstream & ~QNI_MOD_OPAQUE_ALPHA) | QNI_MOD_MASKED | QNI_MOD_INTERPRETED_ALPHA);
}

// Over a stage without alpha the caller's pixel and buffer go straight through.
TEST(AlphaMaskFilterPassThrough, StageWithoutAlphaReadsTheCallersBands) {
    RC<BufferImageReader> source =
        rowImage(QNIColorSpace::RGB, QNIDataType::UINT8, {{1, 2, 3}, {4, 5, 6}});
    RC<InstrumentedStage> counted;
    counted = InstrumentedStage::create(source);
    counted->release();
    RC<QNIAlphaMaskFilter> filter;
    filter = QNIAlphaMaskFilter::create();
    filter->release();
    ASSERT_EQ(filter->initialize(counted), QN_STS_SUCCESS);
    // With no alpha to mask by, the filter adds no flags of its own.
    EXPECT_EQ(filter->getModifications(QNIScene(0, 0, 2, 1, 1)),
              counted->getModifications(QNIScene(0, 0, 2, 1, 1)));
    auto out = readWhole(*filter, bandsOf(*filter, {2, 1, 0}));
    // The second pixel is 4, 5, 6, so the reversed request yields 6, 5, 4, and the single upstream
    // read covers three bands with none added for alpha.
    EXPECT_EQ(pixelAt(*out, 1, 0), (std::vector<double>{6, 5, 4}));
    ASSERT_EQ(counted->reads.size(), 1u);
    EXPECT_EQ(counted->reads[0].numBands, 3);
}

}  // namespace
}  // namespace Quenlo::test::alphamaskfiltertest
