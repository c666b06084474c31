/*
 * Tests which pixels the histogram filter counts, how it weights the combined histogram and which
 * input it refuses. Most tests build a small image in a BufferImageReader and call
 * calculateHistogram on a window of it, with the reader as the stage that supplies the no-data and
 * background pixels. One test instead pushes the filter onto a stage and lets strip reads fill its
 * histogram, which keeps adding up over reads until it is reset. The last test recounts the same
 * window sample by sample and demands identical results, down to the floating-point sums.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FilterTestStages.h"
#include "MosaicTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIHistogramFilter.h"
#include "RC.h"

namespace histogramfiltertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

using Pixels = std::vector<std::vector<double>>;

// Works on a copy, so the shared pixel constants keep their values. The vector needs one entry for
// each band, alpha included.
QNIPixel valued(const QNIPixel& props, const std::vector<double>& values) {
    QNIPixel p(props);
    for (uint16_t b = 0; b < p.getNumBands(); ++b) p.getSample(b).setValueFromDouble(values[b]);
    return p;
}

// A one-row image of the pixels.
RC<BufferImageReader> rowStage(const QNIPixel& pixel, const Pixels& pixels) {
    RC<BufferImageReader> stage;
    // Column c shows pixels[c]. Capturing by reference is enough because create asks for every
    // sample before it returns.
    stage =
        BufferImageReader::create(pixel, uint32_t(pixels.size()), 1,
                                  [&](uint32_t c, uint32_t, uint16_t b) { return pixels[c][b]; });
    stage->release();
    return stage;
}

double countOf(const QNIBandHistogram& h) { return h.getStats().count; }

const QNIPixel kRGB(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
const QNIPixel kRGBA(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);

}  // namespace

// A locked pixel is left out of the colour bands and of the combined histogram, while its alpha
// sample is still counted.
TEST(HistogramFilter, LockedPixelPolicies) {
    struct Case {
        const char* name;
        QNIPixel pixel;
        Pixels pixels;
        std::vector<double> noData, background;  // empty: none
        double colourCount;                      // pixels counted in the colour bands
    };
    // Alpha locks a pixel below the middle of its type's range: 126 is locked and 127 counts for
    // unsigned 8-bit, -1 and 0 for signed 8-bit, 32766 and 32767 for 16-bit.
    const QNIPixel sRGBA(QNIColorSpace::RGBA, 4, QNIDataType::SINT8);
    const QNIPixel rgba16(QNIColorSpace::RGBA, 4, QNIDataType::UINT16);
    // With both no-data and background set, a pixel is locked when each band equals either of the
    // two. {0, 255, 0} mixes them and is locked, while the 1 in {0, 1, 0} matches neither, so one
    // pixel of four counts. With only one of them set, all bands must equal it: {0, 0, 1} differs
    // from {0, 0, 0} in the last band and is counted.
    const Case cases[] = {
        {"alpha 8-bit",
         kRGBA,
         {{1, 2, 3, 0}, {1, 2, 3, 126}, {1, 2, 3, 127}, {1, 2, 3, 255}},
         {},
         {},
         2},
        {"alpha signed 8-bit", sRGBA, {{1, 2, 3, -128}, {1, 2, 3, -1}, {1, 2, 3, 0}}, {}, {}, 1},
        {"alpha 16-bit", rgba16, {{1, 2, 3, 32766}, {1, 2, 3, 32767}}, {}, {}, 1},
        {"no-data and background",
         kRGB,
         {{0, 0, 0}, {255, 255, 255}, {0, 255, 0}, {0, 1, 0}},
         {0, 0, 0},
         {255, 255, 255},
         1},
        {"no-data only", kRGB, {{0, 0, 0}, {0, 0, 1}, {5, 5, 5}}, {0, 0, 0}, {}, 2},
        {"background only", kRGB, {{9, 9, 9}, {9, 9, 8}}, {}, {9, 9, 9}, 1},
        {"equal no-data and background", kRGB, {{4, 4, 4}, {0, 4, 4}}, {4, 4, 4}, {4, 4, 4}, 1},
        {"neither", kRGB, {{0, 0, 0}, {255, 255, 255}}, {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> stage = rowStage(c.pixel, c.pixels);
        // An empty vector leaves the stage without an override, which is how the alpha cases test
        // alpha alone.
        if (!c.noData.empty()) {
            const QNIPixel p = valued(c.pixel, c.noData);
            ASSERT_EQ(stage->overrideNoDataPixel(&p), QN_STS_SUCCESS);
        }
        if (!c.background.empty()) {
            const QNIPixel p = valued(c.pixel, c.background);
            ASSERT_EQ(stage->overrideBackgroundPixel(&p), QN_STS_SUCCESS);
        }
        std::unique_ptr<QNIHistogram> h(QNIHistogram::create(c.pixel));
        const QNISceneBuffer& image = stage->image();
        ASSERT_EQ(QNIHistogramFilter::calculateHistogram(image, 0, 0, image.getNumCols(), 1,
                                                         stage.get(), *h),
                  QN_STS_SUCCESS);
        const uint16_t n = c.pixel.getNumBandsWithoutAlpha();
        for (uint16_t b = 0; b < n; ++b) EXPECT_EQ(countOf(h->getBandHistogram(b)), c.colourCount);
        EXPECT_EQ(countOf(h->getCombinedHistogram()), c.colourCount);
        if (c.pixel.hasAlphaBand()) {
            // Alpha comes after the colour bands, so n is its index. It counts every pixel: 4 in
            // the first case, where the colour bands count 2.
            EXPECT_EQ(countOf(h->getBandHistogram(n)), double(c.pixels.size()));
        }
    }
}

TEST(HistogramFilter, CombinedWeights) {
    struct Case {
        const char* name;
        QNIPixel pixel;
        std::vector<double> values;
        int32_t bin;
    };
    // RGB is weighted 0.3, 0.6 and 0.1, so the RGBA case gives 3 + 6 + 1 = 10 with alpha left out;
    // its alpha of 255 also keeps the pixel from being locked. CMYK takes the plain mean, (1 + 2 +
    // 3 + 6) / 4 = 3. A single gray band is its own combined value.
    const Case cases[] = {
        {"RGB luminance", kRGB, {100, 200, 50}, 155},  // 30 + 120 + 5
        {"RGBA ignores alpha", kRGBA, {10, 10, 10, 255}, 10},
        {"CMYK mean", QNIPixel(QNIColorSpace::CMYK, 4, QNIDataType::UINT8), {1, 2, 3, 6}, 3},
        {"gray", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16), {-700}, -700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> stage = rowStage(c.pixel, {c.values});
        std::unique_ptr<QNIHistogram> h(QNIHistogram::create(c.pixel));
        ASSERT_EQ(
            QNIHistogramFilter::calculateHistogram(stage->image(), 0, 0, 1, 1, stage.get(), *h),
            QN_STS_SUCCESS);
        // Bins are addressed by sample value, so signed types use negative numbers such as -700.
        EXPECT_EQ(h->getCombinedHistogram().getBin(c.bin), 1u);
    }
}

TEST(HistogramFilter, FloatNotANumberNeverLocked) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::FLOAT32);
    RC<BufferImageReader> stage = rowStage(rgb, {{0, 0, 0}, {0, 0, 0}});
    const float nan = std::nanf("");
    // Only band 2 of the second pixel becomes NaN; its other bands still equal the no-data value.
    // NaN compares unequal to everything, so this one band is enough to keep the pixel from being
    // locked.
    std::memcpy(stage->image().getSample(1, 0, 2), &nan, sizeof nan);
    const QNIPixel noData = valued(rgb, {0, 0, 0});
    ASSERT_EQ(stage->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(rgb));
    ASSERT_EQ(QNIHistogramFilter::calculateHistogram(stage->image(), 0, 0, 2, 1, stage.get(), *h),
              QN_STS_SUCCESS);
    // The pixel with a NaN is counted; the NaN itself has no bin.
    EXPECT_EQ(countOf(h->getBandHistogram(0)), 1);
    // The first pixel is locked and the second has only the NaN here, so nothing is left to count.
    EXPECT_EQ(countOf(h->getBandHistogram(2)), 0);
    // The weighted sum includes the NaN and is NaN itself, so the combined histogram stays empty
    // too.
    EXPECT_EQ(countOf(h->getCombinedHistogram()), 0);
}

TEST(HistogramFilter, RefusedWindowsAndTypes) {
    RC<BufferImageReader> stage = rowStage(kRGB, {{1, 2, 3}, {4, 5, 6}});
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(kRGB));
    std::unique_ptr<QNIHistogram> gray(
        QNIHistogram::create(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8)));
    const QNISceneBuffer& image = stage->image();
    struct Case {
        const char* name;
        uint32_t x, y, w, hgt;
        QNIHistogram* histogram;
        QNStatus status;
    };
    // The image is two columns by one row. An empty window succeeds even when it starts at row 1,
    // just past the last one. For the huge offset, x + w would wrap round to 1 in 32 bits and seem
    // to fit, so the bounds check must not depend on that sum. The last case offers a one-band
    // histogram for a three-band image.
    const Case cases[] = {
        {"zero width", 0, 0, 0, 1, h.get(), QN_STS_SUCCESS},
        {"zero height", 1, 1, 1, 0, h.get(), QN_STS_SUCCESS},
        {"past the right", 1, 0, 2, 1, h.get(), QN_STS_BAD_PARAMETER},
        {"past the bottom", 0, 0, 1, 2, h.get(), QN_STS_BAD_PARAMETER},
        {"huge offset", 0xFFFFFFFFu, 0, 2, 1, h.get(), QN_STS_BAD_PARAMETER},
        {"histogram of fewer bands", 0, 0, 1, 1, gray.get(), QN_STS_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QNIHistogramFilter::calculateHistogram(image, c.x, c.y, c.w, c.hgt, stage.get(),
                                                         *c.histogram),
                  c.status);
    }
    // Neither the empty windows nor the refused ones may have counted anything.
    EXPECT_EQ(countOf(h->getCombinedHistogram()), 0);

    const QNIPixel int32(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT32);
    QNISceneBuffer wide(int32, 2, 2);
    // 32-bit samples are refused here by the static function, with no stage given, and below by
    // initialize, before any read is begun.
    EXPECT_EQ(QNIHistogramFilter::calculateHistogram(wide, 0, 0, 2, 2, nullptr, *gray),
              QN_STS_FILTER_UNSUPPORTED_DATATYPE);
    RC<BufferImageReader> wideStage = rowStage(int32, {{1}});
    RC<QNIHistogramFilter> filter = adopt(QNIHistogramFilter::create());
    EXPECT_EQ(filter->initialize(wideStage.get()), QN_STS_FILTER_UNSUPPORTED_DATATYPE);
}

TEST(HistogramFilter, CountsStripsAcrossReadsAndBandSelections) {
    const uint32_t w = 7, hgt = 5;
    RC<BufferImageReader> source;
    // Each band is offset by 40, so swapped bands show up in the sample comparison below.
    source = BufferImageReader::create(kRGB, w, hgt, [](uint32_t c, uint32_t r, uint16_t b) {
        return double((c * 3 + r * 5 + b * 40) % 256);
    });
    source->release();
    QNIImageStage* stage = source.get();
    // The raw pointer gets a count of its own, apart from the one in source. push then redirects
    // the pointer to the filter, and held adopts it without adding another count.
    stage->retain();
    QNIHistogramFilter* filter = nullptr;
    ASSERT_EQ(QNIHistogramFilter::push(stage, filter), QN_STS_SUCCESS);
    RC<QNIImageStage> held = adopt(stage);
    ASSERT_EQ(stage, filter);
    const QNIScene scene(0, 0, w, hgt, 1);

    // Starts as a failure, so success can only come from readInStrips.
    QNStatus status = QN_STS_FAILURE;
    // Five rows in strips of 2, 2 and 1.
    std::unique_ptr<QNISceneBuffer> out = readInStrips(*stage, kRGB, scene, 2, status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    // Copied because the filter goes on adding to its own histogram in the next read; a pointer
    // would show the later counts.
    std::unique_ptr<QNIHistogram> once(filter->getHistogram()->copy());
    EXPECT_EQ(countOf(once->getBandHistogram(1)), w * hgt);

    // Output band 0 now comes from source band 2 and output band 1 from source band 0; band 1 is
    // not asked for at all.
    const uint16_t bands[] = {2, 0};
    const QNIPixel selected(kRGB, bands, 2);
    out = readInStrips(*stage, selected, scene, 3, status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    for (uint32_t r = 0; r < hgt; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            EXPECT_EQ(*static_cast<uint8_t*>(out->getSample(c, r, 0)), source->getSample(c, r, 2));
            EXPECT_EQ(*static_cast<uint8_t*>(out->getSample(c, r, 1)), source->getSample(c, r, 0));
        }
    }
    // Every bin must have doubled, in band 1 as well. So the filter counts all the source's bands
    // whatever selection is read, and the change of strip height from 2 to 3 makes no difference.
    const QNIHistogram& twice = *filter->getHistogram();
    for (uint16_t b = 0; b < 3; ++b) {
        for (int32_t v = 0; v < 256; ++v) {
            ASSERT_EQ(twice.getBandHistogram(b).getBin(v), 2 * once->getBandHistogram(b).getBin(v));
        }
    }
    filter->resetHistogram();
    EXPECT_EQ(countOf(filter->getHistogram()->getCombinedHistogram()), 0);
    // Counting leaves the pixels as they are, so the filter must report the same modifications as
    // its source.
    EXPECT_EQ(filter->getModifications(scene), source->getModifications(scene));
}

TEST(HistogramFilter, CountsEqualSampleBySampleCounting) {
    struct Case {
        const char* name;
        QNIPixel pixel;
        std::vector<double> noData;
    };
    const Case cases[] = {
        {"RGB 8-bit", kRGB, {}},
        {"RGB 8-bit with no-data", kRGB, {3, 3, 3}},
        {"RGBA 8-bit", kRGBA, {}},
        {"signed RGB 8-bit", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT8), {}},
        {"CMYK 8-bit", QNIPixel(QNIColorSpace::CMYK, 4, QNIDataType::UINT8), {}},
        {"RGB 16-bit", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 23, hgt = 9;
        RC<BufferImageReader> stage;
        stage = BufferImageReader::create(c.pixel, w, hgt, [](uint32_t x, uint32_t y, uint16_t b) {
            return double(int((x * 37 + y * 11 + b * 71) % 256) - (b == 1 ? 40 : 0)) / 4 * 4 + 3;
        });
        stage->release();
        if (!c.noData.empty()) {
            const QNIPixel p = valued(c.pixel, c.noData);
            ASSERT_EQ(stage->overrideNoDataPixel(&p), QN_STS_SUCCESS);
        }
        std::unique_ptr<QNIHistogram> counted(QNIHistogram::create(c.pixel));
        // The window leaves out two columns on the left, one on the right and one row at the top
        // and bottom: columns 2 to 21 and rows 1 to 7, the same range as the loops below. Starting
        // away from the corner also tests the offsets.
        ASSERT_EQ(QNIHistogramFilter::calculateHistogram(stage->image(), 2, 1, w - 3, hgt - 2,
                                                         stage.get(), *counted),
                  QN_STS_SUCCESS);
        // The same pixels one sample at a time.
        std::unique_ptr<QNIHistogram> expected(QNIHistogram::create(c.pixel));
        const uint16_t n = c.pixel.getNumBandsWithoutAlpha();
        const bool rgb = c.pixel.getColorSpaceWithoutAlpha() == QNIColorSpace::RGB;
        // The fourth weight is used only by CMYK. For RGBA, n is 3 and the loop stops before it.
        const double weights[] = {rgb ? 0.3 : 0.25, rgb ? 0.6 : 0.25, rgb ? 0.1 : 0.25, 0.25};
        // Row by row, left to right: floating-point sums depend on the order of addition, and the
        // sums are compared exactly below.
        for (uint32_t y = 1; y < hgt - 1; ++y) {
            for (uint32_t x = 2; x < w - 1; ++x) {
                if (c.pixel.hasAlphaBand()) {
                    const double a = stage->getSample(x, y, n);
                    // Added before the test on alpha, since transparent pixels still count in the
                    // alpha band.
                    expected->getBandHistogram(n).addSample(a);
                    // The limit fits unsigned 8-bit alpha, the only kind among these cases;
                    // another alpha type would need its own middle value.
                    if (a < 127) continue;
                }
                // Without a no-data pixel nothing is locked. Otherwise the first band that differs
                // ends the loop: {3, 3, 4} is counted, {3, 3, 3} is not.
                bool locked = !c.noData.empty();
                for (uint16_t b = 0; b < n && locked; ++b) {
                    locked = stage->getSample(x, y, b) == c.noData[b];
                }
                if (locked) continue;
                double sum = 0;
                for (uint16_t b = 0; b < n; ++b) {
                    const double v = stage->getSample(x, y, b);
                    expected->getBandHistogram(b).addSample(v);
                    // Accumulated from band 0 upwards; another order could round differently and
                    // break the exact comparison.
                    sum += v * weights[b];
                }
                expected->getCombinedHistogram().addSample(sum);
            }
        }
        EXPECT_TRUE(*counted == *expected);
        for (uint16_t b = 0; b < c.pixel.getNumBands(); ++b) {
            const QNIBandHistogramStats s = counted->getBandHistogram(b).getStats();
            const QNIBandHistogramStats e = expected->getBandHistogram(b).getStats();
            // Mean and variance are compared without a tolerance too, which works only because
            // both histograms received the same samples.
            EXPECT_EQ(s.count, e.count);
            EXPECT_EQ(s.mean, e.mean);
            EXPECT_EQ(s.variance, e.variance);
            EXPECT_EQ(s.minimum, e.minimum);
            EXPECT_EQ(s.maximum, e.maximum);
        }
        EXPECT_TRUE(counted->getCombinedHistogram() == expected->getCombinedHistogram());
        // Bit for bit: the sums are added in the same order.
        const QNIBandHistogram& combined = counted->getCombinedHistogram();
        const QNIBandHistogram& reference = expected->getCombinedHistogram();
        EXPECT_EQ(combined.getCount(), reference.getCount());
        EXPECT_EQ(combined.getSum(), reference.getSum());
        EXPECT_EQ(combined.getSumSquares(), reference.getSumSquares());
        EXPECT_EQ(combined.getStats().minimum, reference.getStats().minimum);
        EXPECT_EQ(combined.getStats().maximum, reference.getStats().maximum);
    }
}

}  // namespace histogramfiltertest
