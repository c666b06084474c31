/*
 * Checks how the writer's settings object sizes itself from a pixel format and a scene, and how
 * its setters accept, adjust or refuse values. Tests that need sized settings call init() first,
 * often through initialise(), and later setters are judged against the limits it worked out.
 * Values are then read back, so a refused call shows in its status and in the state it left alone.
 * Float input also brings quantization records, which the last test combines with an image reader
 * to get the integer coding range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "QG4WriterParams.h"
#include "QG4WriterStatus.h"
#include "QNIMaskSource.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNISyntheticImageReader.h"

namespace Quenlo {
namespace {

using QP = QG4WriterParams::QuantizationParams;
// As a no-data value NaN adds nothing to the coding range, as a step it asks for the default step,
// and as a minimum it makes init() fail.
const float kNaN = std::nanf("");

QNIPixel pixelOf(QNIColorSpace space, uint16_t bands, QNIDataType type = QNIDataType::UINT8) {
    return QNIPixel(space, bands, type);
}

void initialise(QG4WriterParams& p, const QNIPixel& pixel, unsigned w, unsigned h,
                const QP* records = nullptr) {
    EXPECT_EQ(p.init(pixel, QNIScene(0, 0, w, h, 1.0), records), QN_STS_SUCCESS);
}

TEST(QG4WriterParams, InitSizesBlocksAndZoomLevelsForTheScene) {
    // In these rows the default zoom count is the number of halvings that bring the shorter side
    // below 32: 2000 reaches 31 after six. The maximum fits halving with rounding up until at most
    // 4 is left, so 20, 10, 5, 3 gives three. Block sizes follow the longer side, capped at 128
    // and 64, so 40x20 gets 40 for both.
    struct Case {
        unsigned w, h;
        unsigned short maxBlock, block;
        unsigned char defaultZoom, zoom, maxZoom;
    } cases[] = {
        {3000, 2000, 128, 64, 6, 6, 9},
        // Below 32 pixels no halving is due, but the encoder still gets one level.
        {40, 20, 40, 40, 0, 1, 3},
        {5, 5, 5, 5, 0, 1, 1},
        {64, 64, 64, 64, 2, 2, 4},
        {200, 33, 128, 64, 1, 1, 4},
    };
    for (const Case& c : cases) {
        QG4WriterParams p;
        ASSERT_EQ(p.init(pixelOf(QNIColorSpace::RGBA, 4), QNIScene(0, 0, c.w, c.h, 1.0), nullptr),
                  QN_STS_SUCCESS)
            << c.w << "x" << c.h;
        EXPECT_EQ(p.getMaxBlockSize(), c.maxBlock) << c.w;
        EXPECT_EQ(p.getBlockSize(), c.block) << c.w;
        EXPECT_EQ(p.getDefaultBlockSize(), c.block) << c.w;
        EXPECT_EQ(p.getDefaultZoomLevels(), c.defaultZoom) << c.w;
        EXPECT_EQ(p.getZoomLevels(), c.zoom) << c.w;
        EXPECT_EQ(p.getMaxZoomLevels(), c.maxZoom) << c.w;
        EXPECT_EQ(QG4WriterParams::getDefaultZoomLevels(c.w, c.h), c.defaultZoom);
        EXPECT_EQ(QG4WriterParams::getMaxZoomLevels(c.w, c.h), c.maxZoom);
    }
}

TEST(QG4WriterParams, ImagesTooSmallForOneLevelAreRefused) {
    // The shorter side decides, even with a width of 100: 4 is refused here, while the 5x5 scene
    // above still gets one level.
    for (unsigned side : {1u, 2u, 4u}) {
        QG4WriterParams p;
        EXPECT_EQ(
            p.init(pixelOf(QNIColorSpace::GRAYSCALE, 1), QNIScene(0, 0, 100, side, 1.0), nullptr),
            QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS)
            << side;
    }
}

TEST(QG4WriterParams, LevelAndBlockSettersCheckTheirLimits) {
    QG4WriterParams p;
    initialise(p, pixelOf(QNIColorSpace::RGBA, 4), 40, 20);
    // A 40x20 scene allows one to three levels. The order of the rows matters: 4 comes after 3, so
    // reading back 3 shows that the refusal left the last accepted value in place.
    struct Case {
        unsigned char levels;
        QNStatus expected;
    } levels[] = {{0, 50703}, {1, 0}, {3, 0}, {4, 50703}};
    for (const Case& c : levels) EXPECT_EQ(p.setZoomLevels(c.levels), c.expected) << int(c.levels);
    EXPECT_EQ(p.getZoomLevels(), 3);
    // These rows run with three levels set; 5 and 40 are the accepted ends of the block range.
    struct Block {
        unsigned short n;
        QNStatus expected;
    } blocks[] = {{4, 50706}, {5, 0}, {40, 0}, {41, 50706}};
    for (const Block& c : blocks) EXPECT_EQ(p.setBlockSize(c.n), c.expected) << c.n;
    EXPECT_EQ(p.getBlockSize(), 40);
    EXPECT_EQ(p.setOverviewCompressionRatio(-1.0), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(p.setOverviewMinArea(-0.5), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(p.getOverviewMinArea(), 16384.0);
    // Five halvings take 3000 to about 94, which fits an icon of 100, while four leave about 188.
    // A 40x20 image fits already, yet the answer is one level, not zero.
    EXPECT_EQ(QG4WriterParams::getZoomLevelsForIcon(3000, 2000, 100), 5);
    EXPECT_EQ(QG4WriterParams::getZoomLevelsForIcon(40, 20, 100), 1);
}

TEST(QG4WriterParams, TargetSizeWithTheAlphaRule) {
    // With the rule and an alpha band, the first three bands share group 0 with the whole budget,
    // band 3 gets group 1 with size 0, and the overall target reads 0. Otherwise the overall
    // target is kept and no groups are made.
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        bool rule;
        int64_t target;
        unsigned short groups;
    } cases[] = {
        {QNIColorSpace::RGBA, 4, true, 0, 2},
        {QNIColorSpace::RGBA, 4, false, 100000, 0},
        {QNIColorSpace::RGB, 3, true, 100000, 0},
    };
    for (const Case& c : cases) {
        QG4WriterParams p;
        initialise(p, pixelOf(c.space, c.bands), 100, 100);
        ASSERT_EQ(p.setTargetFilesize(100000, c.rule), QN_STS_SUCCESS);
        EXPECT_EQ(p.getTargetFilesize(), c.target);
        ASSERT_EQ(p.getNumBandGroups(), c.groups);
        if (c.groups == 0) continue;
        EXPECT_EQ(std::vector<unsigned short>(p.getBandGroupMap(), p.getBandGroupMap() + 4),
                  (std::vector<unsigned short>{0, 0, 0, 1}));
        EXPECT_EQ(std::vector<int64_t>(p.getBandGroupSizes(), p.getBandGroupSizes() + 2),
                  (std::vector<int64_t>{100000, 0}));
    }
}

TEST(QG4WriterParams, BandGroupsKeepTheLastBandLossless) {
    // Row one gives the last band a group of 7000, so it moves to a new group 2 of size 0, which
    // means lossless. Row two needs no move, as group 1 already has size 0. Row three asks for
    // five groups with four bands, and row four maps a band to group 2 when there are just groups
    // 0 and 1.
    struct Case {
        unsigned short groups;
        std::vector<unsigned short> map;
        std::vector<int64_t> sizes;
        QNStatus expected;
        std::vector<unsigned short> endMap;
        std::vector<int64_t> endSizes;
    } cases[] = {
        {2, {0, 0, 1, 1}, {5000, 7000}, 0, {0, 0, 1, 2}, {5000, 7000, 0}},
        {2, {0, 0, 1, 1}, {5000, 0}, 0, {0, 0, 1, 1}, {5000, 0}},
        {5, {0, 0, 1, 1}, {1, 2, 3, 4, 5}, 50730, {0, 0, 0, 1}, {100, 0}},
        {2, {0, 2, 1, 1}, {5000, 0}, 50731, {0, 0, 0, 1}, {100, 0}},
    };
    for (const Case& c : cases) {
        QG4WriterParams p;
        initialise(p, pixelOf(QNIColorSpace::RGBA, 4), 100, 100);
        ASSERT_EQ(p.setTargetFilesize(100, true), QN_STS_SUCCESS);
        ASSERT_EQ(p.setTargetBandGroupSizes(c.groups, c.map.data(), c.sizes.data()), c.expected);
        // A refusal keeps the groups the alpha rule set.
        ASSERT_EQ(p.getNumBandGroups(), c.endSizes.size());
        EXPECT_EQ(std::vector<unsigned short>(p.getBandGroupMap(), p.getBandGroupMap() + 4),
                  c.endMap);
        EXPECT_EQ(
            std::vector<int64_t>(p.getBandGroupSizes(), p.getBandGroupSizes() + c.endSizes.size()),
            c.endSizes);
    }
    // The region's groups do not move the last band.
    QG4WriterParams p;
    initialise(p, pixelOf(QNIColorSpace::RGBA, 4), 100, 100);
    const unsigned short map[] = {0, 0, 1, 1};
    const int64_t sizes[] = {5000, 7000};
    ASSERT_EQ(p.setROITargetBandGroupSizes(2, map, sizes), QN_STS_SUCCESS);
    EXPECT_EQ(p.getROINumBandGroups(), 2);
    EXPECT_EQ(p.getROIBandGroupMap()[3], 1);
}

TEST(QG4WriterParams, FlagsAndChoices) {
    QG4WriterParams p;
    EXPECT_EQ(p.getUseYIQ(), nullptr);
    EXPECT_EQ(p.setUseYIQ(true), QN_STS_SUCCESS);
    ASSERT_NE(p.getUseYIQ(), nullptr);
    EXPECT_TRUE(*p.getUseYIQ());
    // A second choice replaces the first.
    EXPECT_EQ(p.setUseYIQ(false), QN_STS_SUCCESS);
    EXPECT_FALSE(*p.getUseYIQ());
    // Without bit 0 the other bits are dropped, so 2 is stored as 0, while 3 and 9 contain it and
    // are kept whole.
    struct Case {
        unsigned in, stored;
    } ranges[] = {{2, 0}, {3, 3}, {1 | 8, 9}, {0, 0}};
    for (const Case& c : ranges) {
        EXPECT_EQ(p.setGenerateDynamicRange(c.in), QN_STS_SUCCESS);
        EXPECT_EQ(p.getGenerateDynamicRange(), c.stored) << c.in;
    }
    EXPECT_EQ(p.getWeight(), 2.0f);
    EXPECT_EQ(p.getROIWeight(), 1.0f);
    EXPECT_EQ(p.getOverviewLevel(), 4);
}

// A mask source that only counts its references through its life.
class CountedMask : public QNIMaskSource {
public:
    // The counter follows objects, not references: it stays at 1 however many holders there are,
    // and drops to 0 when the last release destroys the mask.
    explicit CountedMask(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CountedMask() override { --*m_alive; }
    QNStatus getMask(const QNIScene&, QNIMask&) override { return 0; }
    QNStatus getArea(const QNIScene&, double&) override { return 0; }
    QNStatus getBBoxScene(const QNIScene&, QNIScene&) const override { return 0; }
    const char* getName() const override { return "m"; }
    int32_t getLayer() const override { return 0; }

private:
    int* m_alive;
};

TEST(QG4WriterParams, RegionIsASceneOrAMaskAndMasksAreHeld) {
    int alive = 0;
    auto* mask = new CountedMask(&alive);
    {
        QG4WriterParams p;
        ASSERT_EQ(p.setROIScene(QNIScene(1, 2, 3, 4, 1.0)), QN_STS_SUCCESS);
        ASSERT_NE(p.getROIScene(), nullptr);
        ASSERT_EQ(p.setROIMask(mask), QN_STS_SUCCESS);
        EXPECT_EQ(p.getROIScene(), nullptr);
        ASSERT_EQ(p.setIconBias(3, mask), QN_STS_SUCCESS);
        // Gives up the test's own reference, so the mask now lives through those that p holds for
        // the region and the icon bias. Setting a scene below drops the first, and the second
        // lasts until p is destroyed.
        mask->release();
        EXPECT_EQ(alive, 1);
        ASSERT_EQ(p.setROIScene(QNIScene(1, 2, 3, 4, 1.0)), QN_STS_SUCCESS);
        EXPECT_EQ(p.getROIMask(), nullptr);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(QG4WriterParams, FloatRecordsAreCheckedAndCompleted) {
    const QNIPixel rgba = pixelOf(QNIColorSpace::RGBA, 4, QNIDataType::FLOAT32);
    QG4WriterParams missing;
    EXPECT_EQ(missing.init(rgba, QNIScene(0, 0, 64, 64, 1.0), nullptr),
              QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_MISSING);

    // The fields are minimum, maximum, no-data value and step. A step of 0 or NaN becomes 2^-16, a
    // step of 0.5 is kept, and the range 0 to 0 is widened to 0 to 1.
    const QP good[] = {{0, 1, kNaN, 0}, {-5, 5, -9, 0.5f}, {2, 2, kNaN, kNaN}, {0, 0, kNaN, 0}};
    QG4WriterParams p;
    initialise(p, rgba, 64, 64, good);
    const QP* r = p.getQuantization();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0].step, std::ldexp(1.0f, -16));
    EXPECT_EQ(r[1].step, 0.5f);
    EXPECT_EQ(r[1].noDataValue, -9.0f);
    EXPECT_EQ(r[2].step, std::ldexp(1.0f, -16));
    EXPECT_EQ(r[3].minimum, 0.0f);
    EXPECT_EQ(r[3].maximum, 1.0f);
    EXPECT_EQ(static_cast<const void*>(p.getQuantizationInfo()), static_cast<const void*>(r));

    // Each array spoils one record and borrows the rest from good. In tooFine, 1e6 / 1e-6 asks for
    // 1e12 steps, more than 32 bits can number.
    const QP nanMin[] = {{kNaN, 1, kNaN, 0}, good[1], good[2], good[3]};
    const QP reversed[] = {good[0], {3, 1, kNaN, 0}, good[2], good[3]};
    const QP tooFine[] = {{0, 1e6f, kNaN, 1e-6f}, good[1], good[2], good[3]};
    for (const QP* bad : {nanMin, reversed, tooFine}) {
        QG4WriterParams q;
        EXPECT_EQ(q.init(rgba, QNIScene(0, 0, 64, 64, 1.0), bad),
                  QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_OVERFLOW);
    }
    // Integer input keeps no records.
    QG4WriterParams integer;
    initialise(integer, pixelOf(QNIColorSpace::RGB, 3), 64, 64, good);
    EXPECT_EQ(integer.getQuantization(), nullptr);
}

// The caller must release() the returned reader. EXPECT is used because the fatal ASSERT macros
// need a function that returns void.
QNISyntheticImageReader* stageOf(const QNIPixel& pixel) {
    QNISyntheticImageReader* r = QNISyntheticImageReader::create();
    EXPECT_EQ(r->initialize(64, 64, pixel), QN_STS_SUCCESS);
    return r;
}

TEST(QG4WriterParams, CodingRangeCoversRangeNoDataAndBackground) {
    const QNIPixel gray16 = pixelOf(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    QNISyntheticImageReader* stage = stageOf(gray16);
    QNIPixel lo(gray16), hi(gray16), noData(gray16);
    lo.getSample(0).setValueFromDouble(100);
    hi.getSample(0).setValueFromDouble(4000);
    // This lies outside 100 to 4000, so it must pull the minimum down to 0 without touching the
    // maximum.
    noData.getSample(0).setValueFromDouble(0);
    ASSERT_EQ(stage->overrideDynamicRange(lo, hi), QN_STS_SUCCESS);
    ASSERT_EQ(stage->overrideNoDataPixel(&noData), QN_STS_SUCCESS);
    QG4WriterParams p;
    initialise(p, gray16, 64, 64);
    int min = -1, max = -1;
    ASSERT_EQ(p.getDynamicRange(*stage, min, max), QN_STS_SUCCESS);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 4000);
    stage->release();

    const QNIPixel grayF = pixelOf(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32);
    QNISyntheticImageReader* fstage = stageOf(grayF);
    // The range 0 to 1 in steps of 1/1024 gives the integer codes 0 to 1024.
    const QP rec[] = {{0, 1, kNaN, 1.0f / 1024}};
    QG4WriterParams f;
    initialise(f, grayF, 64, 64, rec);
    ASSERT_EQ(f.getDynamicRange(*fstage, min, max), QN_STS_SUCCESS);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 1024);
    QNIPixel fNoData(grayF);
    // The same settings object now gives a lower minimum, so the range is worked out from the
    // reader at the call, not fixed by init().
    ASSERT_EQ(fstage->overrideNoDataPixel(&fNoData), QN_STS_SUCCESS);
    ASSERT_EQ(f.getDynamicRange(*fstage, min, max), QN_STS_SUCCESS);
    EXPECT_EQ(min, -42);
    fstage->release();
}

}  // namespace
}  // namespace Quenlo
