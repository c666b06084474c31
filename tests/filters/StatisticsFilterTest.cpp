/*
 * The tests build tiny images from listed values, read them through a statistics filter, and check
 * the count, minimum, maximum, mean and deviation it gathered, or the dynamic range it derives
 * from them. The figures come into being during a read, so a test reads first and asks for the
 * results afterwards. Pixels matching the no-data pixel are left out altogether, while mostly
 * transparent ones are left out of the colour bands but not of the alpha band.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "FilterTestStages.h"
#include "MosaicTestSupport.h"
#include "QNIStatisticsFilter.h"

namespace statisticsfiltertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// An image of the given pixels (band values of each pixel in row order, `width` per row).
RC<BufferImageReader> valuesStage(const QNIPixel& pixel, uint32_t width,
                                  const std::vector<std::vector<double>>& pixels) {
    // The number of pixels should be a multiple of the width, since the division drops an
    // incomplete last row.
    const uint32_t height = uint32_t(pixels.size() / width);
    // The callback refers to the caller's values instead of copying them, so it is valid only
    // while this function runs.
    return adopt(BufferImageReader::create(
        pixel, width, height,
        [&](uint32_t c, uint32_t r, uint16_t b) { return pixels[size_t(r) * width + c][b]; }));
}

// The stage's all-minimum pixel becomes its no-data pixel.
QNStatus minimumAsNoData(QNIImageStage& stage) {
    // For unsigned types the minimum is 0, so a test marks a pixel as no-data by giving it the
    // value 0.
    QNIPixel minimum(stage.getPixelProps());
    minimum.setSampleValuesToMin();
    return stage.overrideNoDataPixel(&minimum);
}

RC<QNIStatisticsFilter> statsOver(QNIImageStage* stage) {
    RC<QNIStatisticsFilter> filter = adopt(QNIStatisticsFilter::create());
    // A failure here is recorded but does not stop the test; the filter is returned either way.
    EXPECT_EQ(filter->initialize(stage), QN_STS_SUCCESS);
    return filter;
}

// Reads the whole image through the filter in strips of `stripHeight` rows.
QNStatus readAll(QNIImageStage& stage, uint32_t stripHeight = 16) {
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
    // The strip height is set before readBegin(), and the number of strips is asked for only after
    // it.
    QNStatus status = stage.setStripHeight(stripHeight);
    if (status == QN_STS_SUCCESS) status = stage.readBegin(stage.getPixelProps(), scene);
    if (status != QN_STS_SUCCESS) return status;
    // One buffer of full strip height serves all the strips; the scene passed with it tells which
    // part of the image a strip covers.
    QNISceneBuffer buffer(stage.getPixelProps(), scene.getNumCols(), stripHeight);
    for (uint32_t i = 0; status == QN_STS_SUCCESS && i < stage.getNumStrips(); ++i) {
        status = stage.readStrip(buffer, stage.getStripScene(i));
    }
    // Once readBegin() has succeeded, readEnd() runs even if a strip failed. The strip's error is
    // then returned in preference to the one from readEnd().
    const QNStatus end = stage.readEnd();
    return status != QN_STS_SUCCESS ? status : end;
}

// The pointers lead to one value per band and are not owned here. Use them while the filter exists
// and before it reads again.
struct Stats {
    const double* min;
    const double* max;
    const double* mean;
    const double* deviation;
    uint64_t count;
};

Stats statsOf(const QNIStatisticsFilter& filter) {
    Stats s{};
    filter.getStats(s.min, s.max, s.mean, s.deviation, s.count);
    return s;
}

const QNIPixel kGray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
const QNIPixel kRGB(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
const QNIPixel kRGBA(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);

}  // namespace

TEST(StatisticsFilter, GathersAcrossStripsWithAndWithoutNoData) {
    struct Case {
        const char* name;
        bool noData;
        uint32_t stripHeight;
        uint64_t count;
        // The variance divides by the number of values, not by one less. For 0, 10, 20, 30 the
        // squared distances from 15 add up to 500, and 500 / 4 = 125; without the 0 they add up to
        // 200, divided by 3.
        double min, max, mean, variance;
    };
    const Case cases[] = {
        {"every pixel", false, 16, 4, 0, 30, 15, 125},
        {"every pixel, one row a strip", false, 1, 4, 0, 30, 15, 125},
        {"no-data 0 left out", true, 16, 3, 10, 30, 20, 200.0 / 3},
        {"no-data 0, one row a strip", true, 1, 3, 10, 30, 20, 200.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows of two pixels, so a strip height of 1 makes two strips whose partial results
        // must be combined.
        RC<BufferImageReader> stage = valuesStage(kGray, 2, {{0}, {10}, {20}, {30}});
        if (c.noData) {
            ASSERT_EQ(minimumAsNoData(*stage), QN_STS_SUCCESS);
        }
        RC<QNIStatisticsFilter> filter = statsOver(stage);
        ASSERT_EQ(readAll(*filter, c.stripHeight), QN_STS_SUCCESS);
        const Stats s = statsOf(*filter);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.min[0], c.min);
        EXPECT_EQ(s.max[0], c.max);
        EXPECT_DOUBLE_EQ(s.mean[0], c.mean);
        EXPECT_NEAR(s.deviation[0], std::sqrt(c.variance), 1e-9);
    }
}

TEST(StatisticsFilter, AnyBandAtItsNoDataValueDropsThePixel) {
    // In the first pixel just the first band equals its no-data value, yet 50 and 60 must not
    // count either. What remains is the second pixel, with 10 * (b + 1) in band b.
    RC<BufferImageReader> stage = valuesStage(kRGB, 2, {{0, 50, 60}, {10, 20, 30}});
    ASSERT_EQ(minimumAsNoData(*stage), QN_STS_SUCCESS);
    RC<QNIStatisticsFilter> filter = statsOver(stage);
    ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
    const Stats s = statsOf(*filter);
    EXPECT_EQ(s.count, 1u);
    for (uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(s.min[b], 10.0 * (b + 1));
        EXPECT_EQ(s.max[b], 10.0 * (b + 1));
        EXPECT_EQ(s.mean[b], 10.0 * (b + 1));
    }
}

TEST(StatisticsFilter, TransparentPixelsLeaveTheColourBandsButNotTheAlphaBand) {
    // Alpha 126 lies below the middle of 0 .. 255; 127 does not.
    RC<BufferImageReader> stage =
        valuesStage(kRGBA, 4, {{100, 1, 2, 126}, {200, 3, 4, 127}, {50, 5, 6, 255}, {0, 0, 0, 0}});
    RC<QNIStatisticsFilter> filter = statsOver(stage);
    ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
    const Stats s = statsOf(*filter);
    // The count is that of the colour bands: the pixels with alpha 127 and 255. Their first band
    // gives (200 + 50) / 2 = 125.
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.min[0], 50);
    EXPECT_EQ(s.max[0], 200);
    EXPECT_EQ(s.mean[0], 125);
    // The alpha band sums all four pixels and divides by four: a mean within the type.
    EXPECT_EQ(s.min[3], 0);
    EXPECT_EQ(s.max[3], 255);
    // The sum 508 over four pixels gives 127. Dividing by the reported count of 2 would give 254.
    EXPECT_DOUBLE_EQ(s.mean[3], (126.0 + 127 + 255 + 0) / 4);
}

TEST(StatisticsFilter, NothingGatheredGivesZerosAndAnEmptyRange) {
    RC<BufferImageReader> stage = valuesStage(kGray, 2, {{0}, {0}});
    ASSERT_EQ(minimumAsNoData(*stage), QN_STS_SUCCESS);
    RC<QNIStatisticsFilter> filter = statsOver(stage);
    ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
    const Stats s = statsOf(*filter);
    EXPECT_EQ(s.count, 0u);
    // With a count of 0 there is nothing to divide by; mean and deviation are plain zeros, not
    // NaN.
    EXPECT_EQ(s.mean[0], 0);
    EXPECT_EQ(s.deviation[0], 0);
    // The empty minimum and maximum clamp into the type instead of overflowing it.
    QNIPixel lo(kGray), hi(kGray);
    filter->updateDynamicRange(lo, hi, false, 0);
    // The low end lies above the high end, which is how an empty range shows itself to callers.
    EXPECT_EQ(lo.getSampleValueUint8(0), 255);
    EXPECT_EQ(hi.getSampleValueUint8(0), 0);
}

TEST(StatisticsFilter, EachReadStartsAfresh) {
    RC<BufferImageReader> stage = valuesStage(kGray, 2, {{0}, {10}, {20}, {30}});
    RC<QNIStatisticsFilter> filter = statsOver(stage);
    ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
    // The second read covers the lower right pixel alone, value 30. Had anything stayed from the
    // first read, the count would be 5 and the minimum 0.
    const QNIScene second(1, 1, 1, 1, 1.0);
    QNISceneBuffer buffer(kGray, 1, 1);
    ASSERT_EQ(filter->read(second, buffer), QN_STS_SUCCESS);
    const Stats s = statsOf(*filter);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.min[0], 30);
    EXPECT_EQ(s.mean[0], 30);
    // Gathering statistics changes no pixels, so the filter reports the same modifications as its
    // stage.
    EXPECT_EQ(filter->getModifications(second), stage->getModifications(second));
}

TEST(StatisticsFilter, DynamicRangeFromTheGatheredValues) {
    struct Case {
        const char* name;
        QNIPixel pixel;
        std::vector<std::vector<double>> pixels;
        // Rounding moves the low end to 0 and the high end up to the next power of two less one:
        // 100 becomes 127, 240 becomes 255, and 4000 becomes 4095. Signed types keep the gathered
        // values.
        bool roundToBits;
        // The number of leading bands that share one range; with 0 each band has its own. For the
        // first image, sharing three bands joins the minimums 12, 5, 30 to 5 and the maximums 200,
        // 240, 180 to 240. An alpha band stays out of the sharing, even when the number includes
        // it, and its range starts at 0.
        uint16_t shared;
        std::vector<double> low, high;
    };
    const QNIPixel gray16(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    const QNIPixel grayS16(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16);
    const std::vector<std::vector<double>> rgb = {{12, 240, 30}, {200, 5, 180}};
    const std::vector<std::vector<double>> dark = {{12, 100, 30}, {90, 5, 60}};
    const Case cases[] = {
        {"shared", kRGB, rgb, false, 3, {5, 5, 5}, {240, 240, 240}},
        {"shared, rounded", kRGB, rgb, true, 3, {0, 0, 0}, {255, 255, 255}},
        {"rounded to 127", kRGB, dark, true, 3, {0, 0, 0}, {127, 127, 127}},
        {"own ranges", kRGB, rgb, false, 0, {12, 5, 30}, {200, 240, 180}},
        {"16 bits rounded", gray16, {{4000}, {17}}, true, 1, {0}, {4095}},
        {"signed ignores rounding", grayS16, {{-40}, {17}}, true, 1, {-40}, {17}},
        {"alpha 255 throughout", kRGBA, {{1, 2, 3, 255}}, false, 4, {1, 1, 1, 0}, {3, 3, 3, 255}},
        // Every pixel transparent: the colour bands gathered nothing and keep an empty range.
        {"alpha 0 throughout", kRGBA, {{1, 2, 3, 0}}, false, 3, {255, 255, 255, 0}, {0, 0, 0, 255}},
        {"alpha 128 throughout", kRGBA, {{1, 2, 3, 128}}, false, 3, {1, 1, 1, 0}, {3, 3, 3, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width equals the number of pixels, so each case is an image of a single row.
        RC<BufferImageReader> stage = valuesStage(c.pixel, uint32_t(c.pixels.size()), c.pixels);
        RC<QNIStatisticsFilter> filter = statsOver(stage);
        ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
        QNIPixel lo(c.pixel), hi(c.pixel);
        filter->updateDynamicRange(lo, hi, c.roundToBits, c.shared);
        for (uint16_t b = 0; b < c.pixel.getNumBands(); ++b) {
            EXPECT_EQ(lo.getSample(b).getValueAsDouble(), c.low[b]) << "band " << b;
            EXPECT_EQ(hi.getSample(b).getValueAsDouble(), c.high[b]) << "band " << b;
        }
    }
}

TEST(StatisticsFilter, MixedBandTypesLeaveTheRangeAlone) {
    QNISample samples[2] = {QNISample(0, QNIColor::GRAY, QNIDataType::UINT8),
                            QNISample(1, QNIColor::GRAY, QNIDataType::UINT16)};
    const QNIPixel mixed(samples, 2, QNIColorSpace::MULTISPECTRAL);
    RC<BufferImageReader> stage = valuesStage(mixed, 1, {{3, 4000}});
    RC<QNIStatisticsFilter> filter = statsOver(stage);
    ASSERT_EQ(readAll(*filter), QN_STS_SUCCESS);
    // Gathering works band by band and copes with mixed types; it is just the derived range that
    // needs one common type.
    EXPECT_EQ(statsOf(*filter).max[1], 4000);
    QNIPixel lo(mixed), hi(mixed);
    // A marker that differs from the gathered minimum of 3, so an overwritten low end would be
    // noticed. For the high end the initial 0 serves the same purpose against 4000.
    lo.getSample(0).setValueFromDouble(7);
    filter->updateDynamicRange(lo, hi, false, 0);
    EXPECT_EQ(lo.getSample(0).getValueAsDouble(), 7);
    EXPECT_EQ(hi.getSample(1).getValueAsDouble(), 0);
}

TEST(StatisticsFilter, PushReplacesTheStageOnlyOnSuccess) {
    QNIImageStage* stage = makeTile(2, 2, kGray, QNIGeoCoord(), {5});
    // push() takes the pointer by reference and redirects it to the new filter, so the old value
    // is kept for comparison.
    QNIImageStage* original = stage;
    ASSERT_EQ(QNIStatisticsFilter::push(stage), QN_STS_SUCCESS);
    ASSERT_NE(stage, original);
    EXPECT_EQ(stage->getPreviousStage(), original);
    ASSERT_EQ(readAll(*stage), QN_STS_SUCCESS);
    EXPECT_EQ(statsOf(*static_cast<QNIStatisticsFilter*>(stage)).mean[0], 5);
    // One release is enough: after push() the caller answers for the filter and no longer for the
    // original stage.
    stage->release();

    QNIImageStage* none = nullptr;
    // A null stage is refused, and the caller's pointer stays as it was.
    EXPECT_EQ(QNIStatisticsFilter::push(none), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(none, nullptr);
}

}  // namespace statisticsfiltertest
