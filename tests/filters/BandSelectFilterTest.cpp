/*
 * Checks the filter that builds its output bands from chosen bands of one or several input stages.
 * Synthetic images give each sample a value computed from its image, band and position, so a
 * sample read through the filter reveals where it came from. Wrapped inputs record their reads,
 * which shows whether duplicated or unused bands cost anything. The remaining tests cover
 * remapping, refused inputs, the pixels and metadata derived from the band map, encoding cost, and
 * parsing of band strings into the numbers the filter is given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNIBandSelectFilter.h"
#include "QNIFilterStatus.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIModificationFlags.h"

namespace Quenlo::test::bandselectfiltertest {
namespace {

// Sample value naming its image, band and position.
double valueOf(int image, uint32_t c, uint32_t r, uint16_t b) {
    // Values stay distinct while columns are below 5, rows below 4 and bands below 5. Image 1,
    // column 2, row 1, band 2 gives 100 + 40 + 5 + 2 = 147. Images 1 and 2 fit 8 bits at the sizes
    // used here (254 at most); image 3 starts at 300 and so needs a wider type.
    return image * 100 + b * 20 + r * 5 + c;
}

RC<BufferImageReader> imageOf(int image, QNIColorSpace space, uint16_t bands, uint32_t w = 4,
                              uint32_t h = 3, QNIDataType type = QNIDataType::UINT8) {
    RC<BufferImageReader> reader;
    reader = BufferImageReader::create(
        QNIPixel(space, bands, type), w, h,
        [image](uint32_t c, uint32_t r, uint16_t b) { return valueOf(image, c, r, b); });
    // The handle has taken a reference of its own, so the one from create is dropped here and the
    // reader lives as long as its handles.
    reader->release();
    return reader;
}

// Wraps a source so that a test can count the reads that reach it and the bands they ask for.
RC<InstrumentedStage> counted(QNIImageStage* source) {
    RC<InstrumentedStage> stage;
    stage = InstrumentedStage::create(source);
    stage->release();
    return stage;
}

RC<QNIBandSelectFilter> newFilter() {
    RC<QNIBandSelectFilter> filter;
    filter = QNIBandSelectFilter::create();
    filter->release();
    return filter;
}

// A status of 0 in the rows means success. Rows that insert nothing leave sources empty and
// bandsRead at 0, because the test returns before using them.
struct PushCase {
    const char* name;
    QNIColorSpace stage;
    uint16_t stageBands;
    QNIColorSpace wanted;
    uint16_t wantedBands;
    QNStatus status;
    bool inserted;
    std::vector<uint16_t> sources;  // source band behind each output band
    uint16_t bandsRead;             // bands the stage is asked for
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class BandSelectPushTest : public testing::TestWithParam<PushCase> {};

// Covers both ways push can leave the stage alone: nothing to change, which succeeds, and a wanted
// pixel it cannot produce, which fails. In both the caller keeps the stage it passed in.
TEST_P(BandSelectPushTest, ReshapesToTheWantedPixel) {
    const PushCase& c = GetParam();
    RC<BufferImageReader> source = imageOf(1, c.stage, c.stageBands);
    RC<InstrumentedStage> seen = counted(source);
    QNIImageStage* stage = seen;
    // push works on a pointer that owns a reference; result takes over whichever stage is there
    // afterwards, and the release below settles the count.
    stage->retain();
    EXPECT_EQ(
        QNIBandSelectFilter::push(stage, QNIPixel(c.wanted, c.wantedBands, QNIDataType::UINT8)),
        c.status);
    RC<QNIImageStage> result;
    result = stage;
    stage->release();
    EXPECT_EQ(result.get() != seen.get(), c.inserted);
    if (!c.inserted) return;
    EXPECT_EQ(result->getColorSpace(), c.wanted);
    ASSERT_EQ(result->getNumBands(), c.wantedBands);
    auto out = readWhole(*result, result->getPixelProps());
    for (uint16_t b = 0; b < c.wantedBands; ++b) {
        // Column 2 of row 1 differs from band to band. For gray_alpha_to_rgba_keeps_alpha_last,
        // output band 3 must be 100 + 20 + 5 + 2 = 127, the alpha from source band 1, and bands 0
        // to 2 must be 107.
        EXPECT_EQ(sampleAt(*out, 2, 1, b), valueOf(1, 2, 1, c.sources[b])) << "band " << b;
    }
    ASSERT_EQ(seen->reads.size(), 1u);
    // Bands repeated in the output are fetched once: gray to RGB asks the stage for one band, not
    // three.
    EXPECT_EQ(seen->reads[0].numBands, c.bandsRead);
}

// Alpha stays in the last band when gray is spread over RGB. It is never made up: RGB to RGBA is
// refused with a status of its own, so an alpha band has to be added beforehand.
const PushCase kPushCases[] = {
    {"gray_to_rgb_reads_gray_once",
     QNIColorSpace::GRAYSCALE,
     1,
     QNIColorSpace::RGB,
     3,
     0,
     true,
     {0, 0, 0},
     1},
    {"rgba_to_rgb_drops_alpha",
     QNIColorSpace::RGBA,
     4,
     QNIColorSpace::RGB,
     3,
     0,
     true,
     {0, 1, 2},
     3},
    {"gray_alpha_to_rgba_keeps_alpha_last",
     QNIColorSpace::GRAYSCALEA,
     2,
     QNIColorSpace::RGBA,
     4,
     0,
     true,
     {0, 0, 0, 1},
     2},
    {"rgba_to_rgba_nothing", QNIColorSpace::RGBA, 4, QNIColorSpace::RGBA, 4, 0, false, {}, 0},
    {"rgb_to_rgba_needs_alpha_first",
     QNIColorSpace::RGB,
     3,
     QNIColorSpace::RGBA,
     4,
     QN_STS_FILTER_MISSING_ALPHA_BAND,
     false,
     {},
     0},
    {"rgb_to_gray_takes_band_0",
     QNIColorSpace::RGB,
     3,
     QNIColorSpace::GRAYSCALE,
     1,
     0,
     true,
     {0},
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, BandSelectPushTest, testing::ValuesIn(kPushCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two images and a band without source: each input is read once, for its used bands only,
// straight into the output; duplicates are copies and the sourceless band is zero.
TEST(BandSelectFilter, SeveralInputsReadOnceForTheirBands) {
    RC<BufferImageReader> a = imageOf(1, QNIColorSpace::RGBA, 4);
    RC<BufferImageReader> b = imageOf(2, QNIColorSpace::RGB, 3);
    RC<InstrumentedStage> sa = counted(a);
    RC<InstrumentedStage> sb = counted(b);
    // Output bands 0 to 5 come from a2, b0, a2, nothing, b1 and a0. Band 2 repeats band 0, so a
    // has two used bands, 0 and 2, and b has two, 0 and 1. The band number beside the null stage
    // has no meaning.
    QNIImageStage* stages[] = {sa, sb, sa, nullptr, sb, sa};
    const int bands[] = {2, 0, 2, 0, 1, 0};
    RC<QNIBandSelectFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(stages, bands, 6, QNIColorSpace::MULTISPECTRAL), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getNumBands(), 6);
    EXPECT_NE(filter->getModifications(QNIScene(0, 0, 4, 3, 1)) & QNI_MOD_REORDERED_BANDS, 0u);
    uint16_t map[6];
    // A list of band numbers alone cannot say which of several inputs a band belongs to, so the
    // map is refused.
    EXPECT_EQ(filter->getBandMap(map), QN_STS_BAD_CONTEXT);

    struct ReadCase {
        const char* name;
        std::vector<uint16_t> request;
        uint16_t aBands, bBands;  // bands each input is asked for (0: not read)
    };
    // Output band 2 alone needs a2 and leaves b unread. Outputs 4 and 0 need b1 and a2, one band
    // from each input.
    const ReadCase reads[] = {
        {"all_bands", {0, 1, 2, 3, 4, 5}, 2, 2},
        {"output_band_2_alone", {2}, 1, 0},
        {"reordered_partial", {4, 0}, 1, 1},
    };
    for (const ReadCase& r : reads) {
        SCOPED_TRACE(r.name);
        // The recorded reads are dropped before each request, so the counts below belong to that
        // request alone.
        sa->clear();
        sb->clear();
        auto out = readWhole(*filter, bandsOf(*filter, r.request), 2);
        for (size_t i = 0; i < r.request.size(); ++i) {
            const uint16_t o = r.request[i];
            // Expected from the last pixel, column 3 of row 2. Output band 4 is band 1 of image 2,
            // so 200 + 20 + 10 + 3 = 233; output band 3 has no stage and gives 0.
            const double expected = stages[o] == nullptr ? 0
                                                         : valueOf(stages[o] == sa.get() ? 1 : 2, 3,
                                                                   2, uint16_t(bands[o]));
            // The buffer holds bands in request order, so it is indexed by i, while o looks up the
            // source.
            EXPECT_EQ(sampleAt(*out, 3, 2, uint16_t(i)), expected) << "output band " << o;
        }
        // An input with no band in the request must not be read at all, not even for zero bands.
        ASSERT_EQ(sa->reads.size(), r.aBands ? 1u : 0u);
        ASSERT_EQ(sb->reads.size(), r.bBands ? 1u : 0u);
        if (r.aBands) {
            EXPECT_EQ(sa->reads[0].numBands, r.aBands);
        }
        if (r.bBands) {
            EXPECT_EQ(sb->reads[0].numBands, r.bBands);
        }
        // Reads begun on the inputs must also have been finished by the time the output is
        // complete.
        EXPECT_EQ(sa->openReads() + sb->openReads(), 0u);
    }
}

TEST(BandSelectFilter, ReorderingFlagAndRemap) {
    RC<BufferImageReader> source = imageOf(1, QNIColorSpace::RGB, 3);
    struct Case {
        const char* name;
        std::vector<uint16_t> bands;
        bool reordered;
    };
    // Leaving a band out counts as reordering, even though bands 0 and 1 stay in place.
    const Case cases[] = {
        {"identity", {0, 1, 2}, false},
        {"reversed", {2, 1, 0}, true},
        {"band_left_out", {0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIBandSelectFilter> filter = newFilter();
        ASSERT_EQ(filter->initialize(source, c.bands.data(), uint16_t(c.bands.size()),
                                     QNIColorSpace::MULTISPECTRAL),
                  QN_STS_SUCCESS);
        EXPECT_EQ(
            (filter->getModifications(QNIScene(0, 0, 4, 3, 1)) & QNI_MOD_REORDERED_BANDS) != 0,
            c.reordered);
        std::vector<uint16_t> map(c.bands.size());
        // With a single input the map can be returned, and it repeats the numbers given to
        // initialize.
        ASSERT_EQ(filter->getBandMap(map.data()), QN_STS_SUCCESS);
        EXPECT_EQ(map, c.bands);
    }
    RC<QNIBandSelectFilter> filter = newFilter();
    const uint16_t first[] = {0, 1, 2};
    ASSERT_EQ(filter->initialize(source, first, 3, QNIColorSpace::RGB), QN_STS_SUCCESS);
    // Remapping works on an initialized filter and may repeat bands. At column 1, row 1 the pixel
    // becomes 146, 146, 106: band 2 twice, then band 0.
    const uint16_t swapped[] = {2, 2, 0};
    ASSERT_EQ(filter->remapBands(swapped), QN_STS_SUCCESS);
    auto out = readWhole(*filter, filter->getPixelProps());
    EXPECT_EQ(pixelAt(*out, 1, 1),
              (std::vector<double>{valueOf(1, 1, 1, 2), valueOf(1, 1, 1, 2), valueOf(1, 1, 1, 0)}));
    // Band 3 does not exist in a three-band source, and remapBands applies the same check as
    // initialize.
    const uint16_t bad[] = {0, 3, 0};
    EXPECT_EQ(filter->remapBands(bad), QN_STS_FILTER_ILLEGAL_BAND_NUMBER);
}

// Each attempt uses a new filter, so no refusal can depend on what an earlier one left behind.
TEST(BandSelectFilter, RefusesWhatItCannotServe) {
    RC<BufferImageReader> rgb = imageOf(1, QNIColorSpace::RGB, 3);
    RC<BufferImageReader> wider = imageOf(2, QNIColorSpace::RGB, 3, 5, 3);
    RC<BufferImageReader> sixteen = imageOf(3, QNIColorSpace::RGB, 3, 4, 3, QNIDataType::UINT16);
    const uint16_t tooHigh[] = {0, 3};
    EXPECT_EQ(newFilter()->initialize(rgb, tooHigh, 2, QNIColorSpace::MULTISPECTRAL),
              QN_STS_FILTER_ILLEGAL_BAND_NUMBER);
    // This overload takes whole stages without band numbers. The second image is 5 columns wide
    // against 4, and inputs must agree in size.
    QNIImageStage* sizes[] = {rgb, wider};
    EXPECT_EQ(newFilter()->initialize(sizes, 2, QNIColorSpace::MULTISPECTRAL),
              QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES);
    // Same size but 8 against 16 bits: inputs must share a data type, since their samples land in
    // one output buffer.
    QNIImageStage* types[] = {rgb, sixteen};
    EXPECT_EQ(newFilter()->initialize(types, 2, QNIColorSpace::MULTISPECTRAL),
              QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES);
    QNIImageStage* stages[] = {rgb, rgb};
    // A value of -66 is what parseString returns for the letter B. Letters have to be turned into
    // real band numbers before they reach initialize.
    const int letter[] = {0, -66};
    EXPECT_EQ(newFilter()->initialize(stages, letter, 2, QNIColorSpace::MULTISPECTRAL),
              QN_STS_FILTER_ILLEGAL_BAND_NUMBER);
    // A sourceless band is allowed beside real ones, but a list with no stage at all is refused.
    QNIImageStage* none[] = {nullptr};
    EXPECT_EQ(newFilter()->initialize(none, 1, QNIColorSpace::GRAYSCALE), QN_STS_BAD_PARAMETER);
}

// Range, background and no-data pixels follow the map; a sourceless band gets the minimum
// (the maximum in the range's upper pixel). Input names are joined and file sizes summed.
TEST(BandSelectFilter, PixelsAndMetadataFollowTheMap) {
    RC<BufferImageReader> a = imageOf(1, QNIColorSpace::RGB, 3);
    RC<BufferImageReader> b = imageOf(2, QNIColorSpace::GRAYSCALE, 1);
    const QNIPixel noData = pixelOf(QNIColorSpace::RGB, QNIDataType::UINT8, {7, 8, 9});
    ASSERT_EQ(a->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    ASSERT_EQ(
        a->overrideDynamicRange(pixelOf(QNIColorSpace::RGB, QNIDataType::UINT8, {1, 2, 3}),
                                pixelOf(QNIColorSpace::RGB, QNIDataType::UINT8, {201, 202, 203})),
        QN_STS_SUCCESS);
    // Each input gets its own name and size, so the joined result shows which inputs were counted
    // and how often.
    for (auto [stage, name, size] :
         {std::tuple{a.get(), "a.tif", 100.0}, {b.get(), "b.tif", 50.0}}) {
        QNIMetadataDatabase db(stage->getMetadata());
        QNIMetadataEditor editor(db);
        ASSERT_EQ(editor.setInputName(name), QN_STS_SUCCESS);
        ASSERT_EQ(editor.set_input_file_size(size), QN_STS_SUCCESS);
        ASSERT_EQ(stage->overrideMetadata(db), QN_STS_SUCCESS);
    }
    // The output bands are a2, nothing, a0 and b0; a appears twice on purpose.
    QNIImageStage* stages[] = {a, nullptr, a, b};
    const int bands[] = {2, 0, 0, 0};
    RC<QNIBandSelectFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(stages, bands, 4, QNIColorSpace::MULTISPECTRAL), QN_STS_SUCCESS);
    // Bands from a bring their overridden limits, 3 and 203 from band 2 and 1 and 201 from band 0.
    // The empty band and b have the full 8-bit range, 0 to 255.
    EXPECT_EQ(valuesOf(filter->getMinDynamicRange()), (std::vector<double>{3, 0, 1, 0}));
    EXPECT_EQ(valuesOf(filter->getMaxDynamicRange()), (std::vector<double>{203, 255, 201, 255}));
    ASSERT_NE(filter->getNoDataPixel(), nullptr);
    // One input with a no-data pixel is enough for the output to have one. The empty band and b,
    // which was given none, are filled with 0.
    EXPECT_EQ(valuesOf(*filter->getNoDataPixel()), (std::vector<double>{9, 0, 7, 0}));
    EXPECT_EQ(filter->getBackgroundPixel(), nullptr);
    const QNIMetadataAcc acc(filter->getMetadata());
    const char* names = nullptr;
    ASSERT_EQ(acc.getInputName(names), QN_STS_SUCCESS);
    // An input used for two bands is named once, and its size is added once as well: 100 + 50, not
    // 250.
    EXPECT_STREQ(names, "a.tif, b.tif");
    double size = 0;
    ASSERT_EQ(acc.get_input_file_size(size), QN_STS_SUCCESS);
    EXPECT_EQ(size, 150.0);
}

// The cost is scaled by the share of distinct source bands in use. Bands 0, 1 and 2 of four are
// needed and the repeated 1 is free, so 1000 * 3 / 4 = 750.
TEST(BandSelectFilter, EncodingCostCountsUsedBands) {
    RC<BufferImageReader> source = imageOf(1, QNIColorSpace::RGBA, 4);
    RC<CostStage> stage = costStage(source, 1000);
    const uint16_t bands[] = {0, 1, 2, 1};
    RC<QNIBandSelectFilter> filter = newFilter();
    ASSERT_EQ(filter->initialize(stage, bands, 4, QNIColorSpace::MULTISPECTRAL), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getEncodingCost(QNIScene(0, 0, 4, 3, 1)), 750);
}

struct ParseCase {
    const char* name;
    const char* text;
    QNStatus status;
    std::vector<int> values;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class BandStringTest : public testing::TestWithParam<ParseCase> {};

TEST_P(BandStringTest, Parses) {
    const ParseCase& c = GetParam();
    // Starts as null so that a refused string can be seen to leave no array behind.
    int* bands = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(QNIBandSelectFilter::parseString(c.text, bands, count), c.status);
    if (c.status != QN_STS_SUCCESS) {
        EXPECT_EQ(bands, nullptr);
        return;
    }
    EXPECT_EQ(std::vector<int>(bands, bands + count), c.values);
    // parseString allocates the array with new[] and the caller has to free it.
    delete[] bands;
}

// A range includes both ends and may run downwards, so 2-0 gives 2, 1, 0. White space is dropped
// even inside a number, which makes "1 0" ten. A capital letter becomes its negated character
// code, B being -66. The text 0-65535 has valid ends but 65536 entries, one more than the 16-bit
// count can hold.
const ParseCase kParseCases[] = {
    {"numbers_and_ranges", "1, 3-5,2-0", 0, {1, 3, 4, 5, 2, 1, 0}},
    {"white_space_anywhere", " 1 0 ,\t2 ", 0, {10, 2}},
    {"letters", "B,N,Z", 0, {-66, -78, -90}},
    {"single_range_point", "4-4", 0, {4}},
    {"largest_value", "65535", 0, {65535}},
    {"range_without_upper_bound", "1,3-", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"lower_case_letter", "b", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"empty_item", "1,,2", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"empty_text", "", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"trailing_comma", "1,", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"two_dashes", "1-2-3", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"negative_number", "-1", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"value_above_65535", "65536", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"many_digits", "99999999999999999999", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"too_many_entries", "0-65535", QN_STS_FILTER_BAD_BAND_STRING, {}},
    {"two_letters", "BN", QN_STS_FILTER_BAD_BAND_STRING, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BandStringTest, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quenlo::test::bandselectfiltertest
