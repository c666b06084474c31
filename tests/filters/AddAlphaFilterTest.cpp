/*
 * Checks the alpha band that the filter adds to a stage: how it is published, which mode is
 * settled on, and what each mode writes. Images are small grids of doubles; addAlpha puts a filter
 * on them, readAll reads it strip by strip, and alphaOf reduces the delivered alpha to a grid of 0
 * and 1 for comparison. A mode whose no-data pixel, background pixel or mask is missing falls back
 * to OPAQUE when it is set, so the tests supply these before setMode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "FilterTestStages.h"
#include "QNIAddAlphaFilter.h"
#include "QNIModificationFlags.h"
#include "QNIUtils.h"
#include "RC.h"

namespace Quenlo::test::addalphafiltertest {
namespace {

using Mode = QNIAddAlphaFilter::AddAlphaMode;
using Grid = std::vector<std::vector<double>>;

// Two bands count as RGB as well, which the two-band images below use.
QNIColorSpace spaceOf(uint16_t bands) {
    return bands == 1 ? QNIColorSpace::GRAYSCALE : QNIColorSpace::RGB;
}

// A reader of the grids (one per band, rows of columns).
RC<BufferImageReader> imageOf(QNIDataType type, const std::vector<Grid>& bands) {
    const uint16_t n = uint16_t(bands.size());
    RC<BufferImageReader> reader;
    // The size is taken from the first band, so the others must be at least as large. Grids are
    // indexed row first, hence [r][c] for the position (c, r).
    reader = BufferImageReader::create(
        QNIPixel(spaceOf(n), n, type), uint32_t(bands[0][0].size()), uint32_t(bands[0].size()),
        [&](uint32_t c, uint32_t r, uint16_t b) { return bands[b][r][c]; });
    // The RC holds a reference of its own, so the one that came with create is given back here.
    reader->release();
    return reader;
}

// The number of values decides the number of bands, so it must equal that of the image the pixel
// is set on.
QNIPixel valuePixel(QNIDataType type, const std::vector<double>& values) {
    QNIPixel pixel(spaceOf(uint16_t(values.size())), uint16_t(values.size()), type);
    for (uint16_t b = 0; b < values.size(); ++b) pixel.getSample(b).setValueFromDouble(values[b]);
    return pixel;
}

RC<QNIAddAlphaFilter> addAlpha(QNIImageStage* stage, Mode mode, double threshold = 3.0) {
    RC<QNIAddAlphaFilter> filter;
    filter = QNIAddAlphaFilter::create();
    filter->release();
    EXPECT_EQ(filter->initialize(stage), QN_STS_SUCCESS);
    filter->setThreshold(threshold);
    // Success is expected even when the mode falls back to OPAQUE, so a test that cares which mode
    // it got has to ask getMode.
    EXPECT_EQ(filter->setMode(mode), QN_STS_SUCCESS);
    return filter;
}

// Reads the whole image in strips of the height into one buffer of `pixel`.
std::unique_ptr<QNISceneBuffer> readAll(QNIImageStage& stage, const QNIPixel& pixel,
                                        uint32_t stripHeight = 16, QNStatus expected = 0) {
    // The default of 16 rows is taller than the grids used here and gives a single strip; a
    // smaller height brings strip edges into play. Tests of failing reads pass the exact status
    // they want as `expected`.
    QNStatus status = QN_STS_SUCCESS;
    auto out = readInStrips(stage, pixel, QNIScene(0, 0, stage.getWidth(), stage.getHeight(), 1),
                            stripHeight, status);
    EXPECT_EQ(status, expected);
    return out;
}

double at(const QNISceneBuffer& buffer, uint32_t c, uint32_t r, uint16_t b) {
    // A copy of the band's sample is pointed at the buffer's memory, so the value is converted by
    // the band's own type and the buffer's pixel properties stay as they are.
    QNISample sample = buffer.getPixelProps().getSample(b);
    sample.setValueAddr(buffer.getSample(c, r, b));
    return sample.getValueAsDouble();
}

// The alpha band as a grid of 0 (transparent) and 1 (opaque).
Grid alphaOf(const QNISceneBuffer& buffer) {
    // Alpha is taken to be the last band, so a band selection given to this helper must end with
    // it, as {2, 0, 3} does.
    const uint16_t band = uint16_t(buffer.getNumBands() - 1);
    const QNIDataType type = buffer.getPixelProps().getSample(band).getDataType();
    Grid grid(buffer.getNumRows(), std::vector<double>(buffer.getNumCols()));
    for (uint32_t r = 0; r < buffer.getNumRows(); ++r) {
        for (uint32_t c = 0; c < buffer.getNumCols(); ++c) {
            const double v = at(buffer, c, r, band);
            // Transparent is the minimum of the type, -128 for SINT8 rather than 0. A value
            // between the extremes fails the check, which is why the ramp test reads its alpha
            // with at instead.
            EXPECT_TRUE(v == QNIUtils::getMinValue(type) || v == QNIUtils::getMaxValue(type)) << v;
            grid[r][c] = v == QNIUtils::getMaxValue(type) ? 1 : 0;
        }
    }
    return grid;
}

Grid filled(uint32_t cols, uint32_t rows, double v) {
    return Grid(rows, std::vector<double>(cols, v));
}

// The grid is taken by value, so a shared one such as `zero` can be the base of several cases. The
// block must lie inside the grid, as the indices are not checked.
Grid withBlock(Grid grid, uint32_t c0, uint32_t r0, uint32_t size, double v) {
    for (uint32_t r = r0; r < r0 + size; ++r) {
        for (uint32_t c = c0; c < c0 + size; ++c) grid[r][c] = v;
    }
    return grid;
}

TEST(AddAlphaFilter, PublishesAlphaPixelAndRanges) {
    RC<BufferImageReader> source =
        imageOf(QNIDataType::SINT16, {filled(2, 2, 1), filled(2, 2, 2), filled(2, 2, 3)});
    const QNIPixel noData = valuePixel(QNIDataType::SINT16, {5, 6, 7});
    source->overrideNoDataPixel(&noData);
    RC<QNIAddAlphaFilter> filter = addAlpha(source, Mode::OPAQUE);
    const QNIPixel& pixel = filter->getPixelProps();
    ASSERT_EQ(pixel.getNumBands(), 4);
    EXPECT_EQ(pixel.getColorSpace(), QNIColorSpace::RGBA);
    EXPECT_EQ(pixel.getSample(3).getColor(), QNIColor::ALPHA);
    // Alpha comes after the three colour bands, so its index is 3, and that is the number a band
    // selection uses to ask for it.
    EXPECT_EQ(pixel.getSample(3).getSourceBandIndex(), 3);
    EXPECT_EQ(pixel.getSample(3).getPrecision(), 16u);
    // The source has no range for alpha, so the band spans its whole type.
    EXPECT_EQ(filter->getMinDynamicRange().getSample(3).getValueAsDouble(), -32768);
    EXPECT_EQ(filter->getMaxDynamicRange().getSample(3).getValueAsDouble(), 32767);
    ASSERT_NE(filter->getNoDataPixel(), nullptr);
    // The source's no-data pixel is widened to the filter's bands: 5, 6, 7 and an alpha of 0.
    EXPECT_EQ(filter->getNoDataPixel()->getNumBands(), 4);
    EXPECT_EQ(filter->getNoDataPixel()->getSample(2).getValueAsDouble(), 7);
    EXPECT_EQ(filter->getNoDataPixel()->getSample(3).getValueAsDouble(), 0);
    // No background pixel was set on the source, and the filter does not make one up.
    EXPECT_EQ(filter->getBackgroundPixel(), nullptr);

    // Over a stage with alpha everything is the stage's, reads included.
    RC<QNIAddAlphaFilter> again = addAlpha(filter, Mode::TRANSPARENT);
    EXPECT_EQ(again->getPixelProps(), filter->getPixelProps());
    EXPECT_EQ(again->getMaxDynamicRange(), filter->getMaxDynamicRange());
    EXPECT_EQ(again->getModifications(QNIScene(0, 0, 2, 2, 1)),
              filter->getModifications(QNIScene(0, 0, 2, 2, 1)));
    auto out = readAll(*again, again->getPixelProps());
    // The alpha is opaque although this filter was given TRANSPARENT: it is the alpha of the first
    // filter, passed through.
    EXPECT_EQ(alphaOf(*out), filled(2, 2, 1));
}

TEST(AddAlphaFilter, ModeSelectionAndModifications) {
    // The three booleans say what the source offers, and `result` is the mode the filter should
    // settle on. Bits in neither setBits nor clearedBits are not tested.
    struct Case {
        const char* name;
        Mode mode;
        bool noData, background, mask;
        Mode result;
        uint32_t setBits, clearedBits;
    };
    const uint32_t opaque = QNI_MOD_OPAQUE_ALPHA, interpreted = QNI_MOD_INTERPRETED_ALPHA;
    // The "missing" rows offer the two other references, so a mode that took the wrong one would
    // not fall back and would be caught. "no-data missing", for instance, still has a background
    // pixel and a mask. A mode that depends on the image reports interpreted alpha, the fallback
    // reports opaque alpha, and the ramp reports neither.
    const Case cases[] = {
        {"opaque", Mode::OPAQUE, false, false, false, Mode::OPAQUE, opaque, interpreted},
        {"no-data missing", Mode::NO_DATA, false, true, true, Mode::OPAQUE, opaque, interpreted},
        {"no-data", Mode::NO_DATA, true, false, false, Mode::NO_DATA, interpreted, opaque},
        {"background missing", Mode::BACKGROUND_CLEANED, true, false, true, Mode::OPAQUE, opaque,
         interpreted},
        {"background", Mode::BACKGROUND_THRESHOLD, false, true, false, Mode::BACKGROUND_THRESHOLD,
         interpreted, opaque},
        {"mask missing", Mode::MASK_FILL, true, true, false, Mode::OPAQUE, opaque, interpreted},
        {"mask", Mode::MASK, false, false, true, Mode::MASK, interpreted, opaque},
        {"transparent", Mode::TRANSPARENT, false, false, false, Mode::TRANSPARENT, interpreted,
         opaque},
        {"ramp", Mode::RAMP, false, false, false, Mode::RAMP, 0, opaque | interpreted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> source = imageOf(QNIDataType::UINT8, {filled(3, 3, 0)});
        const QNIPixel value = valuePixel(QNIDataType::UINT8, {0});
        if (c.noData) source->overrideNoDataPixel(&value);
        if (c.background) source->overrideBackgroundPixel(&value);
        RC<FakeMaskSource> mask;
        // The rectangle has no influence here, since the test reads no pixels; what counts is
        // whether a mask exists.
        mask = FakeMaskSource::create(QNIGeomRect<int, true>{0, 0, 1, 1});
        mask->release();
        RC<InstrumentedStage> stage;
        stage = InstrumentedStage::create(source);
        stage->release();
        // The mask is offered by the previous stage and setMask is not called, so the filter has
        // to find it there. This must be in place before addAlpha, which settles the mode.
        if (c.mask) stage->mask = mask;
        RC<QNIAddAlphaFilter> filter = addAlpha(stage, c.mode);
        EXPECT_EQ(filter->getMode(), c.result);
        const uint32_t flags = filter->getModifications(QNIScene(0, 0, 3, 3, 1));
        // With setBits 0, as for the ramp, this check passes whatever the flags are, and the next
        // one does the work.
        EXPECT_EQ(flags & c.setBits, c.setBits);
        EXPECT_EQ(flags & c.clearedBits, 0u);
    }
}

TEST(AddAlphaFilter, InvalidModeFailsEveryStrip) {
    RC<BufferImageReader> source = imageOf(QNIDataType::UINT8, {filled(3, 3, 0)});
    RC<QNIAddAlphaFilter> filter = addAlpha(source, Mode::OPAQUE);
    // The bad mode is not simply ignored: the filter worked as OPAQUE until now, and after the
    // refused call its reads fail too.
    EXPECT_EQ(filter->setMode(Mode(12)), QN_STS_FAILURE);
    readAll(*filter, filter->getPixelProps(), 16, QN_STS_FAILURE);
    // A mask set later does not change a mode that fell back.
    RC<FakeMaskSource> mask;
    mask = FakeMaskSource::create(QNIGeomRect<int, true>{0, 0, 1, 1});
    mask->release();
    // There is no mask yet, so the call succeeds by falling back to OPAQUE, and it replaces the
    // invalid mode as well.
    EXPECT_EQ(filter->setMode(Mode::MASK), QN_STS_SUCCESS);
    EXPECT_EQ(filter->setMask(mask), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getMode(), Mode::OPAQUE);
}

// `reference` has one value for each band and `bands` one grid for each band. The exact modes take
// no notice of the threshold, but it has to be filled in.
struct MatchCase {
    const char* name;
    QNIDataType type;
    Mode mode;
    double threshold;
    std::vector<double> reference;  // no-data or background pixel
    std::vector<Grid> bands;
    Grid alpha;
};

TEST(AddAlphaFilter, MatchingModes) {
    // NaN compares unequal to everything, itself included, so a NaN reference makes no pixel
    // transparent.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto U8 = QNIDataType::UINT8;
    // A pixel is transparent only if each band is near enough to the reference: with threshold 3
    // and reference 0, (3, 0, 2) matches and (4, 0, 0) does not. Distances must not wrap: 127 lies
    // 255 away from -128, beyond the threshold of 200, while -1 lies 127 away. For UINT32 a
    // wrapped 0 - 4294967295 would come out as 1 and match wrongly. The float case ignores its
    // threshold, so 0.25 stays opaque though it is within 3 of 0.5.
    const MatchCase cases[] = {
        {"threshold 3",
         U8,
         Mode::NO_DATA_THRESHOLD,
         3,
         {0, 0, 0},
         {{{3, 4}}, {{0, 0}}, {{2, 0}}},
         {{0, 1}}},
        {"threshold 3.9 truncates",
         U8,
         Mode::NO_DATA_THRESHOLD,
         3.9,
         {0, 0, 0},
         {{{3, 4}}, {{0, 0}}, {{2, 0}}},
         {{0, 1}}},
        {"negative threshold acts as 0",
         U8,
         Mode::NO_DATA_THRESHOLD,
         -5,
         {1},
         {{{1, 2}}},
         {{0, 1}}},
        {"huge threshold saturates",
         U8,
         Mode::BACKGROUND_THRESHOLD,
         1e12,
         {0},
         {{{0, 255}}},
         {{0, 0}}},
        {"signed distance",
         QNIDataType::SINT8,
         Mode::NO_DATA_THRESHOLD,
         200,
         {-128},
         {{{127, -1}}},
         {{1, 0}}},
        {"uint32 extremes",
         QNIDataType::UINT32,
         Mode::NO_DATA_THRESHOLD,
         1,
         {4294967295.0},
         {{{0, 4294967294.0}}},
         {{1, 0}}},
        {"float compares exactly",
         QNIDataType::FLOAT32,
         Mode::NO_DATA_THRESHOLD,
         3,
         {0.5},
         {{{0.5, 0.25}}},
         {{0, 1}}},
        {"exact no-data",
         QNIDataType::UINT16,
         Mode::NO_DATA,
         3,
         {7, 9},
         {{{7, 7, 8}}, {{9, 10, 9}}},
         {{0, 1, 1}}},
        {"background", QNIDataType::SINT32, Mode::BACKGROUND, 3, {-3}, {{{-3, 3}}}, {{0, 1}}},
        {"NaN no-data matches nothing",
         QNIDataType::FLOAT32,
         Mode::NO_DATA,
         3,
         {nan},
         {{{nan, 0.0}}},
         {{1, 1}}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> source = imageOf(c.type, c.bands);
        const QNIPixel reference = valuePixel(c.type, c.reference);
        if (c.reference.size() == 1 && std::isnan(c.reference[0])) {
            QNIPixel nanPixel = reference;
            // The NaN is written directly as a 32-bit float into band 0, so this branch suits only
            // a FLOAT32 case with one band.
            nanPixel.setSampleValueFloat32(0, std::numeric_limits<float>::quiet_NaN());
            source->overrideNoDataPixel(&nanPixel);
        } else {
            // Both pixels get the same values, so the case may name a no-data or a background mode
            // and neither falls back.
            source->overrideNoDataPixel(&reference);
            source->overrideBackgroundPixel(&reference);
        }
        RC<QNIAddAlphaFilter> filter = addAlpha(source, c.mode, c.threshold);
        ASSERT_EQ(filter->getMode(), c.mode);
        auto out = readAll(*filter, filter->getPixelProps());
        EXPECT_EQ(alphaOf(*out), c.alpha);
        for (uint16_t b = 0; b < c.bands.size(); ++b) {
            // The colour bands must pass through unchanged. Column 1 exists in each case and is
            // not NaN, which would fail even when copied correctly.
            EXPECT_EQ(at(*out, 1, 0, b), source->getSample(1, 0, b));
        }
    }
}

// A request for bands 2 and 0 with alpha: the planes get those bands, the alpha tests every
// colour band, band 1 included; in the clean-up modes too.
TEST(AddAlphaFilter, BandSelectionStillTestsEveryBand) {
    for (Mode mode : {Mode::NO_DATA, Mode::NO_DATA_CLEANED}) {
        SCOPED_TRACE(int(mode));
        const Grid zeros = filled(7, 7, 0);
        // Bands 0 and 2 equal the reference everywhere, so only band 1 tells the block apart. A
        // test of just the requested bands would make the whole image transparent. The block is 3
        // by 3, large enough to survive the clean-up, so both modes give the same alpha.
        RC<BufferImageReader> source =
            imageOf(QNIDataType::UINT8,
                    {filled(7, 7, 11), withBlock(zeros, 2, 2, 3, 50), filled(7, 7, 33)});
        const QNIPixel reference = valuePixel(QNIDataType::UINT8, {11, 0, 33});
        source->overrideNoDataPixel(&reference);
        RC<QNIAddAlphaFilter> filter = addAlpha(source, mode);
        const uint16_t bands[] = {2, 0, 3};
        const QNIPixel request(filter->getPixelProps(), bands, 3);
        auto out = readAll(*filter, request);
        // Plane 0 holds source band 2, which is 33, and plane 1 source band 0, which is 11.
        EXPECT_EQ(at(*out, 0, 0, 0), 33);
        EXPECT_EQ(at(*out, 4, 4, 1), 11);
        EXPECT_EQ(alphaOf(*out), withBlock(filled(7, 7, 0), 2, 2, 3, 1));
    }
}

// A request without alpha in the modes that read the full pixel reads the requested bands.
TEST(AddAlphaFilter, RequestWithoutAlphaReadsTheRequestedPixel) {
    for (Mode mode : {Mode::NO_DATA, Mode::NO_DATA_CLEANED, Mode::NO_DATA_THRESHOLD, Mode::MASK}) {
        SCOPED_TRACE(int(mode));
        RC<BufferImageReader> source =
            imageOf(QNIDataType::UINT16, {filled(4, 3, 1), filled(4, 3, 2), filled(4, 3, 3)});
        // Without this pixel the no-data modes would fall back to OPAQUE and their own read paths
        // would not be exercised.
        const QNIPixel reference = valuePixel(QNIDataType::UINT16, {1, 2, 3});
        source->overrideNoDataPixel(&reference);
        RC<QNIAddAlphaFilter> filter = addAlpha(source, mode);
        const uint16_t bands[] = {2};
        // Strips of two rows over three rows leave a last strip of one row. The pixel checked
        // below, (3, 2), lies in that strip and in the last column.
        auto out = readAll(*filter, QNIPixel(filter->getPixelProps(), bands, 1), 2);
        EXPECT_EQ(out->getNumBands(), 1);
        EXPECT_EQ(at(*out, 3, 2, 0), 3);
    }
}

TEST(AddAlphaFilter, RampPerType) {
    struct Case {
        QNIDataType type;
        uint32_t cols;
        std::vector<double> values;
    };
    // Column c of n lies c / n of the way from the minimum. For UINT8 column 3 of 4 gives 3 * 255
    // / 4 = 191.25, cut to 191; for SINT8 the same step gives -128 + 191 = 63. The floating-point
    // types go from 0 towards 1. The last column stops short of the maximum, since c / n stays
    // below 1.
    const Case cases[] = {
        {QNIDataType::UINT8, 4, {0, 63, 127, 191}},
        {QNIDataType::SINT8, 4, {-128, -65, -1, 63}},
        {QNIDataType::SINT32, 2, {-2147483648.0, 0}},
        {QNIDataType::UINT16, 2, {0, 32767}},
        {QNIDataType::FLOAT32, 4, {0, 0.25, 0.5, 0.75}},
        {QNIDataType::FLOAT64, 4, {0, 0.25, 0.5, 0.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        RC<BufferImageReader> source = imageOf(c.type, {filled(c.cols, 2, 0)});
        RC<QNIAddAlphaFilter> filter = addAlpha(source, Mode::RAMP);
        auto out = readAll(*filter, filter->getPixelProps());
        // Both rows expect the same values, because the ramp depends on the column alone.
        for (uint32_t r = 0; r < 2; ++r) {
            for (uint32_t col = 0; col < c.cols; ++col) {
                EXPECT_EQ(at(*out, col, r, 1), c.values[col]) << "column " << col;
            }
        }
    }
}

TEST(AddAlphaFilter, MaskModes) {
    for (bool withNoData : {false, true}) {
        for (Mode mode : {Mode::MASK, Mode::MASK_FILL}) {
            SCOPED_TRACE(testing::Message() << int(mode) << " no-data " << withNoData);
            RC<BufferImageReader> source =
                imageOf(QNIDataType::UINT8, {filled(5, 4, 100), filled(5, 4, 120)});
            const QNIPixel noData = valuePixel(QNIDataType::UINT8, {9, 8});
            if (withNoData) source->overrideNoDataPixel(&noData);
            RC<FakeMaskSource> mask;
            // The mask covers columns 1 to 3 and rows 1 to 2, as the grid `inside` shows.
            mask = FakeMaskSource::create(QNIGeomRect<int, true>{1, 1, 3, 2});
            mask->release();
            // The filter is built by hand because addAlpha sets the mode at once. The mask has to
            // be there first, or the mode would fall back to OPAQUE.
            RC<QNIAddAlphaFilter> filter;
            filter = QNIAddAlphaFilter::create();
            filter->release();
            ASSERT_EQ(filter->initialize(source), QN_STS_SUCCESS);
            filter->setMask(mask);
            ASSERT_EQ(filter->setMode(mode), QN_STS_SUCCESS);
            auto out = readAll(*filter, filter->getPixelProps(), 3);
            const Grid inside = {
                {0, 0, 0, 0, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}};
            EXPECT_EQ(alphaOf(*out), inside);
            // MASK leaves the colours outside the mask alone. MASK_FILL replaces them with the
            // no-data pixel, 9 in band 0, or with 0 where the source has none.
            const double outside = mode == Mode::MASK ? 100 : (withNoData ? 9 : 0);
            EXPECT_EQ(at(*out, 0, 0, 0), outside);
            EXPECT_EQ(at(*out, 2, 1, 0), 100);
            EXPECT_EQ(at(*out, 2, 2, 1), 120);
            // Four rows in strips of three make two strips, and the mask is read once for each.
            EXPECT_EQ(mask->scenes.size(), 2u);
        }
    }
    // A failing mask fails the strip.
    RC<BufferImageReader> source = imageOf(QNIDataType::UINT8, {filled(2, 2, 1)});
    RC<FakeMaskSource> mask;
    mask = FakeMaskSource::create(QNIGeomRect<int, true>{0, 0, 0, 0});
    mask->release();
    // The read must return this very status, so a filter that turned it into a general failure
    // would be noticed.
    mask->status = QN_STS_BAD_PARAMETER;
    RC<QNIAddAlphaFilter> filter;
    filter = QNIAddAlphaFilter::create();
    filter->release();
    filter->initialize(source);
    filter->setMask(mask);
    filter->setMode(Mode::MASK);
    readAll(*filter, filter->getPixelProps(), 16, QN_STS_BAD_PARAMETER);
}

TEST(AddAlphaFilter, PushOnlyWhenAlphaIsWantedAndMissing) {
    RC<BufferImageReader> source = imageOf(QNIDataType::UINT8, {filled(2, 2, 1)});
    QNIImageStage* stage = source.get();
    // The wanted pixel has no alpha, so nothing is pushed and the pointer keeps its value.
    EXPECT_EQ(QNIAddAlphaFilter::push(stage, source->getPixelProps(), Mode::OPAQUE), 0);
    EXPECT_EQ(stage, source.get());
    const QNIPixel wanted = QNIAddAlphaFilter::addAlphaSampleOrReturn(source->getPixelProps());
    // This reference is matched by the release at the end, which is called on the filter that has
    // taken the stage's place; `source` keeps its own.
    stage->retain();
    ASSERT_EQ(QNIAddAlphaFilter::push(stage, wanted, Mode::NO_DATA), 0);
    ASSERT_NE(stage, source.get());
    EXPECT_TRUE(stage->getPixelProps().hasAlphaBand());
    QNIImageStage* withAlpha = stage;
    // The stage already has alpha, so no second filter is added, although a different mode is
    // asked for.
    EXPECT_EQ(QNIAddAlphaFilter::push(stage, wanted, Mode::OPAQUE), 0);
    EXPECT_EQ(stage, withAlpha);
    stage->release();
}

struct CleanUpCase {
    const char* name;
    QNIDataType type;
    double threshold;
    Grid image;  // one band, no-data 0 unless said
    Grid alpha;
    uint32_t stripHeight = 16;
};

// After the pixel test an opening removes opaque areas in which no 3 by 3 block fits, and a
// closing then fills small transparent holes. That is why a single pixel and a 2 by 2 block
// vanish, a 3 by 3 block stays and a one-pixel hole closes.
TEST(AddAlphaFilter, CleanUpTestOpeningAndClosing) {
    const auto U8 = QNIDataType::UINT8;
    // Seven columns and rows leave a margin of two around a 3 by 3 block at (2, 2). With a margin
    // of one, the closing would reach the image's edge and, being clipped there, would leave it
    // opaque.
    const Grid zero = filled(7, 7, 0);
    const Grid full = filled(7, 7, 200);
    Grid isolated = zero;
    isolated[3][3] = 200;
    Grid hole = full;
    hole[3][3] = 0;
    // Here floats do obey the threshold, unlike in NO_DATA_THRESHOLD: a block of 1 is lost within
    // 3 of the no-data value 0, while a block of 0.5 stands out with threshold 0.1. In the last
    // case the block covers rows 3 to 5 and strips have four rows. Row 3 ends the first strip and
    // is eroded; rows 4 and 5 survive in the second, and the closing adds row 6.
    const CleanUpCase cases[] = {
        {"10 is opaque at once", U8, 3, filled(4, 4, 10), filled(4, 4, 1)},
        {"no-data matches", U8, 3, filled(4, 4, 0), filled(4, 4, 0)},
        // The border beyond the image holds no-data: the ring at the edge matches, and the
        // closing, clipped at the image's edges, fills it again.
        {"5 among 5 is opaque", U8, 3, filled(8, 8, 5), filled(8, 8, 1)},
        {"2 among 2 matches", U8, 3, filled(4, 4, 2), filled(4, 4, 0)},
        {"isolated pixel removed", U8, 3, isolated, filled(7, 7, 0)},
        {"3x3 block survives", U8, 3, withBlock(zero, 2, 2, 3, 200),
         withBlock(filled(7, 7, 0), 2, 2, 3, 1)},
        {"2x2 block removed", U8, 3, withBlock(zero, 2, 2, 2, 200), filled(7, 7, 0)},
        {"hole closed", U8, 3, hole, filled(7, 7, 1)},
        {"floats within 3 all match", QNIDataType::FLOAT32, 3, withBlock(zero, 2, 2, 3, 1),
         filled(7, 7, 0)},
        {"float block with small threshold", QNIDataType::FLOAT64, 0.1,
         withBlock(zero, 2, 2, 3, 0.5), withBlock(filled(7, 7, 0), 2, 2, 3, 1)},
        {"signed 16-bit block", QNIDataType::SINT16, 3, withBlock(zero, 2, 2, 3, -900),
         withBlock(filled(7, 7, 0), 2, 2, 3, 1)},
        {"32-bit block", QNIDataType::UINT32, 3, withBlock(zero, 2, 2, 3, 4000000000.0),
         withBlock(filled(7, 7, 0), 2, 2, 3, 1)},
        {"negative threshold acts as 0", U8, -4, filled(4, 4, 1), filled(4, 4, 1)},
        {"huge threshold saturates", U8, 1e12, filled(4, 4, 255), filled(4, 4, 0)},
        // The passes stop at strip edges: the block's top row is alone in its strip and eroded;
        // the closing, clipped at the next strip's end, reaches the row below the block.
        {"passes bounded by the strip", U8, 3, withBlock(zero, 2, 3, 3, 200),
         withBlock(filled(7, 7, 0), 2, 4, 3, 1), 4},
    };
    for (const CleanUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> source = imageOf(c.type, {c.image});
        const QNIPixel noData = valuePixel(c.type, {0});
        source->overrideNoDataPixel(&noData);
        RC<InstrumentedStage> stage;
        stage = InstrumentedStage::create(source);
        stage->release();
        RC<QNIAddAlphaFilter> filter = addAlpha(stage, Mode::NO_DATA_CLEANED, c.threshold);
        auto out = readAll(*filter, filter->getPixelProps(), c.stripHeight);
        EXPECT_EQ(alphaOf(*out), c.alpha);
        // The clean-up changes only the alpha: the isolated pixel keeps its 200 while its alpha
        // becomes transparent. The smallest image is 4 by 4, so (3, 3) exists in each.
        EXPECT_EQ(at(*out, 3, 3, 0), c.image[3][3]);
        // Every source row once, through the padded buffer.
        for (const auto& [row, count] : stage->rowCounts(1)) EXPECT_EQ(count, 1u) << row;
        // A row that was not read has no entry and would escape the loop above; comparing the
        // number of rows catches it.
        EXPECT_EQ(stage->rowCounts(1).size(), c.image.size());
    }
}

TEST(AddAlphaFilter, BackgroundCleanedUsesTheBackgroundPixel) {
    RC<BufferImageReader> source =
        imageOf(QNIDataType::UINT8, {withBlock(filled(8, 8, 40), 2, 2, 4, 90)});
    const QNIPixel background = valuePixel(QNIDataType::UINT8, {40});
    source->overrideBackgroundPixel(&background);
    // The source has no no-data pixel, so a filter that looked for that one would fall back to
    // OPAQUE and fail.
    RC<QNIAddAlphaFilter> filter = addAlpha(source, Mode::BACKGROUND_CLEANED);
    auto whole = readAll(*filter, filter->getPixelProps(), 16);
    EXPECT_EQ(alphaOf(*whole), withBlock(filled(8, 8, 0), 2, 2, 4, 1));
    // Strips of three rows: the block's row 2 is alone in its strip and eroded away.
    auto strips = readAll(*filter, filter->getPixelProps(), 3);
    // Rows 3 to 5 of the block fill the second strip from top to bottom. They survive because the
    // passes do not look beyond the strip, so only row 2 is taken out of the expected grid.
    Grid expected = withBlock(filled(8, 8, 0), 2, 2, 4, 1);
    expected[2] = filled(8, 1, 0)[0];
    EXPECT_EQ(alphaOf(*strips), expected);
}

// The edge rule: 1 between a column of 0 and a column of 9 says opaque (g = 4 >= q = 2 and
// (0 + 9 + 0 + 1 - 4) / 2 > 0), so the opening keeps it beside the 9s.
TEST(AddAlphaFilter, CleanUpEdgeRule) {
    const Grid image(9, std::vector<double>{0, 0, 0, 1, 9, 9, 9, 9});
    RC<BufferImageReader> source = imageOf(QNIDataType::UINT8, {image});
    const QNIPixel noData = valuePixel(QNIDataType::UINT8, {0});
    source->overrideNoDataPixel(&noData);
    // The default threshold of 3 applies, so by distance from the no-data value alone the 1 would
    // count as transparent; only the edge rule makes it opaque.
    RC<QNIAddAlphaFilter> filter = addAlpha(source, Mode::NO_DATA_CLEANED);
    auto out = readAll(*filter, filter->getPixelProps());
    // Only the middle row is compared, as it lies far from the no-data border above and below the
    // image.
    EXPECT_EQ(alphaOf(*out)[4], (std::vector<double>{0, 0, 0, 1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace Quenlo::test::addalphafiltertest
