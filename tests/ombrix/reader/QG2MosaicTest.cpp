/*
 * Checks that four georeferenced QG2 images embedded in one container are read as a single mosaic.
 * makeTiled keeps each tile as a file of its own beside the container built from them. The test
 * reads whole scenes through the facade, decodes each tile alone with a QG2ImageReader at the same
 * magnification, and compares every quadrant of the scene with its tile.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OmbrixImageReader.h"
#include "OmbrixImageStageManager.h"
#include "QG2ContainerWriter.h"
#include "QG2FileDBInfo.h"
#include "QG2ImageReader.h"
#include "QNIMosaicFilter.h"
#include "ReaderTestSupport.h"

namespace Quenlo::test {
namespace {

constexpr uint32_t kTile = 48;

struct Tiled {
    std::vector<std::vector<uint8_t>> tiles;
    std::vector<uint8_t> file;
};

// Four RGB tiles of kTile² on a 2 × 2 grid of unit pixels.
Tiled makeTiled(uint32_t levels) {
    Tiled t;
    for (uint32_t i = 0; i < 4; ++i) {
        QG2TestOptions options;
        options.levels = levels;
        // Column i % 2 and row i / 2; y falls as the row grows because the vertical resolution is
        // -1. Tile 3 therefore starts at (48, -48).
        const QNIGeoCoord geo(double(kTile * (i % 2)), -double(kTile * (i / 2)), 1, -1, 0, 0);
        t.tiles.push_back(qg2WithGeo(makeTestImage(kTile, kTile, 3, i + 1), options, geo));
    }
    t.file = containerOfQG2(t.tiles);
    return t;
}

// A tiled file opens as one mosaic stage whose scenes equal the tiles' own decodes placed side
// by side, at full and reduced magnifications.
TEST(QG2Mosaic, TilesSideBySide) {
    const Tiled t = makeTiled(2);
    CountingStream stream(t.file);
    OmbrixImageReader* facade = OmbrixImageReader::create();
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    QNIMosaicFilter* mosaic = facade->getMosaicFilter();
    ASSERT_NE(mosaic, nullptr);
    EXPECT_EQ(facade->getQG2ImageReader(), nullptr);
    EXPECT_EQ(mosaic->getFillMethod(), QNIPixelFillMethod::FUZZY);
    EXPECT_DOUBLE_EQ(mosaic->getFuzzyThreshold(), 16.0);
    EXPECT_EQ(facade->getManager()->getNumImages(), 4u);
    EXPECT_EQ(facade->getNumLevels(), 2);
    EXPECT_EQ(facade->getWidth(), 2 * kTile);
    EXPECT_EQ(facade->getStripHeight(), 64u);

    // Two levels halve the image twice, so 0.25 is the smallest magnification they provide.
    for (const double mag : {1.0, 0.5, 0.25}) {
        SCOPED_TRACE(mag);
        // Both sizes stay whole numbers: at 0.25 the scene is 24 pixels wide and each tile 12.
        const uint32_t size = uint32_t(2 * kTile * mag), half = size / 2;
        const Pixels got = readScene(*facade, 0, 0, size, size, mag);
        ASSERT_EQ(got.status, 0u);
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            QNIOMemStream tileStream;
            tileStream.initialize(const_cast<uint8_t*>(t.tiles[i].data()), t.tiles[i].size());
            tileStream.open();
            QG2ImageReader* tile = QG2ImageReader::create();
            ASSERT_EQ(tile->initialize(&tileStream, nullptr, 1, 3), 0u);
            const Pixels expect = readScene(*tile, 0, 0, half, half, mag);
            // Released ahead of the status check, since a failed ASSERT returns from the test at
            // once.
            tile->release();
            ASSERT_EQ(expect.status, 0u);
            // At 0.5 the scene is 48 wide and half is 24, so tile 3 begins at (24, 24), and its
            // pixel (r, c) lies at index (24 + r) * 48 + 24 + c.
            const uint32_t x0 = half * (i % 2), y0 = half * (i / 2);
            for (size_t b = 0; b < 3; ++b) {
                // Mismatches are counted so that a bad band reports one failure, not one for each
                // pixel.
                uint32_t differ = 0;
                for (uint32_t r = 0; r < half; ++r)
                    for (uint32_t c = 0; c < half; ++c)
                        differ += got.bands[b][size_t(y0 + r) * size + x0 + c] !=
                                  expect.bands[b][size_t(r) * half + c];
                EXPECT_EQ(differ, 0u);
            }
        }
    }
    facade->release();
}

}  // namespace
}  // namespace Quenlo::test
