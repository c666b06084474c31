/*
 * Checks a filter that presents many image tiles as one mosaic, using a tile manager that counts
 * opens, live stages, and begun and ended reads. The tests first cover what initialize derives
 * from the tiles: size, resolution, magnification range, pixel layout and names. They then read
 * scenes strip by strip and compare both the pixels and the counters, so that a right picture got
 * by opening too many tiles still fails. Tiles hold one constant value each, which lets a pixel
 * tell which tile it came from. The last tests cover scene queries, failing tiles and a mosaic
 * described by a ready image and index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MosaicTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIEmbeddedImage.h"
#include "QNIFilterStatus.h"
#include "QNIMemoryRStarTree.h"
#include "QNIMetadataAcc.h"
#include "QNIModificationFlags.h"
#include "QNIMosaicFilter.h"
#include "QNIPipelineBuilder.h"

namespace mosaicfiltertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// The default layout of the tiles and also the one most reads ask for.
const QNIPixel kGray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);

RC<CountingTileManager> manager(const QNIPixel& pixel = kGray) {
    return adopt(new CountingTileManager(pixel));
}

// A grid of cols x rows tiles of size x size pixels, tile i holding the value i + 1.
RC<CountingTileManager> grid(uint32_t cols, uint32_t rows, uint32_t size) {
    // Tiles are numbered along the rows, so tile r * cols + c sits at column c and row r. Values
    // start at 1 to keep 0 for places without a tile: in a 4 x 3 grid of 16-pixel tiles, pixel
    // (20, 20) lies in tile 5 and reads 6.
    RC<CountingTileManager> m = manager();
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            m->addTile(size, size, c * size, r * size, {double(r * cols + c + 1)});
        }
    }
    return m;
}

// deleteImages decides whether a tile's stage is let go once its rows are read or stays open for
// later reads. The status is checked with EXPECT because the function returns a value.
RC<QNIMosaicFilter> mosaicOver(
    QNIImageStageManager* m, bool deleteImages = true, bool mixed = true,
    QNIMosaicFilter::AlphaMode mode = QNIMosaicFilter::AlphaWhenTilesHaveIt) {
    RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
    mosaic->setDeleteImages(deleteImages);
    EXPECT_EQ(mosaic->initialize(m, nullptr, mixed, true, mode), QN_STS_SUCCESS);
    return mosaic;
}

// Records the stages it is shown.
struct RecordingCallback : QNIMosaicFilter::InSceneCallback {
    // The tile is noted before the checks, so the list includes the tile at which the walk was
    // stopped.
    QNStatus onImageStage(const QNIScene&, uint32_t tile, QNIEmbeddedImage* embedded,
                          QNIImageStage* stage) override {
        tiles.push_back(tile);
        if (embedded == nullptr || stage == nullptr) return QN_STS_FAILURE;
        return tiles.size() == failAt ? QN_STS_BAD_CONTEXT : QN_STS_SUCCESS;
    }
    std::vector<uint32_t> tiles;
    // Counts from 1: with 2 the second tile gives the error. The list is never empty when
    // compared, so the default 0 stops nothing.
    size_t failAt = 0;
};

// Counts the tiles it wraps; wraps nothing, so the stage passes unchanged.
struct CountingBuilder : QNIPipelineBuilder {
    // The stage reference is left as it came, which makes the list of built tiles the only effect.
    QNStatus buildTileStage(uint32_t tile, QNIImageStage*&) override {
        built.push_back(tile);
        return QN_STS_SUCCESS;
    }
    std::vector<uint32_t> built;
};

}  // namespace

TEST(MosaicFilter, NoTilesIsRefusedByBothForms) {
    RC<CountingTileManager> empty = manager();
    RC<QNIMosaicFilter> discovery = adopt(QNIMosaicFilter::create());
    EXPECT_EQ(discovery->initialize(empty, nullptr, true, true, QNIMosaicFilter::AlphaAlways),
              QN_STS_FILTER_INVALID_ARGUMENT);
    // The image and the index are real objects, so null arguments cannot be the reason for the
    // refusal.
    RC<TestTileStage> image = adopt(makeTile(10, 10, kGray, QNIGeoCoord(), {1}));
    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    RC<QNIMosaicFilter> templated = adopt(QNIMosaicFilter::create());
    EXPECT_EQ(templated->initialize(empty, image, tree, QNIMosaicFilter::AlphaAlways),
              QN_STS_FILTER_INVALID_ARGUMENT);
}

// The size is that of the union in pixels of the finest tile: 16 pixels at resolution 2 cover 32,
// so a coarse tile starting at column 32 makes the mosaic 64 wide. The expected minimum
// magnification halves from 1 until the picture has about 32 x 32 pixels: 256 x 192 still has 3072
// pixels at 0.25 but 768 at 0.125. A tile's own range is scaled by its resolution, so 0.25 to 4 at
// resolution 2 becomes 0.125 to 2.
TEST(MosaicFilter, GeometryOfTheTiles) {
    struct Case {
        const char* name;
        // width, height, col, row, resolution and optionally the magnification range
        std::vector<std::vector<double>> tiles;
        bool mixed;
        QNStatus status;
        uint32_t width, height;
        double minMag, maxMag;
    };
    const Case cases[] = {
        {"one small tile", {{30, 30, 0, 0, 1}}, false, QN_STS_SUCCESS, 30, 30, 1, 1},
        {"side by side",
         {{40, 30, 0, 0, 1}, {40, 30, 40, 0, 1}},
         false,
         QN_STS_SUCCESS,
         80,
         30,
         0.5,
         1},
        {"far apart",
         {{64, 64, 0, 0, 1}, {64, 64, 192, 128, 1}},
         false,
         QN_STS_SUCCESS,
         256,
         192,
         0.125,
         1},
        {"a coarse tile, mixed allowed",
         {{32, 32, 0, 0, 1}, {16, 16, 32, 0, 2}},
         true,
         QN_STS_SUCCESS,
         64,
         32,
         0.5,
         1},
        {"a coarse tile of a wider range",
         {{32, 32, 0, 0, 1}, {16, 16, 32, 0, 2, 0.25, 4}},
         true,
         QN_STS_SUCCESS,
         64,
         32,
         0.125,
         2},
        {"a coarse tile, mixed refused",
         {{32, 32, 0, 0, 1}, {16, 16, 32, 0, 2}},
         false,
         QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<CountingTileManager> m = manager();
        for (const auto& t : c.tiles) {
            TileSpec& spec = m->addTile(uint32_t(t[0]), uint32_t(t[1]), t[2], t[3], {1}, t[4]);
            // The optional range has to be in the spec before initialize looks at the tiles.
            if (t.size() > 5) {
                spec.minMag = t[5];
                spec.maxMag = t[6];
            }
        }
        RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
        ASSERT_EQ(
            mosaic->initialize(m, nullptr, c.mixed, false, QNIMosaicFilter::AlphaWhenTilesHaveIt),
            c.status);
        // The static check must agree with initialize, for refusals too.
        EXPECT_EQ(QNIMosaicFilter::checkResolutionConformance(m, c.mixed), c.status);
        // A refused mosaic has no geometry to compare.
        if (c.status != QN_STS_SUCCESS) continue;
        EXPECT_EQ(mosaic->getWidth(), c.width);
        EXPECT_EQ(mosaic->getHeight(), c.height);
        EXPECT_EQ(mosaic->getMinMagnification(), c.minMag);
        EXPECT_EQ(mosaic->getMaxMagnification(), c.maxMag);
        // The georeference names the centre of the union's upper-left pixel.
        EXPECT_DOUBLE_EQ(mosaic->getGeoCoord().getX(), 0);
        EXPECT_DOUBLE_EQ(mosaic->getGeoCoord().getY(), 0);
        EXPECT_EQ(mosaic->getGeoCoord().getXRes(), 1);
        EXPECT_EQ(mosaic->getGeoCoord().getYRes(), -1);
        uint32_t w = 0, h = 0;
        // Just outside either end of the range is refused, while the minimum itself is accepted
        // below.
        EXPECT_EQ(mosaic->getDimsAtMag(c.minMag * 0.999, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
        EXPECT_EQ(mosaic->getDimsAtMag(c.maxMag * 1.001, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
        ASSERT_EQ(mosaic->getDimsAtMag(c.minMag, w, h), QN_STS_SUCCESS);
        // The picture at the smallest magnification stays near 1024 pixels, with some slack along
        // its edges: 80 x 30 at 0.5 is 40 x 15, or 600 pixels.
        EXPECT_LE(double(w) * h, 1024 + 2 * (w + h));
        EXPECT_TRUE(mosaic->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification));
        EXPECT_EQ(mosaic->getPreviousStage(), nullptr);
        EXPECT_EQ(mosaic->getMask(), nullptr);
    }
}

// Allowing mixed resolutions covers differing sizes of pixels, not differing directions, so both
// settings of the flag must refuse.
TEST(MosaicFilter, OppositeResolutionSignsAreRefused) {
    for (bool mixed : {false, true}) {
        RC<CountingTileManager> m = manager();
        m->addTile(10, 10, 0, 0, {1});
        m->addTile(10, 10, 10, 0, {1}).yRes = 1;
        EXPECT_EQ(QNIMosaicFilter::checkResolutionConformance(m, mixed),
                  QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS);
        // y is set back first, so that only x disagrees and the error must name that axis.
        m->spec(1).yRes = -1;
        m->spec(1).xRes = -1;
        EXPECT_EQ(QNIMosaicFilter::checkResolutionConformance(m, mixed),
                  QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS);
    }
}

TEST(MosaicFilter, PixelPropertiesFromTheTiles) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    {
        SCOPED_TRACE("a tile with alpha gives the mosaic an alpha band");
        RC<CountingTileManager> m = manager(rgb);
        m->addTile(10, 10, 0, 0, {1, 2, 3});
        // Only this tile gets four bands; the manager's own pixel stays RGB.
        m->addTile(10, 10, 10, 0, {1, 2, 3, 255}).pixel.reset(new QNIPixel(rgba));
        RC<QNIMosaicFilter> mosaic = mosaicOver(m);
        EXPECT_EQ(mosaic->getPixelProps().getNumBands(), 4);
        EXPECT_TRUE(mosaic->getPixelProps().hasAlphaBand());
        ASSERT_NE(mosaic->getBackgroundPixel(), nullptr);
        // The minimum in band 3 means that places no tile covers come out transparent.
        EXPECT_TRUE(mosaic->getBackgroundPixel()->getSample(3).isValueMin());
        EXPECT_TRUE(mosaic->getMinDynamicRange().getSample(3).isValueMin());
        EXPECT_TRUE(mosaic->getMaxDynamicRange().getSample(3).isValueMax());
        // No holes: no no-data pixel; the tile without alpha is read transparent nowhere.
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*mosaic, mosaic->getPixelProps(), QNIScene(0, 0, 20, 10, 1), out),
                  QN_STS_SUCCESS);
        EXPECT_EQ(sampleAt(out, 2, 2, 0), 1);
        EXPECT_EQ(sampleAt(out, 15, 2, 3), 255);
    }
    {
        SCOPED_TRACE("gaps give a minimum no-data pixel");
        RC<CountingTileManager> m = manager(rgb);
        m->addTile(10, 10, 0, 0, {1, 2, 3});
        // The two tiles touch neither rows nor columns of each other, so the union has uncovered
        // corners. Without an alpha band, only a no-data pixel can mark them.
        m->addTile(10, 10, 20, 20, {1, 2, 3});
        RC<QNIMosaicFilter> mosaic = mosaicOver(m);
        ASSERT_NE(mosaic->getNoDataPixel(), nullptr);
        EXPECT_TRUE(mosaic->getNoDataPixel()->areSampleValuesMin());
        EXPECT_FALSE(mosaic->getPixelProps().hasAlphaBand());
    }
    {
        SCOPED_TRACE("alpha always");
        RC<CountingTileManager> m = manager(rgb);
        m->addTile(10, 10, 0, 0, {1, 2, 3});
        // The tile has no alpha of its own, so the 255 read below must be filled in by the mosaic.
        RC<QNIMosaicFilter> mosaic =
            mosaicOver(m, true, true, QNIMosaicFilter::AlphaAlwaysOpaqueTiles);
        EXPECT_TRUE(mosaic->getPixelProps().hasAlphaBand());
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*mosaic, mosaic->getPixelProps(), QNIScene(0, 0, 10, 10, 1), out),
                  QN_STS_SUCCESS);
        EXPECT_EQ(sampleAt(out, 4, 4, 3), 255);
    }
    {
        SCOPED_TRACE("a tile of another data type");
        RC<CountingTileManager> m = manager(rgb);
        m->addTile(10, 10, 0, 0, {1, 2, 3});
        // The mixed flag passed below speaks of resolutions only; 16-bit samples beside 8-bit ones
        // are refused in spite of it.
        m->addTile(10, 10, 10, 0, {1, 2, 3})
            .pixel.reset(new QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16));
        RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
        EXPECT_EQ(
            mosaic->initialize(m, nullptr, true, false, QNIMosaicFilter::AlphaWhenTilesHaveIt),
            QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    }
}

// Tiles without a name are left out together with their separator, wherever they stand in the
// list.
TEST(MosaicFilter, MergedInputNames) {
    struct Case {
        std::vector<const char*> names;
        const char* joined;
    };
    const Case cases[] = {{{"a", "b", "c"}, "a, b, c"},
                          {{"a", "b", nullptr}, "a, b"},
                          {{nullptr, "b", nullptr}, "b"}};
    for (const Case& c : cases) {
        RC<CountingTileManager> m = manager();
        for (size_t i = 0; i < c.names.size(); ++i) {
            m->addTile(10, 10, 10.0 * i, 0, {1}).name = c.names[i];
        }
        RC<QNIMosaicFilter> mosaic = mosaicOver(m);
        const char* name = nullptr;
        ASSERT_EQ(QNIMetadataAcc(mosaic->getMetadata()).getInputName(name), QN_STS_SUCCESS);
        EXPECT_STREQ(name, c.joined);
    }
}

// The refused call must leave the first set-up as it was, so the width is still two tiles of 10.
TEST(MosaicFilter, ASecondInitializeIsRefused) {
    RC<CountingTileManager> m = grid(2, 1, 10);
    RC<QNIMosaicFilter> mosaic = mosaicOver(m);
    EXPECT_EQ(mosaic->initialize(m, nullptr, true, true, QNIMosaicFilter::AlphaWhenTilesHaveIt),
              QN_STS_BAD_CONTEXT);
    EXPECT_EQ(mosaic->getWidth(), 20u);
}

TEST(MosaicFilter, AStripOpensOnlyTheTilesOverlappingIt) {
    struct Case {
        const char* name;
        QNIScene scene;
        uint32_t stripHeight;
        std::vector<uint32_t> opened;  // every tile opened, each once
        // The most tiles open at one time. Strips of 12 rows reach this peak when rows 12 to 23
        // cross from tile row 0 into tile row 1 and need 2 * 4 = 8 tiles; strips that end on the
        // tile borders need 4.
        int maxLive;
    };
    // Touching is not overlapping: the scene from 16 to 31 equals tile 5 and must not open its
    // neighbours. A tile read by several strips, such as tile 5 in strips of 3 rows, must stay
    // open between them and not be opened again.
    const Case cases[] = {
        {"whole, strips on tile rows",
         QNIScene(0, 0, 64, 48, 1),
         16,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         4},
        {"whole, half-tile strips",
         QNIScene(0, 0, 64, 48, 1),
         8,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         4},
        {"strips across tile rows",
         QNIScene(0, 0, 64, 48, 1),
         12,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         8},
        {"exactly one tile", QNIScene(16, 16, 16, 16, 1), 16, {5}, 1},
        {"one tile, narrow strips", QNIScene(16, 16, 16, 16, 1), 3, {5}, 1},
        {"a corner of four", QNIScene(8, 8, 16, 16, 1), 16, {0, 1, 4, 5}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<CountingTileManager> m = grid(4, 3, 16);
        RC<QNIMosaicFilter> mosaic = mosaicOver(m);
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*mosaic, kGray, c.scene, out, c.stripHeight), QN_STS_SUCCESS);
        for (uint32_t t = 0; t < 12; ++t) {
            const bool expected = std::find(c.opened.begin(), c.opened.end(), t) != c.opened.end();
            EXPECT_EQ(m->opensOf(t), expected ? 1 : 0) << "tile " << t;
        }
        EXPECT_EQ(m->tiles.maxLive, c.maxLive);
        // After the read nothing may stay behind: no live stage, no tile counted as open and no
        // read begun without an end.
        EXPECT_EQ(m->tiles.live, 0);
        EXPECT_EQ(mosaic->getNumOpenTiles(), 0u);
        EXPECT_EQ(m->tiles.begins, m->tiles.ends);
        for (uint32_t r = 0; r < c.scene.getNumRows(); ++r) {
            for (uint32_t col = 0; col < c.scene.getNumCols(); ++col) {
                const uint32_t x = c.scene.getUpperLeftCol() + col;
                const uint32_t y = c.scene.getUpperLeftRow() + r;
                // The tile's value from the position in the whole mosaic: x = 20, y = 20 gives 1 +
                // 1 * 4 + 1 = 6.
                ASSERT_EQ(sampleAt(out, col, r, 0), 1 + (y / 16) * 4 + x / 16) << x << ", " << y;
            }
        }
    }
}

// A tile's counter tells how many more strips need it. Tile 0 has 40 rows and so lives through
// strips of 16, 16 and 8 rows. Tile 1 has 10 rows: from row 8 it reaches to row 17 and has one
// strip left after strip 0, while from row 2 it is already done. From row 20 it has not been
// reached yet, which shows as -1 too.
TEST(MosaicFilter, CountersFollowTheTileRowsLeft) {
    struct Case {
        const char* name;
        double row;           // first row of a 10-row tile
        int32_t afterStrip0;  // its counter after strip 0 (of 16 rows)
        int32_t afterStrip1;
    };
    const Case cases[] = {{"inside the first strip", 2, -1, -1},
                          {"across the first strip's end", 8, 1, -1},
                          {"in the second strip", 20, -1, -1}};
    for (bool deleteImages : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RC<CountingTileManager> m = manager();
            m->addTile(20, 40, 0, 0, {1});
            m->addTile(20, 10, 0, c.row, {2});
            RC<QNIMosaicFilter> mosaic = mosaicOver(m, deleteImages);
            // The strip height is set before the read begins, as getStripScene cuts the scene by
            // it.
            mosaic->setStripHeight(16);
            const QNIScene scene(0, 0, 20, 40, 1);
            ASSERT_EQ(mosaic->readBegin(kGray, scene), QN_STS_SUCCESS);
            QNISceneBuffer strip(kGray, 20, 16);
            ASSERT_EQ(mosaic->readStrip(strip, mosaic->getStripScene(0)), QN_STS_SUCCESS);
            EXPECT_EQ(mosaic->getStripCounter(1), c.afterStrip0);
            EXPECT_EQ(mosaic->getStripCounter(0), 2);  // rows 16 to 39 still to come
            // Between strips only the tiles whose reads go on stay open.
            if (deleteImages) {
                // Tile 0 is open in each case; tile 1 joins it only if it crosses row 16. One that
                // is finished has been let go, and one further down has not been opened.
                EXPECT_EQ(mosaic->getNumOpenTiles(), c.afterStrip0 > 0 ? 2u : 1u);
            }
            ASSERT_EQ(mosaic->readStrip(strip, mosaic->getStripScene(1)), QN_STS_SUCCESS);
            EXPECT_EQ(mosaic->getStripCounter(1), c.afterStrip1);
            for (uint32_t r = 0; r < 16; ++r) {
                const double y = 16.0 + r;
                // Where the two overlap, tile 1 lies on top because its index is higher. Strip 1
                // starts at row 16, so buffer row r is mosaic row 16 + r.
                EXPECT_EQ(sampleAt(strip, 3, r, 0), y >= c.row && y < c.row + 10 ? 2 : 1) << y;
            }
            ASSERT_EQ(mosaic->readStrip(strip, mosaic->getStripScene(2)), QN_STS_SUCCESS);
            ASSERT_EQ(mosaic->readEnd(), QN_STS_SUCCESS);
            EXPECT_EQ(m->tiles.begins, m->tiles.ends);
            // The counters run out either way; deleteImages only decides whether the stages go
            // with them.
            EXPECT_EQ(mosaic->getNumOpenTiles(), deleteImages ? 0u : 2u);
            EXPECT_LE(mosaic->getStripCounter(0), 0);
            EXPECT_LE(mosaic->getStripCounter(1), 0);
            EXPECT_EQ(m->opensOf(1), 1);
        }
    }
}

TEST(MosaicFilter, ReadsAtOrBelowTheOverviewMagnificationOpenNoTile) {
    RC<CountingTileManager> m = grid(4, 3, 16);
    // 8 x 6 pixels at resolution 8 cover the same 64 x 48 area as the tiles, which puts the
    // overview's magnification at 1 / 8. Its value 99 is used by no tile, so it proves where a
    // pixel came from.
    m->setOverview(8, 6, 0, 0, {99}, 8);
    RC<QNIMosaicFilter> mosaic = mosaicOver(m);
    ASSERT_TRUE(mosaic->hasOverviewImage());
    EXPECT_EQ(mosaic->getOverviewMag(), 0.125);
    EXPECT_EQ(mosaic->getMinMagnification(), 0.125);
    for (double mag : {0.125}) {
        QNISceneBuffer out;
        const QNIScene scene(0, 0, 64 * mag, 48 * mag, mag);
        ASSERT_EQ(readInStrips(*mosaic, kGray, scene, out, 2), QN_STS_SUCCESS);
        EXPECT_EQ(m->opens, 0);
        EXPECT_EQ(sampleAt(out, 3, 3, 0), 99);
    }
    // The three strips of 2 rows share a single read of the overview.
    EXPECT_EQ(m->overview.begins, 1);
    QNIScene overviewScene, readerScene;
    EXPECT_TRUE(
        mosaic->getOverviewReaderScene(QNIScene(0, 0, 8, 6, 0.125), overviewScene, readerScene));
    EXPECT_EQ(overviewScene, QNIScene(0, 0, 8, 6, 0.125));

    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(0, 0, 32, 24, 0.5), out, 8), QN_STS_SUCCESS);
    // Each tile opened once: strips below full resolution open no tile of their neighbours.
    EXPECT_EQ(m->opens, 12);
    // At half size (20, 10) is pixel (40, 20) of the mosaic, which lies in tile column 2 and row
    // 1: index 6, value 7.
    EXPECT_EQ(sampleAt(out, 20, 10, 0), 7);
}

// Tiles 0 and 1 overlap from 10 to 19, so (15, 15) must show the later one, and (35, 5) lies in no
// tile and stays 0. In the second case the points sit on the seam and on the far corner, where a
// scaling error of one pixel would show.
TEST(MosaicFilter, TilesMergeInIndexOrderOnTheGrid) {
    struct Tile {
        uint32_t width, height;
        double col, row, value, res;
    };
    struct Point {
        uint32_t col, row;
        double value;
    };
    struct Case {
        const char* name;
        std::vector<Tile> tiles;
        QNIScene scene;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"higher index wins, gaps are background",
         {{20, 20, 0, 0, 1, 1}, {20, 20, 10, 10, 2, 1}, {8, 8, 40, 40, 3, 1}},
         QNIScene(0, 0, 48, 48, 1),
         {{5, 5, 1}, {15, 15, 2}, {25, 25, 2}, {35, 5, 0}, {44, 44, 3}}},
        {"a coarse tile scaled onto the grid",
         {{32, 32, 0, 0, 1, 1}, {16, 16, 32, 0, 2, 2}},
         QNIScene(0, 0, 64, 32, 1),
         {{31, 31, 1}, {32, 0, 2}, {63, 31, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<CountingTileManager> m = manager();
        for (const Tile& t : c.tiles) m->addTile(t.width, t.height, t.col, t.row, {t.value}, t.res);
        RC<QNIMosaicFilter> mosaic = mosaicOver(m);
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*mosaic, kGray, c.scene, out, 16), QN_STS_SUCCESS);
        for (const Point& p : c.points) {
            EXPECT_EQ(sampleAt(out, p.col, p.row, 0), p.value) << p.col << ", " << p.row;
        }
    }
}

// The scene lies inside the mosaic's bounds but beside both tiles: tile 0 ends at column 19 and
// tile 1 starts at row 40. It must give background without opening anything.
TEST(MosaicFilter, AStripMeetingNoTileOpensNone) {
    RC<CountingTileManager> m = manager();
    m->addTile(20, 20, 0, 0, {1});
    m->addTile(8, 8, 40, 40, {3});
    RC<QNIMosaicFilter> mosaic = mosaicOver(m);
    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(32, 0, 16, 32, 1), out, 16), QN_STS_SUCCESS);
    EXPECT_EQ(m->opens, 0);
    EXPECT_EQ(sampleAt(out, 3, 3, 0), 0);
}

TEST(MosaicFilter, KeptTilesStayOpenUntilThePipelineBuilderChanges) {
    RC<CountingTileManager> m = grid(2, 2, 16);
    RC<QNIMosaicFilter> mosaic = mosaicOver(m, false);
    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(0, 0, 32, 32, 1), out, 8), QN_STS_SUCCESS);
    EXPECT_EQ(mosaic->getNumOpenTiles(), 4u);
    EXPECT_EQ(m->tiles.live, 4);
    for (uint32_t t = 0; t < 4; ++t) EXPECT_LE(mosaic->getStripCounter(t), 0);
    // The second read finds all four stages still open, so the number of opens stays at 4.
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(0, 0, 32, 32, 1), out, 8), QN_STS_SUCCESS);
    EXPECT_EQ(m->opens, 4);

    CountingBuilder builder;
    ASSERT_EQ(mosaic->setPipelineBuilder(&builder), QN_STS_SUCCESS);
    EXPECT_EQ(m->tiles.live, 4);  // stages stay, placements go
    // Losing the placements is what makes the next read ask the new builder.
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(mosaic->getStripCounter(t), -1);
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(0, 0, 32, 16, 1), out, 8), QN_STS_SUCCESS);
    // Rows 0 to 15 meet only the upper two tiles. Each is built once although the read takes two
    // strips, and on the stage kept from before, as the opens do not grow.
    EXPECT_EQ(builder.built, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(m->opens, 4);
}

// These queries may open tiles to answer but must not leave them open. A scene counts as mosaicked
// only if it meets more than one tile: columns 8 to 47 of rows 8 to 11 touch tiles 0, 1 and 2,
// while the 10 x 10 scene at (17, 17) lies within tile 5.
TEST(MosaicFilter, QueriesOfAScene) {
    RC<CountingTileManager> m = grid(4, 3, 16);
    RC<QNIMosaicFilter> mosaic = mosaicOver(m);
    struct Case {
        QNIScene scene;
        bool mosaicked;
        size_t tiles;
    };
    const Case cases[] = {{QNIScene(0, 0, 64, 48, 1), true, 12},
                          {QNIScene(8, 8, 40, 4, 1), true, 3},
                          {QNIScene(17, 17, 10, 10, 1), false, 1}};
    for (const Case& c : cases) {
        const uint32_t flags = mosaic->getModifications(c.scene);
        EXPECT_EQ((flags & QNI_MOD_MOSAICKED) != 0, c.mosaicked);
        EXPECT_EQ(flags & QNI_MOD_OPAQUE_ALPHA, 0u);
        RecordingCallback callback;
        ASSERT_EQ(mosaic->forEachImageStageInScene(c.scene, callback), QN_STS_SUCCESS);
        EXPECT_EQ(callback.tiles.size(), c.tiles);
        EXPECT_EQ(mosaic->getNumOpenTiles(), 0u);
    }
    RecordingCallback stopping;
    // The callback's own error must end the walk and come back unchanged, with the remaining tiles
    // not shown.
    stopping.failAt = 2;
    EXPECT_EQ(mosaic->forEachImageStageInScene(QNIScene(0, 0, 64, 48, 1), stopping),
              QN_STS_BAD_CONTEXT);
    EXPECT_EQ(stopping.tiles.size(), 2u);

    // The cost of the tiles' parts, at most that of the scene's pixels.
    RC<QNIMosaicFilter> wide = mosaicOver(grid(2, 1, 64));
    // The numbers amount to 1 per 1024 pixels: 128 x 64 gives 8. The next scene takes a 32 x 64
    // half of each tile, which gives 2 + 2 = 4.
    EXPECT_EQ(wide->getEncodingCost(QNIScene(0, 0, 128, 64, 1)), 8);
    EXPECT_EQ(wide->getEncodingCost(QNIScene(32, 0, 64, 64, 1)), 4);

    RC<CountingTileManager> apart = manager();
    apart->addTile(10, 10, 0, 0, {1});
    apart->addTile(10, 10, 30, 30, {1});
    RC<QNIMosaicFilter> sparse = mosaicOver(apart);
    // Columns and rows 15 to 24 fall between the tiles, which end at 9 and start at 30, so there
    // is nothing to pay for.
    EXPECT_EQ(sparse->getEncodingCost(QNIScene(15, 15, 10, 10, 1)), 0);

    QNIScene tileScene, readerScene;
    // Tile 5 covers 16 to 31 both ways and the scene 8 to 23, so they share 16 to 23. tileScene
    // gives that part in the mosaic's pixels and readerScene in the tile's own, where it starts at
    // 0.
    ASSERT_TRUE(mosaic->getReaderScene(5, QNIScene(8, 8, 16, 16, 1), tileScene, readerScene));
    EXPECT_EQ(tileScene, QNIScene(16, 16, 8, 8, 1));
    EXPECT_EQ(readerScene, QNIScene(0, 0, 8, 8, 1));
    // Tile 11 starts at column 48 and row 32, outside the scene.
    EXPECT_FALSE(mosaic->getReaderScene(11, QNIScene(8, 8, 16, 16, 1), tileScene, readerScene));
    // The form without a tile index gives no answer for this scene, which spreads over four tiles.
    EXPECT_FALSE(mosaic->getReaderScene(QNIScene(8, 8, 16, 16, 1), readerScene));
    EXPECT_EQ(mosaic->getNumOpenTiles(), 0u);
}

// Tile 0 opens and begins its read before tile 1 fails, so the failure comes in the middle of a
// strip with a read under way. The status of the failed open must reach the caller, and tile 0
// must still be ended and released.
TEST(MosaicFilter, ATileThatCannotOpenFailsTheStrip) {
    RC<CountingTileManager> m = grid(2, 1, 32);
    RC<QNIMosaicFilter> mosaic = mosaicOver(m);
    m->failOpen = 1;
    m->failStatus = QN_STS_ERROR_OPENING_FILE;
    QNISceneBuffer out;
    // Tile 0's read, begun for two strips, is ended by the read's end.
    EXPECT_EQ(readInStrips(*mosaic, kGray, QNIScene(0, 0, 64, 32, 1), out, 16),
              QN_STS_ERROR_OPENING_FILE);
    EXPECT_EQ(m->tiles.begins, 1);
    EXPECT_EQ(m->tiles.live, 0);
    EXPECT_EQ(m->tiles.begins, m->tiles.ends);
    // With opening allowed again, a failure to get tile 0's properties must stop initialize with
    // the same status.
    m->failOpen = -1;
    m->failProps = 0;
    RC<QNIMosaicFilter> other = adopt(QNIMosaicFilter::create());
    EXPECT_EQ(other->initialize(m, nullptr, true, true, QNIMosaicFilter::AlphaWhenTilesHaveIt),
              QN_STS_ERROR_OPENING_FILE);
}

// Here the mosaic's description comes from a ready image and the tiles' places from a ready index,
// so setting up needs no look at the tiles.
TEST(MosaicFilter, TemplateFormTakesTheImageAndTheIndex) {
    RC<CountingTileManager> m = grid(2, 1, 16);
    // The whole mosaic as another description: its own no-data pixel and magnification range.
    RC<TestTileStage> image =
        adopt(makeTile(32, 16, kGray, QNIGeoCoord(0, 0, 1, -1, 0, 0), {0}, nullptr, 0.25, 1));
    QNIPixel nine(kGray);
    nine.getSample(0).setValueFromDouble(9);
    ASSERT_EQ(image->overrideNoDataPixel(&nine), QN_STS_SUCCESS);
    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    for (uint32_t t = 0; t < 2; ++t) {
        const QNIGeoCoord geo(16.0 * t, 0, 1, -1, 0, 0);
        // The number stored with each rectangle is the one the manager knows the tile by, so both
        // must count the tiles alike.
        ASSERT_EQ(tree->insert(QNIRStarTree::sceneToRect(QNIScene(0, 0, 16, 16, 1), geo), t),
                  QN_STS_SUCCESS);
    }
    RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
    ASSERT_EQ(mosaic->initialize(m, image, tree, QNIMosaicFilter::AlphaWhenTilesHaveIt),
              QN_STS_SUCCESS);
    // No tile was asked for its properties during initialize.
    EXPECT_EQ(m->props, 0);
    EXPECT_EQ(mosaic->getRTree(), tree.get());
    EXPECT_EQ(mosaic->getImageStageManager(), m.get());
    EXPECT_EQ(mosaic->getMinMagnification(), 0.25);
    ASSERT_NE(mosaic->getNoDataPixel(), nullptr);
    EXPECT_EQ(*mosaic->getNoDataPixel(), nine);
    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*mosaic, kGray, QNIScene(8, 0, 16, 16, 1), out, 16), QN_STS_SUCCESS);
    // The scene starts at column 8, so its first column lies in tile 0 and its last, mosaic column
    // 23, in tile 1. The image itself holds 0, so the values 1 and 2 show that the pixels come
    // from the tiles.
    EXPECT_EQ(sampleAt(out, 0, 0, 0), 1);
    EXPECT_EQ(sampleAt(out, 15, 15, 0), 2);
    EXPECT_EQ(m->opens, 2);
}

}  // namespace mosaicfiltertest
