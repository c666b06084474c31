/*
 * Checks colour space conversion at three levels: one pixel through transformPixel, a filter stage
 * set up with initialize, and push, which adds such a stage to a pipeline only when a conversion
 * is to be done. A table of pixels fixes the arithmetic for both CMYK-to-RGB rules. The later
 * tests can then use tiny images and look at what surrounds the arithmetic: refusals, the source
 * bands a read asks for, and what the stage reports about the converted image. Where the reads
 * themselves matter, an instrumented stage sits between source and filter and records them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNIColorTransformer.h"
#include "QNIFilterStatus.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamInf.h"

namespace Quenlo::test::colortransformertest {
namespace {

using CS = QNIColorSpace;
using DT = QNIDataType;

// The lengths of `in` and `out` set the band counts of the two pixels, so a band after the colour
// ones, such as alpha, is simply listed last. Both pixels share one type, and a row that leaves
// out `rule` gets Blend.
struct PixelCase {
    const char* name;
    DT type;
    CS from;
    std::vector<double> in;
    CS to;
    std::vector<double> out;
    QNIColorTransformer::CMYKToRGB rule = QNIColorTransformer::CMYKToRGB::Blend;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PixelCase; without it a case would be printed as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kInk = QNIColorTransformer::CMYKToRGB::InkProduct;

class ColorTransformPixelTest : public testing::TestWithParam<PixelCase> {};

// The size check must stop the test before the loop, which indexes the expected values by the
// bands received. EXPECT_FLOAT_EQ tolerates 4 units in the last place, which a float result such
// as 0.3 needs; neighbouring 8- and 16-bit integers lie much further apart than that, so they are
// still compared exactly.
TEST_P(ColorTransformPixelTest, Converts) {
    const PixelCase& c = GetParam();
    const QNIPixel in = pixelOf(c.from, c.type, c.in);
    QNIPixel out(c.to, uint16_t(c.out.size()), c.type);
    ASSERT_TRUE(QNIColorTransformer::isSupportedTransform(in, out));
    ASSERT_EQ(QNIColorTransformer::transformPixel(out, in, c.rule), QN_STS_SUCCESS);
    const std::vector<double> got = valuesOf(out);
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t b = 0; b < got.size(); ++b) EXPECT_FLOAT_EQ(float(got[b]), float(c.out[b])) << b;
}

// RGB to CMYK takes complements and moves their minimum into K: (255, 128, 0) gives (0, 127, 255)
// with minimum 0, while black gives three times 255 and ends as K alone. Red to gray is 0.3 * 255
// = 76.5, stored as 77; float keeps 0.3. Under Blend a single full ink leaves a quarter of the
// light, 63.75 stored as 64. InkProduct multiplies what each ink leaves: C 128 with K 128 gives
// 127 * 127 / 255 = 63.25, stored as 63, and full K gives 0.
const PixelCase kPixelCases[] = {
    {"rgb_red_to_gray", DT::UINT8, CS::RGB, {255, 0, 0}, CS::GRAYSCALE, {77}},
    {"rgb_white_to_gray", DT::UINT8, CS::RGB, {255, 255, 255}, CS::GRAYSCALE, {255}},
    {"rgb_black_to_gray", DT::UINT8, CS::RGB, {0, 0, 0}, CS::GRAYSCALE, {0}},
    {"rgb_orange_to_cmyk", DT::UINT8, CS::RGB, {255, 128, 0}, CS::CMYK, {0, 127, 255, 0}},
    {"rgb_black_to_cmyk", DT::UINT8, CS::RGB, {0, 0, 0}, CS::CMYK, {0, 0, 0, 255}},
    {"cmyk_white_to_rgb", DT::UINT8, CS::CMYK, {0, 0, 0, 0}, CS::RGB, {255, 255, 255}},
    {"cmyk_cyan_to_rgb", DT::UINT8, CS::CMYK, {255, 0, 0, 0}, CS::RGB, {64, 255, 255}},
    {"cmyk_black_to_rgb", DT::UINT8, CS::CMYK, {0, 0, 0, 255}, CS::RGB, {64, 64, 64}},
    {"cmyk_full_ink_to_rgb", DT::UINT8, CS::CMYK, {255, 255, 255, 255}, CS::RGB, {0, 0, 0}},
    {"cmyk_to_rgbk_k_is_min_of_cmy",
     DT::UINT8,
     CS::CMYK,
     {10, 20, 30, 40},
     CS::RGBK,
     {230, 225, 220, 10}},
    {"cmyk_to_gray", DT::UINT8, CS::CMYK, {0, 0, 0, 0}, CS::GRAYSCALE, {255}},
    {"cmyk_heavy_ink_to_gray_clamped",
     DT::UINT8,
     CS::CMYK,
     {255, 255, 255, 255},
     CS::GRAYSCALE,
     {0}},
    {"uint16_gray_to_cmyk", DT::UINT16, CS::GRAYSCALE, {1000}, CS::CMYK, {0, 0, 0, 64535}},
    {"uint16_gray_to_rgb", DT::UINT16, CS::GRAYSCALE, {1000}, CS::RGB, {1000, 1000, 1000}},
    {"uint16_cmyk_heavy_ink_to_gray_clamped",
     DT::UINT16,
     CS::CMYK,
     {65535, 65535, 65535, 60000},
     CS::GRAYSCALE,
     {0}},
    {"float_rgb_to_gray_unrounded", DT::FLOAT32, CS::RGB, {1, 0, 0}, CS::GRAYSCALE, {0.3}},
    {"float_cmyk_black_to_rgb", DT::FLOAT32, CS::CMYK, {0, 0, 0, 1}, CS::RGB, {0.25, 0.25, 0.25}},
    {"float_rgb_to_cmyk", DT::FLOAT32, CS::RGB, {1, 0.5, 0}, CS::CMYK, {0, 0.5, 1, 0}},
    {"alpha_passes_through", DT::UINT8, CS::RGBA, {255, 0, 0, 99}, CS::GRAYSCALEA, {77, 99}},
    {"ink_product_black", DT::UINT8, CS::CMYK, {0, 0, 0, 255}, CS::RGB, {0, 0, 0}, kInk},
    {"ink_product_white", DT::UINT8, CS::CMYK, {0, 0, 0, 0}, CS::RGB, {255, 255, 255}, kInk},
    {"ink_product_cyan", DT::UINT8, CS::CMYK, {255, 0, 0, 0}, CS::RGB, {0, 255, 255}, kInk},
    {"ink_product_rounds", DT::UINT8, CS::CMYK, {128, 0, 64, 128}, CS::RGB, {63, 127, 95}, kInk},
    {"ink_product_uint16_black", DT::UINT16, CS::CMYK, {0, 0, 0, 65535}, CS::RGB, {0, 0, 0}, kInk},
    {"ink_product_float", DT::FLOAT32, CS::CMYK, {0.5, 0, 0, 0.5}, CS::RGB, {0.25, 0.5, 0.5}, kInk},
    {"ink_product_alpha_passes_through",
     DT::UINT8,
     CS::CMYKA,
     {0, 0, 0, 255, 99},
     CS::RGBA,
     {0, 0, 0, 99},
     kInk},
    {"ink_product_leaves_gray_alone",
     DT::UINT8,
     CS::CMYK,
     {0, 0, 0, 255},
     CS::GRAYSCALE,
     {0},
     kInk},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ColorTransformPixelTest, testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorTransformer, RefusesWhatItCannotConvert) {
    struct Case {
        const char* name;
        QNIPixel from, to;
    };
    // Each pair fails for its own reason. In the last one RGBA has a band after its three colours
    // and plain gray has none, so converting would have to drop the alpha.
    const Case cases[] = {
        {"rgb_to_rgbk", QNIPixel(CS::RGB, 3, DT::UINT8), QNIPixel(CS::RGBK, 4, DT::UINT8)},
        {"sint16", QNIPixel(CS::RGB, 3, DT::SINT16), QNIPixel(CS::GRAYSCALE, 1, DT::SINT16)},
        {"types_differ", QNIPixel(CS::RGB, 3, DT::UINT8), QNIPixel(CS::GRAYSCALE, 1, DT::UINT16)},
        {"further_bands_differ", QNIPixel(CS::RGBA, 4, DT::UINT8),
         QNIPixel(CS::GRAYSCALE, 1, DT::UINT8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(QNIColorTransformer::isSupportedTransform(c.from, c.to));
        RC<BufferImageReader> source = rowImage(c.from.getColorSpace(), c.from.getDataType(),
                                                {std::vector<double>(c.from.getNumBands(), 1)});
        RC<QNIColorTransformer> filter = adopt(QNIColorTransformer::create());
        // The filter answers with the colour space status even when the data type is the obstacle,
        // and a refused initialize leaves it without a previous stage.
        EXPECT_EQ(filter->initialize(source, c.to), QN_STS_FILTER_UNSUPPORTED_COLORSPACE_TRANSFORM);
        EXPECT_EQ(filter->getPreviousStage(), nullptr);
    }
    // Called directly, transformPixel names the data type as the reason, unlike initialize above
    // for the same pair of pixels.
    QNIPixel out(CS::GRAYSCALE, 1, DT::SINT16);
    EXPECT_EQ(QNIColorTransformer::transformPixel(out, QNIPixel(CS::RGB, 3, DT::SINT16)),
              QN_STS_FILTER_UNSUPPORTED_DATATYPE);
}

// The rule a filter is pushed with holds for its strips and its no-data pixel.
TEST(ColorTransformer, InkProductThroughTheFilter) {
    // Pure K is the pixel that tells the rules apart: Blend would give 64 in each band, InkProduct
    // gives 0.
    RC<BufferImageReader> source =
        rowImage(CS::CMYK, DT::UINT8, {{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}});
    QNIPixel noData(CS::CMYK, 4, DT::UINT8);
    noData.setSampleValuesFromDouble(255);
    ASSERT_EQ(source->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    QNStatus status = 1;
    // push may exchange the pointer it is given for a new stage on top. `pushed` therefore hands
    // it a reference of its own, and `source` keeps owning the reader whatever push does.
    RC<QNIImageStage> result = pushed(source, status, [](QNIImageStage*& s) {
        return QNIColorTransformer::push(s, CS::RGB, kInk);
    });
    ASSERT_EQ(status, QN_STS_SUCCESS);
    ASSERT_EQ(result->getColorSpace(), CS::RGB);
    const auto buffer = readWhole(*result, result->getPixelProps());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(pixelAt(*buffer, 0, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(pixelAt(*buffer, 1, 0), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(pixelAt(*buffer, 2, 0), (std::vector<double>{255, 255, 255}));
    // The no-data pixel has to go through the same conversion as the strips, or converted no-data
    // pixels would no longer match it.
    ASSERT_NE(result->getNoDataPixel(), nullptr);
    EXPECT_EQ(valuesOf(*result->getNoDataPixel()), (std::vector<double>{0, 0, 0}));
}

TEST(ColorTransformer, PushInsertsOnlyForAChange) {
    struct Case {
        const char* name;
        CS stage;
        uint16_t bands;
        CS target;
        bool inserted;
        CS result;
        uint16_t resultBands;
    };
    // `inserted` is judged by pointer identity below. Alpha is ignored when the target is compared
    // with the stage: RGBA asked for RGB stays as it is, and RGBA asked for gray becomes gray with
    // alpha. An unsupported target also returns success and leaves the stage alone, so a caller
    // that depends on the new space must check getColorSpace afterwards.
    const Case cases[] = {
        {"rgba_to_gray_keeps_alpha", CS::RGBA, 4, CS::GRAYSCALE, true, CS::GRAYSCALEA, 2},
        {"gray_to_cmyk", CS::GRAYSCALE, 1, CS::CMYK, true, CS::CMYK, 4},
        {"own_space", CS::RGB, 3, CS::RGB, false, CS::RGB, 3},
        {"own_space_other_alpha", CS::RGBA, 4, CS::RGB, false, CS::RGBA, 4},
        {"unsupported_rgb_to_rgbk", CS::RGB, 3, CS::RGBK, false, CS::RGB, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> source =
            rowImage(c.stage, DT::UINT8, {std::vector<double>(c.bands, 200)});
        QNStatus status = 1;
        RC<QNIImageStage> result = pushed(source, status, [&](QNIImageStage*& s) {
            return QNIColorTransformer::push(s, c.target);
        });
        EXPECT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(result.get() != source.get(), c.inserted);
        EXPECT_EQ(result->getColorSpace(), c.result);
        EXPECT_EQ(result->getNumBands(), c.resultBands);
    }
}

// RGB and a further band to gray and a further band, read with several band selections.
TEST(ColorTransformer, BandSelectionsReadWhatTheyNeed) {
    RC<BufferImageReader> source = rowImage(CS::RGBA, DT::UINT8, {{255, 0, 0, 9}, {0, 0, 0, 7}});
    RC<InstrumentedStage> seen = adopt(InstrumentedStage::create(source));
    RC<QNIColorTransformer> filter = adopt(QNIColorTransformer::create());
    ASSERT_EQ(filter->initialize(seen, QNIPixel(CS::CMYKA, 5, DT::UINT8)), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getColorSpace(), CS::CMYKA);
    struct Case {
        const char* name;
        std::vector<uint16_t> bands;
        QNStatus status;
        std::vector<double> first;  // the pixel (255, 0, 0, alpha 9)
        uint16_t bandsRead;
    };
    // Red has the complements (0, 255, 255) with minimum 0, so C and K are both 0 and the partial
    // selection {3, 0} reads (0, 0). A selection that touches the colour space's own bands, alpha
    // included, makes the filter read all four source bands. The duplicate is refused, yet a read
    // of the source is recorded for it as well.
    const Case cases[] = {
        {"all", {0, 1, 2, 3, 4}, 0, {0, 255, 255, 0, 9}, 4},
        {"reordered_partial", {3, 0}, 0, {0, 0}, 4},
        {"alpha_alone_is_leading", {4}, 0, {9}, 4},
        {"duplicate_colour_band", {0, 0}, QN_STS_FILTER_DUPLICATE_BANDS, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is emptied for each case, since the checks below expect exactly one read and
        // look at the first entry.
        seen->clear();
        auto out = readWhole(*filter, bandsOf(*filter, c.bands), 16, c.status);
        if (c.status == QN_STS_SUCCESS) {
            EXPECT_EQ(pixelAt(*out, 0, 0), c.first);
        }
        ASSERT_EQ(seen->reads.size(), 1u);
        EXPECT_EQ(seen->reads[0].numBands, c.bandsRead);
    }
}

TEST(ColorTransformer, FurtherBandAloneIsReadStraightThrough) {
    // The space is RGB without alpha but each pixel lists four values, so band 3 is a further band
    // outside the colour space.
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, {{255, 0, 0, 42}, {0, 0, 0, 43}});
    ASSERT_EQ(source->getNumBands(), 4);
    RC<InstrumentedStage> seen = adopt(InstrumentedStage::create(source));
    RC<QNIColorTransformer> filter = adopt(QNIColorTransformer::create());
    ASSERT_EQ(filter->initialize(seen, QNIPixel(CS::GRAYSCALE, 2, DT::UINT8)), QN_STS_SUCCESS);
    // Band 1 of the output is the source's band 3. No colour is wanted, so a single band is read
    // from the source, in contrast to the alpha of an RGBA source in the test above.
    auto out = readWhole(*filter, bandsOf(*filter, {1}));
    EXPECT_EQ(pixelAt(*out, 1, 0), std::vector<double>{43});
    ASSERT_EQ(seen->reads.size(), 1u);
    EXPECT_EQ(seen->reads[0].numBands, 1);
    seen->clear();
    // With the gray band selected too, conversion and copy meet in one read: red becomes 77 and
    // the further band keeps its 42.
    out = readWhole(*filter, filter->getPixelProps());
    EXPECT_EQ(pixelAt(*out, 0, 0), (std::vector<double>{77, 42}));
}

// Special pixels and ranges are converted; the profile is gone; the flags say so.
TEST(ColorTransformer, DescribesTheConvertedImage) {
    RC<BufferImageReader> source = rowImage(CS::RGB, DT::UINT8, {{1, 2, 3}});
    const QNIPixel background = pixelOf(CS::RGB, DT::UINT8, {255, 0, 0});
    const QNIPixel noData = pixelOf(CS::RGB, DT::UINT8, {0, 0, 0});
    ASSERT_EQ(source->overrideBackgroundPixel(&background), QN_STS_SUCCESS);
    ASSERT_EQ(source->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    ASSERT_EQ(source->overrideDynamicRange(pixelOf(CS::RGB, DT::UINT8, {10, 20, 30}),
                                           pixelOf(CS::RGB, DT::UINT8, {200, 210, 220})),
              QN_STS_SUCCESS);
    addProfileRecord(*source, {1, 2, 3, 4});
    ASSERT_TRUE(source->hasMetadataBlob("iccprofile"));

    RC<QNIColorTransformer> filter = adopt(QNIColorTransformer::create());
    ASSERT_EQ(filter->initialize(source, QNIPixel(CS::CMYK, 4, DT::UINT8)), QN_STS_SUCCESS);
    ASSERT_NE(filter->getBackgroundPixel(), nullptr);
    EXPECT_EQ(valuesOf(*filter->getBackgroundPixel()), (std::vector<double>{0, 255, 255, 0}));
    EXPECT_EQ(valuesOf(*filter->getNoDataPixel()), (std::vector<double>{0, 0, 0, 255}));
    // The range ends are not converted as colours: (10, 20, 30) as a colour would give (20, 10, 0,
    // 225). The first three bands keep their limits, and K gets 10 and 200, the lowest of the
    // three at either end.
    EXPECT_EQ(valuesOf(filter->getMinDynamicRange()), (std::vector<double>{10, 20, 30, 10}));
    EXPECT_EQ(valuesOf(filter->getMaxDynamicRange()), (std::vector<double>{200, 210, 220, 200}));
    // An ICC profile describes the source's colour space and would be wrong for the converted
    // samples, so it must vanish both as a metadata record and as a blob.
    EXPECT_FALSE(filter->getMetadata().has(QNI_TAG_ICC_Profile));
    EXPECT_FALSE(filter->hasMetadataBlob("iccprofile"));
    // A missing blob is reported as success with a null stream. Starting from an open stream shows
    // that the call itself clears the pointer.
    QNIOStreamPtr stream(QNIOStreamUtils::openTempStream());  // must be reset
    EXPECT_EQ(filter->getMetadataBlob("iccprofile", stream), QN_STS_SUCCESS);
    EXPECT_EQ(stream, nullptr);
    const QNIScene scene(0, 0, 1, 1, 1);
    EXPECT_EQ(filter->getModifications(scene),
              source->getModifications(scene) | QNI_MOD_TRANSFORMED_COLORSPACE);
}

}  // namespace
}  // namespace Quenlo::test::colortransformertest
