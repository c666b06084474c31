/*
 * Checks how QNIMultiResFilter serves magnifications its source stage lacks: the size and range it
 * announces, the source scene it picks, the way it reads that scene and the pixels it gives. Most
 * tests chain a small synthetic reader, often an InstrumentedStage that logs each read and strip,
 * and the filter, then pull a scene through with readScene. Pixels are compared with values worked
 * out from the source or with a second read at another strip height. The log in `reads` grows over
 * the life of the stage, so a test that reads more than once must count with that in mind. The
 * helpers return RC holders that own the stages they build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "FilterTestStages.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIModificationFlags.h"
#include "QNIMultiResFilter.h"
#include "RC.h"

namespace Quenlo::test::multiresfiltertest {
namespace {

using Mode = QNIMultiResFilter::Mode;

// Only one band gives a grayscale reader; another count is labelled RGB, so pass 1 or 3. Equal
// minMag and maxMag make a single-resolution source, while 1/256 to 1 gives one that decodes
// reduced sizes itself.
RC<QNIImageStage> reader(uint32_t w, uint32_t h, double minMag, double maxMag,
                         QNIDataType type = QNIDataType::UINT8, uint16_t bands = 1) {
    RC<QNIImageStage> stage;
    stage = makeReader(w, h, bands == 1 ? QNIColorSpace::GRAYSCALE : QNIColorSpace::RGB, bands,
                       type, true, nullptr, minMag, maxMag);
    // The RC took its own reference on assignment, so the one that came with creation is given up
    // here. Without this the stage would outlive its last holder; the other helpers follow the
    // same pattern.
    stage->release();
    return stage;
}

// Put between a reader and the filter, the wrapper shows what the filter asks for. Tests also
// steer it through its fields: `selective` changes how the filter reads, `failStrip` and
// `stripStatus` make one strip fail.
RC<InstrumentedStage> instrument(QNIImageStage* source) {
    RC<InstrumentedStage> stage;
    stage = InstrumentedStage::create(source);
    stage->release();
    return stage;
}

// The checks are EXPECT because gtest's ASSERT needs a function returning void. A filter that
// failed to initialize is therefore still returned, and the test goes on with it.
RC<QNIMultiResFilter> filterOver(QNIImageStage* stage, double scale, double minMag, double maxMag,
                                 QNIResampleMethod method = QNIResampleMethod::NEAREST_NEIGHBOR) {
    RC<QNIMultiResFilter> filter;
    filter = QNIMultiResFilter::create();
    filter->release();
    EXPECT_EQ(filter->initialize(stage, scale, minMag, maxMag), QN_STS_SUCCESS);
    EXPECT_EQ(filter->setResampleMethod(method), QN_STS_SUCCESS);
    return filter;
}

// Reads in the stage's own pixel format, so the samples compared are those the stage itself
// produces. A stripHeight above the scene's height gives the whole scene in one strip. A failed
// read is reported here, but the buffer is still returned.
std::unique_ptr<QNISceneBuffer> readScene(QNIImageStage& stage, const QNIScene& scene,
                                          uint32_t stripHeight) {
    QNStatus status = QN_STS_SUCCESS;
    auto out = readInStrips(stage, stage.getPixelProps(), scene, stripHeight, status);
    EXPECT_EQ(status, QN_STS_SUCCESS);
    return out;
}

// Compares bytes, not values, so floats must match bit for bit. Band count and sample size come
// from `a` alone: both buffers must have the same pixel format, or the comparison could run over
// the wrong bytes.
bool sameSamples(const QNISceneBuffer& a, const QNISceneBuffer& b) {
    if (a.getNumCols() != b.getNumCols() || a.getNumRows() != b.getNumRows()) return false;
    for (uint16_t band = 0; band < a.getNumBands(); ++band) {
        // Each band is compared row by row over the samples of the row only, so whatever lies
        // between the end of one row and the start of the next has no say.
        const uint32_t bytes = a.getPixelProps().getSample(band).getNumBytes();
        for (uint32_t r = 0; r < a.getNumRows(); ++r) {
            if (std::memcmp(a.getSample(0, r, band), b.getSample(0, r, band),
                            size_t(bytes) * a.getNumCols()) != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(MultiResFilter, InitializeSetsSizeRangeAndScales) {
    // The first fields describe the source and the calls made, the last four what the filter must
    // then report. A delta pair of 0, 0 means that setDeltaMagXY is not called.
    struct Case {
        const char* name;
        uint32_t w, h;
        double stageMin, stageMax;
        double deltaX, deltaY;
        int form;  // 0: (stage), 1: (stage, 0.5, 1, 1), 2: (stage, level 1)
        uint32_t width, height;
        double minMag, maxMag;
    };
    // Sizes round up: 1001 columns at 0.5 are 500.5 and become 501. With factors 2 and 0 the 0.5
    // scale still rules both axes, but with 2 and 0.5 it gives way to them, so 100 x 60 becomes
    // 200 x 30. The default range of 1/32 to 512 widens to take in a source that reaches further.
    const Case cases[] = {
        {"default limits", 1000, 600, 1, 1, 0, 0, 0, 1000, 600, 0.03125, 512},
        {"stage range wider", 1000, 600, 1.0 / 64, 1024, 0, 0, 0, 1000, 600, 1.0 / 64, 1024},
        {"half scale", 1001, 600, 1.0 / 256, 1, 0, 0, 1, 501, 300, 1.0 / 512, 1},
        {"one factor zero is ignored", 1001, 600, 1.0 / 256, 1, 2, 0, 1, 501, 300, 1.0 / 512, 1},
        {"both factors taken", 100, 60, 1, 1, 2, 0.5, 1, 200, 30, 1, 1},
        {"level 1", 1000, 600, 1, 1, 0, 0, 2, 500, 300, 0.03125, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIImageStage> source = reader(c.w, c.h, c.stageMin, c.stageMax);
        RC<QNIMultiResFilter> filter;
        filter = QNIMultiResFilter::create();
        filter->release();
        filter->setMagSnapThreshold(5);  // overwritten by initialize
        // The factors have to be in place before initialize, which works out the size from them.
        // One nonzero factor is enough to make the call, so the pair 2, 0 does reach the filter.
        if (c.deltaX != 0 || c.deltaY != 0) filter->setDeltaMagXY(c.deltaX, c.deltaY);
        // The cast picks the overload that takes a resolution level, where level 1 halves both
        // sides.
        const QNStatus status = c.form == 0   ? filter->initialize(source)
                                : c.form == 1 ? filter->initialize(source, 0.5, 1, 1)
                                              : filter->initialize(source, (signed char)1);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(filter->getWidth(), c.width);
        EXPECT_EQ(filter->getHeight(), c.height);
        EXPECT_DOUBLE_EQ(filter->getMinMagnification(), c.minMag);
        EXPECT_DOUBLE_EQ(filter->getMaxMagnification(), c.maxMag);
        EXPECT_EQ(filter->getMagSnapThreshold(), 0.4150374992788438);
        EXPECT_TRUE(filter->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification));
        // Once initialized, the filter no longer lets the pixel-centre rule be changed.
        EXPECT_EQ(filter->setResamplePixelCenter(false), QN_STS_BAD_CONTEXT);
        uint32_t w = 0, h = 0;
        // Twice the upper limit lies outside the range in every row of the table, for example 1024
        // against the default limit of 512.
        EXPECT_EQ(filter->getDimsAtMag(c.maxMag * 2, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    }
}

// The order matters, as one filter object takes all the calls. The three refused attempts must
// leave it uninitialized, or the valid fourth would not succeed; the fifth then fails only because
// initialization happens once.
TEST(MultiResFilter, RefusesBadArguments) {
    RC<QNIImageStage> source = reader(10, 10, 1, 1);
    RC<QNIMultiResFilter> filter;
    filter = QNIMultiResFilter::create();
    filter->release();
    EXPECT_EQ(filter->initialize(nullptr, 1, 1, 1), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(filter->initialize(source, 0, 1, 1), QN_STS_FILTER_INVALID_ARGUMENT);
    // A lower limit of 2 above an upper limit of 1 is an empty range.
    EXPECT_EQ(filter->initialize(source, 1, 2, 1), QN_STS_FILTER_INVALID_ARGUMENT);
    EXPECT_EQ(filter->initialize(source, 1, 1, 1), QN_STS_SUCCESS);
    EXPECT_EQ(filter->initialize(source, 1, 1, 1), QN_STS_BAD_CONTEXT);
    EXPECT_EQ(filter->setResampleMethod(QNIResampleMethod(7)), QN_STS_FILTER_INVALID_ARGUMENT);
}

// A power-of-two reader is read at the native magnification next to the request, never at
// full resolution, and every row of the padded child scene is read once.
TEST(MultiResFilter, ReadsAtTheNativeMagnificationNextToTheRequest) {
    // `step` is the distance in child pixels between neighbouring output pixels, native / mag: at
    // 0.4 read from 0.5 it is 1.25. A step below 1 enlarges the child image.
    struct Case {
        double mag;
        double native;
        double step;
        Mode mode;
    };
    // The nearer native size wins, not always the larger one: 0.3 is only 1.2 times 0.25 and is
    // enlarged from it, while 0.34 is 1.36 times 0.25 and is reduced from 0.5. A request of 3
    // falls back on 1, the largest the reader has.
    const Case cases[] = {{0.5, 0.5, 1, Mode::PASS_THROUGH},
                          {0.4, 0.5, 1.25, Mode::RESAMPLE_STRIPS},
                          {0.3, 0.25, 0.25 / 0.3, Mode::RESAMPLE_STRIPS},
                          {0.34, 0.5, 0.5 / 0.34, Mode::RESAMPLE_STRIPS},
                          {3, 1, 1.0 / 3, Mode::RESAMPLE_STRIPS}};
    for (const Case& c : cases) {
        for (uint32_t stripHeight : {3u, 16u}) {
            SCOPED_TRACE(testing::Message() << "mag " << c.mag << " strip " << stripHeight);
            RC<QNIImageStage> source = reader(400, 300, 1.0 / 256, 1);
            RC<InstrumentedStage> stage = instrument(source);
            RC<QNIMultiResFilter> filter =
                filterOver(stage, 1, 1.0 / 512, 8, QNIResampleMethod::BILINEAR);
            uint32_t w = 0, h = 0;
            ASSERT_EQ(filter->getDimsAtMag(c.mag, w, h), QN_STS_SUCCESS);
            // The offset of 3, 5 makes the filter map an origin other than zero. The view is about
            // 120 x 90 at 0.3, the smallest here, so the scene is 50 x 40 in every case.
            const QNIScene scene(3, 5, std::min(w - 3, 50u), std::min(h - 5, 40u), c.mag);
            readScene(*filter, scene, stripHeight);
            // The filter may choose the single-strip form for a resampling case. That is accepted
            // provided the child scene really came in one strip.
            if (c.mode == Mode::RESAMPLE_STRIPS && filter->getMode() == Mode::SINGLE_STRIP) {
                EXPECT_EQ(stage->reads[0].strips.size(), 1u);
            } else {
                EXPECT_EQ(filter->getMode(), c.mode);
            }
            EXPECT_DOUBLE_EQ(filter->getXStep(), c.step);
            EXPECT_DOUBLE_EQ(filter->getYStep(), c.step);
            ASSERT_EQ(stage->reads.size(), 1u);
            EXPECT_EQ(stage->reads[0].scene.getMag(), c.native);
            EXPECT_TRUE(stage->reads[0].ended);
            // Maps each source row read at the native magnification to the number of times it was
            // read. A count of 2 would mean that rows shared by neighbouring output strips were
            // fetched again instead of kept.
            const auto counts = stage->rowCounts(c.native);
            ASSERT_FALSE(counts.empty());
            EXPECT_EQ(counts.begin()->first, stage->reads[0].scene.getUpperLeftRow());
            // An upper bound, not an equality: rows at the bottom of the padded child scene may
            // stay unread.
            EXPECT_LE(counts.size(), stage->reads[0].scene.getNumRows());
            for (const auto& [row, count] : counts) EXPECT_EQ(count, 1u) << "row " << row;
            const uint32_t flags = filter->getModifications(scene);
            // The flag is expected for the pass-through at 0.5 too. There the reader does the
            // reduction, but the result is still a scaled image.
            EXPECT_EQ((flags & QNI_MOD_SCALED) != 0, true);
        }
    }
}

// The previous stage is read strip by strip as the filter's strips need it, not ahead.
TEST(MultiResFilter, FetchesSourceStripsAsNeeded) {
    RC<QNIImageStage> source = reader(400, 300, 1.0 / 256, 1);
    RC<InstrumentedStage> stage = instrument(source);
    RC<QNIMultiResFilter> filter = filterOver(stage, 1, 1.0 / 512, 8, QNIResampleMethod::BILINEAR);
    const QNIScene scene(0, 0, 160, 120, 0.4);
    // The strip height has to be set before readBegin; it makes 30 strips of the 120 rows, and the
    // one four-row buffer below serves them in turn.
    filter->setStripHeight(4);
    QNISceneBuffer buffer(filter->getPixelProps(), 160, 4);
    ASSERT_EQ(filter->readBegin(filter->getPixelProps(), scene), QN_STS_SUCCESS);
    // Starting the read already fetches two source strips, before any output strip is asked for.
    EXPECT_EQ(stage->reads[0].strips.size(), 2u);
    // The limit grows with s: 5 / 4 + 3 = 4 source strips after the first output strip, 150 / 4 +
    // 3 = 40 after the last. The child image has 150 rows, about 38 strips of four, so a filter
    // that fetched them all at the start would fail at s = 0.
    for (uint32_t s = 0; s < filter->getNumStrips(); ++s) {
        ASSERT_EQ(filter->readStrip(buffer, filter->getStripScene(s)), QN_STS_SUCCESS);
        // Four rows at step 1.25 take five source rows: one strip of four, plus the two held.
        EXPECT_LE(stage->reads[0].strips.size(), (s + 1) * 5 / 4 + 3) << "strip " << s;
    }
    ASSERT_EQ(filter->readEnd(), QN_STS_SUCCESS);
    EXPECT_EQ(stage->reads[0].strips.front().getNumRows(), 4u);
}

// A reduction reads its source in strips of no more samples than its own strips (here the whole
// scene in one), not in strips of its height at the source's full width; a strip of the source
// may still hold 65536 pixels.
TEST(MultiResFilter, SourceStripsHoldNoMoreThanOwnStrips) {
    // With a single resolution, the view at 0.25 has to come from the full 2000 x 1600 image. Its
    // own strip is 500 x 400 = 200000 pixels, so a source strip may have at most 200000 / 2000 =
    // 100 rows; 400 rows would hold 800000 pixels.
    RC<QNIImageStage> source = reader(2000, 1600, 1, 1);
    RC<InstrumentedStage> stage = instrument(source);
    RC<QNIMultiResFilter> filter = filterOver(stage, 1, 1.0 / 8, 1, QNIResampleMethod::BILINEAR);
    const QNIScene scene(0, 0, 500, 400, 0.25);
    readScene(*filter, scene, 400);
    ASSERT_EQ(stage->reads.size(), 1u);
    // Guards the loop below, which would say little if the source had been read in a single strip.
    ASSERT_GT(stage->reads[0].strips.size(), 1u);
    for (const QNIScene& strip : stage->reads[0].strips)
        EXPECT_LE(uint64_t(strip.getNumCols()) * strip.getNumRows(), 500u * 400u)
            << strip.getNumCols() << " x " << strip.getNumRows();
}

// Strips of any height, and the single-strip form, give the same pixels, also at steps whose
// positions would not add up exactly (0.3, 0.7): every position is taken from the scene's
// origin. The final strip has every row written.
TEST(MultiResFilter, StripHeightsGiveTheSamePixels) {
    const QNIDataType types[] = {QNIDataType::UINT8, QNIDataType::SINT16, QNIDataType::FLOAT32};
    const QNIResampleMethod methods[] = {QNIResampleMethod::NEAREST_NEIGHBOR,
                                         QNIResampleMethod::BILINEAR, QNIResampleMethod::BICUBIC};
    for (QNIDataType type : types) {
        for (QNIResampleMethod method : methods) {
            for (double mag : {0.3, 0.4, 0.7, 0.8, 1.6}) {
                SCOPED_TRACE(testing::Message() << "type " << int(type) << " method " << int(method)
                                                << " mag " << mag);
                RC<QNIImageStage> source = reader(90, 70, 1.0 / 8, 1, type, 3);
                RC<QNIMultiResFilter> filter = filterOver(source, 1, 1.0 / 16, 4, method);
                uint32_t w = 0, h = 0;
                ASSERT_EQ(filter->getDimsAtMag(mag, w, h), QN_STS_SUCCESS);
                // Starting at row 2 makes the first sampling position depend on the scene's
                // origin, so a filter that counted from zero in each strip or scene would give
                // other pixels.
                const QNIScene scene(0, 2, w, h - 2, mag);
                // No view here is taller than 70 * 1.6 = 112 rows, so a height of 1000 puts the
                // scene in one strip. This read is the reference for those that follow.
                auto whole = readScene(*filter, scene, 1000);
                EXPECT_EQ(filter->getMode(), Mode::SINGLE_STRIP);
                // Even 16 rows split the smallest scene: at 0.3 the view has about 21 rows, 19
                // without the first two, which takes two strips. The strip-wise mode is thus
                // reached at each height.
                for (uint32_t stripHeight : {1u, 2u, 5u, 16u}) {
                    auto strips = readScene(*filter, scene, stripHeight);
                    EXPECT_EQ(filter->getMode(), Mode::RESAMPLE_STRIPS);
                    EXPECT_TRUE(sameSamples(*whole, *strips)) << "strip height " << stripHeight;
                }
                // A read of the lower rows alone, as a mosaic begins a tile's read, gives them
                // as the whole read does.
                auto lower = readScene(*filter, QNIScene(0, 11, w, h - 11, mag), 4);
                // Row r of the lower read is view row r + 11, and the whole read begins at view
                // row 2, so the same row is r + 9 there: r = 0 compares row 0 of one with row 9 of
                // the other.
                for (uint16_t b = 0; b < 3; ++b)
                    for (uint32_t r = 0; r < h - 11; ++r)
                        for (uint32_t c = 0; c < w; ++c)
                            ASSERT_EQ(sampleAt(*lower, c, r, b), sampleAt(*whole, c, r + 9, b))
                                << "band " << b << " pixel " << c << ", " << r + 11;
            }
        }
    }
}

// A selective single-resolution stage reduced more than 16 times in area by nearest neighbour
// is read row by row, only the rows the taps need, with the pixels of the strip-wise read (an
// interpolating method reduces by area instead).
TEST(MultiResFilter, RowByRowReadsOnlyTheRowsTheTapsNeed) {
    for (QNIResampleMethod method : {QNIResampleMethod::NEAREST_NEIGHBOR}) {
        SCOPED_TRACE(int(method));
        // At 0.2 each output pixel stands for 5 x 5 source pixels, an area ratio of 25, which is
        // over the limit of 16.
        RC<QNIImageStage> source = reader(300, 240, 1, 1);
        RC<InstrumentedStage> stage = instrument(source);
        RC<QNIMultiResFilter> filter = filterOver(stage, 1, 1.0 / 64, 1, method);
        const QNIScene scene(0, 0, 60, 48, 0.2);
        auto rows = readScene(*filter, scene, 7);
        EXPECT_EQ(filter->getMode(), Mode::ROW_BY_ROW);
        // One source read for each of the 48 output rows, although they are asked for in strips of
        // 7. This is counted before the second readScene, which adds its own reads to the log.
        EXPECT_EQ(stage->reads.size(), 48u);
        for (const auto& read : stage->reads) {
            EXPECT_EQ(read.scene.getMag(), 1);
            EXPECT_LE(read.scene.getNumRows(), 2u);
        }
        EXPECT_EQ(stage->openReads(), 0u);
        // The way of reading is chosen anew at each read, so the same filter now takes the
        // strip-wise path and its output can be compared with the first.
        stage->selective = false;
        auto strips = readScene(*filter, scene, 7);
        EXPECT_EQ(filter->getMode(), Mode::RESAMPLE_STRIPS);
        EXPECT_TRUE(sameSamples(*rows, *strips));
    }
}

// Makes a one-band image whose samples come from a function of column, row and band. Tests can
// then work out what a reduction should give, either from the function or from the stored samples.
RC<BufferImageReader> bufferReader(QNIDataType type, uint32_t w, uint32_t h,
                                   const BufferImageReader::Values& values) {
    RC<BufferImageReader> stage =
        BufferImageReader::create(QNIPixel(QNIColorSpace::GRAYSCALE, 1, type), w, h, values);
    stage->release();
    return stage;
}

// One row of the parameter table. `name` ends up in the gtest test name, so it must be unique and
// hold only letters and digits.
struct AreaCase {
    const char* name;
    QNIResampleMethod method;
    double mag;
    bool pointSamples;  // nearest neighbour: every sample one of the checkerboard's
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of AreaCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only gives the tests their AreaCase through GetParam.
class MultiResArea : public testing::TestWithParam<AreaCase> {};

// Over a one-pixel checkerboard an interpolating method gives mid-grey at every reduction: at
// 2 by its own taps, beyond 2 by the mean of the block each pixel covers; nearest neighbour
// keeps its point samples.
TEST_P(MultiResArea, CheckerboardIsMidGrey) {
    const AreaCase& c = GetParam();
    // The finest pattern there is: neighbours differ by the full 255, so a reduction that skips
    // source pixels shows up as values near 0 or 255.
    RC<BufferImageReader> source = bufferReader(
        QNIDataType::UINT8, 512, 512,
        [](uint32_t col, uint32_t row, uint16_t) { return (col + row) % 2 ? 255 : 0; });
    RC<QNIMultiResFilter> filter = filterOver(source, 1, 1.0 / 64, 1, c.method);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(filter->getDimsAtMag(c.mag, w, h), QN_STS_SUCCESS);
    for (uint32_t stripHeight : {3u, 16u}) {
        const auto out = readScene(*filter, QNIScene(0, 0, w, h, c.mag), stripHeight);
        double sum = 0, worst = 0;
        for (uint32_t r = 0; r < h; ++r) {
            for (uint32_t col = 0; col < w; ++col) {
                const double v = sampleAt(*out, col, r, 0);
                if (c.pointSamples) {
                    ASSERT_TRUE(v == 0 || v == 255) << col << ", " << r;
                }
                sum += v;
                worst = std::max(worst, std::fabs(v - 127.5));
            }
        }
        // Point samples at 1/8 lie 8 cells apart, an even step that stays on one colour of the
        // board, so their mean cannot be near grey.
        if (c.pointSamples) continue;
        EXPECT_NEAR(sum / (double(w) * h), 127.5, 1) << "strip " << stripHeight;
        // Single pixels get more room than the mean, since a block with an odd number of cells
        // cannot be exactly grey: 5 x 5 cells at 0.2 hold 13 of one colour, giving 132.6 or 122.4.
        EXPECT_LE(worst, 48) << "strip " << stripHeight;
    }
}

const AreaCase kAreaCases[] = {
    {"BilinearHalf", QNIResampleMethod::BILINEAR, 0.5, false},
    {"BicubicHalf", QNIResampleMethod::BICUBIC, 0.5, false},
    {"BilinearThird", QNIResampleMethod::BILINEAR, 0.3, false},
    {"BilinearEighth", QNIResampleMethod::BILINEAR, 0.125, false},
    {"BicubicEighth", QNIResampleMethod::BICUBIC, 0.125, false},
    {"BicubicFifth", QNIResampleMethod::BICUBIC, 0.2, false},
    {"NearestEighth", QNIResampleMethod::NEAREST_NEIGHBOR, 0.125, true},
};

// The cases run only through this instantiation, and the last argument names them after the table,
// as in Table/MultiResArea.CheckerboardIsMidGrey/BicubicFifth.
INSTANTIATE_TEST_SUITE_P(Table, MultiResArea, testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// At 1/8 the view is the exact mean of each 8 x 8 block (rounded for integers), the blocks cut
// by the right and lower edges averaged over what they hold, at every strip height; the source
// is read once.
TEST(MultiResFilter, AnEighthIsTheMeanOfItsBlocks) {
    // An irregular pattern, so that a block shifted by a pixel gives another mean. It stays at or
    // below 250.5 and so fits 8 bits; the quarter steps give the float case fractions to average.
    const auto value = [](uint32_t c, uint32_t r, uint16_t) {
        return double((c * 37 + r * 91 + (c * r) % 23) % 251) + (c % 3) * 0.25;
    };
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16, QNIDataType::FLOAT32}) {
        SCOPED_TRACE(int(type));
        // Neither side is a multiple of 8: 203 columns make 25 full blocks and one of 3, 141 rows
        // make 17 and one of 5. The view is therefore 26 x 18, and its corner pixel averages 15
        // samples instead of 64.
        const uint32_t W = 203, H = 141;
        RC<BufferImageReader> source = bufferReader(type, W, H, value);
        RC<InstrumentedStage> stage = instrument(source);
        RC<QNIMultiResFilter> filter =
            filterOver(stage, 1, 1.0 / 64, 1, QNIResampleMethod::BILINEAR);
        for (uint32_t stripHeight : {1u, 5u, 1000u}) {
            const auto out = readScene(*filter, QNIScene(0, 0, 26, 18, 0.125), stripHeight);
            for (uint32_t r = 0; r < 18; ++r) {
                for (uint32_t c = 0; c < 26; ++c) {
                    double sum = 0;
                    uint32_t n = 0;
                    for (uint32_t y = r * 8; y < std::min(r * 8 + 8, H); ++y) {
                        for (uint32_t x = c * 8; x < std::min(c * 8 + 8, W); ++x, ++n) {
                            // Sums the samples as the reader stores them, so the conversion of the
                            // pattern to the sample type does not count as an error of the filter.
                            sum += source->getSample(x, y, 0);
                        }
                    }
                    const double mean = sum / n;
                    // The sum is kept in double and rounded once at the end, halves upwards for
                    // integers. The comparison is exact, so a filter that rounded at an
                    // intermediate step could fail it.
                    const double expected =
                        type == QNIDataType::FLOAT32 ? double(float(mean)) : std::floor(mean + 0.5);
                    ASSERT_EQ(sampleAt(*out, c, r, 0), expected)
                        << "strip " << stripHeight << " pixel " << c << ", " << r;
                }
            }
        }
        // The log covers the reads at all three strip heights, so a row read once per scene has a
        // count of 3.
        const auto counts = stage->rowCounts(1);
        ASSERT_EQ(counts.size(), H);
        for (const auto& [row, count] : counts) EXPECT_EQ(count, 3u) << "row " << row;
    }
}

// Samples equal to the no-data value take no part in a block's mean: across the edge of an
// image's no-data margin the data's mean, and a block of margin alone is no-data.
TEST(MultiResFilter, AreaMeansLeaveNoDataOut) {
    // The margin is 21 columns wide so that its edge falls inside a block rather than between two.
    RC<BufferImageReader> source =
        bufferReader(QNIDataType::UINT8, 64, 16,
                     [](uint32_t c, uint32_t, uint16_t) { return c < 21 ? 0 : 200; });
    QNIPixel noData(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    noData.getSample(0).setValueUint8(0);
    ASSERT_EQ(source->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    RC<QNIMultiResFilter> filter = filterOver(source, 1, 1.0 / 64, 1, QNIResampleMethod::BILINEAR);
    const auto out = readScene(*filter, QNIScene(0, 0, 8, 2, 0.125), 16);
    // Block 2 covers columns 16 to 23, five of margin and three of data. Its mean is 200 from the
    // data alone; counting the zeros would give 600 / 8 = 75. Blocks 0 and 1 are margin throughout
    // and stay 0.
    const double want[8] = {0, 0, 200, 200, 200, 200, 200, 200};
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(sampleAt(*out, c, r, 0), want[c]) << c;
}

// Different X and Y factors: X step 1 and Y step 2 at native 1/2, nearest neighbour at pixel
// centres takes child rows 1, 3, 5, ...
TEST(MultiResFilter, SeparateScaleFactors) {
    RC<QNIImageStage> source = reader(80, 120, 1.0 / 4, 1);
    RC<QNIMultiResFilter> filter;
    filter = QNIMultiResFilter::create();
    filter->release();
    // Set before initialize, the factors turn 80 x 120 into 40 x 30 at magnification 1, in place
    // of the scale of 1 passed below.
    filter->setDeltaMagXY(0.5, 0.25);
    ASSERT_EQ(filter->initialize(source, 1, 1.0 / 8, 1), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getWidth(), 40u);
    EXPECT_EQ(filter->getHeight(), 30u);
    const QNIScene scene(0, 0, 40, 30, 1);
    for (uint32_t stripHeight : {4u, 30u}) {
        auto out = readScene(*filter, scene, stripHeight);
        // One child magnification serves both axes. X needs 0.5 and Y 0.25, so reading at 0.5
        // leaves steps of 0.5 / 0.5 = 1 and 0.5 / 0.25 = 2.
        EXPECT_EQ(filter->getChildScene().getMag(), 0.5);
        EXPECT_EQ(filter->getXStep(), 1);
        EXPECT_EQ(filter->getYStep(), 2);
        for (uint32_t j = 0; j < 30; ++j) {
            for (uint32_t i = 0; i < 40; ++i) {
                // The child image holds 2 * column + 6 * row, and output row j takes child row 2j
                // + 1: i = 0, j = 1 gives 6 * 3 = 18. The cast wraps larger values as the 8-bit
                // samples do, so i = 39, j = 29 gives 432 - 256 = 176.
                const uint8_t expected = uint8_t(2 * i + 6 * (2 * j + 1));
                ASSERT_EQ(*static_cast<const uint8_t*>(out->getSample(i, j, 0)), expected)
                    << "strip height " << stripHeight << " row " << j << " column " << i;
            }
        }
    }
}

TEST(MultiResFilter, ScenesOutsideTheImage) {
    RC<QNIImageStage> source = reader(100, 80, 1.0 / 4, 1);
    RC<QNIMultiResFilter> filter = filterOver(source, 1, 1.0 / 16, 1);
    // At 0.4 the view is 40 x 32, so column 200 lies wholly beyond it. The queries must cope with
    // such a scene, and only readBegin reports it as an error.
    const QNIScene outside(200, 0, 10, 10, 0.4);
    QNIScene readerScene;
    EXPECT_EQ(filter->getModifications(outside), source->getModifications(outside));
    EXPECT_FALSE(filter->getReaderScene(outside, readerScene));
    EXPECT_EQ(filter->getEncodingCost(outside), 0);
    EXPECT_EQ(filter->readBegin(filter->getPixelProps(), outside), QN_STS_SCENE_OUT_OF_RANGE);
    // Partly outside: clipped to the image.
    EXPECT_TRUE(filter->getReaderScene(QNIScene(30, 0, 100, 10, 0.4), readerScene));
    // The part inside the view, columns 30 to 39, is read from the native 0.5, and the cost is the
    // source's own for that reader scene.
    EXPECT_EQ(readerScene.getMag(), 0.5);
    EXPECT_EQ(filter->getEncodingCost(QNIScene(30, 0, 100, 10, 0.4)),
              source->getEncodingCost(readerScene));
    // Pass-through at magnification 1 scales nothing.
    EXPECT_EQ(filter->getModifications(QNIScene(0, 0, 100, 80, 1)) & QNI_MOD_SCALED, 0u);
}

// Failures of the previous stage reach the caller; a failed start leaves no read open.
TEST(MultiResFilter, PassesFailuresOn) {
    // `failStrip` is the index of the source strip that fails, counted from 0. `atBegin` tells
    // whether the failure must already come out of readBegin.
    struct Case {
        const char* name;
        double mag;
        uint32_t failStrip;
        bool atBegin;
    };
    // A resampling read fetches source strips 0 and 1 while it starts, so their failure ends
    // readBegin; strip 3 is fetched later, by readStrip. The pass-through case fails on strip 2
    // and likewise reports it from readStrip.
    const Case cases[] = {{"first fetch", 0.4, 0, true},
                          {"second fetch", 0.4, 1, true},
                          {"later fetch", 0.4, 3, false},
                          {"pass-through", 0.5, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIImageStage> source = reader(200, 200, 1.0 / 4, 1);
        RC<InstrumentedStage> stage = instrument(source);
        stage->failStrip = c.failStrip;
        stage->stripStatus = QN_STS_ERROR_READING_FILE;
        RC<QNIMultiResFilter> filter = filterOver(stage, 1, 1.0 / 16, 1);
        filter->setStripHeight(4);
        const QNIScene scene(0, 0, 60, 60, c.mag);
        const QNStatus begin = filter->readBegin(filter->getPixelProps(), scene);
        if (c.atBegin) {
            EXPECT_EQ(begin, QN_STS_ERROR_READING_FILE);
        } else {
            ASSERT_EQ(begin, QN_STS_SUCCESS);
            QNStatus status = QN_STS_SUCCESS;
            QNISceneBuffer buffer(filter->getPixelProps(), 60, 4);
            for (uint32_t s = 0; status == QN_STS_SUCCESS && s < filter->getNumStrips(); ++s) {
                status = filter->readStrip(buffer, filter->getStripScene(s));
            }
            EXPECT_EQ(status, QN_STS_ERROR_READING_FILE);
            // A read that began has to be ended even after a strip failed. After a failed
            // readBegin the caller makes no such call, so the filter must have closed the source's
            // read by itself for the count below to be 0.
            filter->readEnd();
        }
        EXPECT_EQ(stage->openReads(), 0u);
    }
}

// The filter's own decode refuses a scene whose child scene cannot be formed.
TEST(MultiResFilter, DecodeBeginRefusesSceneOutsideTheImage) {
    // The using declaration makes decodeBegin callable from the test, which gets past readBegin
    // and its own scene check to the one inside the filter.
    struct Exposed : QNIMultiResFilter {
        using QNIMultiResFilter::decodeBegin;
    };
    RC<QNIImageStage> source = reader(100, 80, 1, 1);
    RC<Exposed> filter;
    // Made with new, as create() would give a plain QNIMultiResFilter without the exposed method.
    filter = new Exposed();
    filter->release();
    ASSERT_EQ(filter->initialize(source, 1, 0.25, 1), QN_STS_SUCCESS);
    // Column 150 lies outside the 100-column image, and the second scene asks for magnification 8
    // where the range ends at 1. Both give the filter's own status, not the one readBegin returns.
    EXPECT_EQ(filter->decodeBegin(filter->getPixelProps(), QNIScene(150, 0, 10, 10, 1)),
              QN_STS_FILTER_INVALID_OR_EMPTY_SCENE);
    EXPECT_EQ(filter->decodeBegin(filter->getPixelProps(), QNIScene(0, 0, 10, 10, 8)),
              QN_STS_FILTER_INVALID_OR_EMPTY_SCENE);
}

// push puts a filter on top of the stage only when the stage cannot serve the magnification
// itself: 0.25 is native to the second reader, 0.3 is not. The limits of 0 in rows without a
// filter are not checked.
TEST(MultiResFilter, PushInsertsOnlyWhenNeeded) {
    struct Case {
        double stageMin, stageMax;
        double mag;
        bool inserted;
        double minMag, maxMag;
    };
    const Case cases[] = {{1, 1, 1, false, 0, 0},
                          {1, 1, 0.3, true, 0.125, 1},
                          {1, 1, 3, true, 1, 8},
                          {1.0 / 256, 1, 0.25, false, 0, 0},
                          {1.0 / 256, 1, 0.3, true, 1.0 / 256, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        RC<QNIImageStage> source = reader(64, 64, c.stageMin, c.stageMax);
        QNIImageStage* stage = source.get();
        // push works on a raw pointer that carries a reference and may replace it with the new
        // filter. The extra reference is the one the release at the end of the loop gives back,
        // through whichever stage the pointer then names; without it, `source` would lose its own.
        stage->retain();
        ASSERT_EQ(QNIMultiResFilter::push(stage, c.mag, QNIResampleMethod::BILINEAR),
                  QN_STS_SUCCESS);
        EXPECT_EQ(stage != source.get(), c.inserted);
        if (c.inserted) {
            EXPECT_EQ(stage->getPreviousStage(), source.get());
            EXPECT_DOUBLE_EQ(stage->getMinMagnification(), c.minMag);
            EXPECT_DOUBLE_EQ(stage->getMaxMagnification(), c.maxMag);
        }
        stage->release();
    }
    RC<QNIImageStage> source = reader(64, 64, 1, 1);
    QNIImageStage* stage = source.get();
    // A refused push must leave the pointer as it was. No reference was added here, so none is
    // released.
    EXPECT_EQ(QNIMultiResFilter::push(stage, 0.3, QNIResampleMethod(9)),
              QN_STS_FILTER_INVALID_ARGUMENT);
    EXPECT_EQ(stage, source.get());
}

// The longer side decides, whichever it is: 1000 x 600 and 600 x 1000 give the same result. An
// exact fit would be 32 / 1000 = 0.032, but the answer is the power of two below it, 1/32. A small
// image is enlarged, 16 to 32 at magnification 2.
TEST(MultiResFilter, MagForIcon) {
    EXPECT_EQ(QNIMultiResFilter::magForIcon(1000, 600, 32), 0.03125);
    EXPECT_EQ(QNIMultiResFilter::magForIcon(16, 16, 32), 2);
    RC<QNIImageStage> source = reader(600, 1000, 1, 1);
    EXPECT_EQ(QNIMultiResFilter::magForIcon(*source, 32), 0.03125);
}

}  // namespace
}  // namespace Quenlo::test::multiresfiltertest
