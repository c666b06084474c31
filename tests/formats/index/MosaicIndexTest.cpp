/*
 * Follows real GeoTIFF tiles from the index writer, through a written index and the manager, to
 * decoded pixels, and compares these with GDAL's tools or with values computed from the tile
 * pattern. Other tests edit the writer's tile list and check how the merged mosaic description,
 * that is its size, resolution, colour space and no-data pixel, follows each change. The writer
 * can also create tile stages itself, so some tests skip the file. A counting opener in the
 * fixture shows when tiles are opened. GDAL's command line tools must be available for the
 * comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIFilterStatus.h"
#include "QNIGDALWarpFilter.h"
#include "QNIMemoryRStarTree.h"
#include "QNIMosaicFilter.h"

namespace mosaicindextest {

using namespace Quenlo;
using namespace indextest;

namespace {

class MosaicIndexTest : public geotest::GeoTest {
protected:
    // Makes a writer whose root is dir and whose mosaic system is srs. A failed initialize is
    // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and
    // the writer is returned all the same.
    RC<PersistentImageStageWriter> newWriter(const std::string& dir, const char* srs) {
        RC<PersistentImageStageWriter> writer = adopt(PersistentImageStageWriter::create());
        EXPECT_EQ(writer->initialize(srs, QNFileSpec(dir.c_str()), opener.get()), QN_STS_SUCCESS);
        return writer;
    }

    RC<TiffOpener> opener = TiffOpener::make();
};

int runQuiet(const std::string& command) {
    int status = 0;
    // Error output is joined to normal output so that the failure message below shows what the
    // tool complained about.
    const std::string out = warptest::runTool(command + " 2>&1", status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return status;
}

// Four tiles, the last in geographic coordinates, through the index and the mosaic filter,
// against gdalbuildvrt of the tiles in their own system.
TEST_F(MosaicIndexTest, DecodesLikeGdalbuildvrtOfTheTiles) {
    const std::string dir = warptest::tempDir("mosaic");
    const int w = 20, h = 16;
    // The tiles form a 2 by 2 grid in a mosaic of 40 by 32 pixels. The fourth is first made in UTM
    // as the reference, then warped to degrees; the warped copy goes into the index.
    const std::string a = writeTile(dir, "a.tif", utmTile(0, 0, w, h));
    const std::string b = writeTile(dir, "b.tif", utmTile(w, 0, w, h));
    const std::string c = writeTile(dir + "/south", "c.tif", utmTile(0, h, w, h));
    const std::string dUTM = writeTile(dir + "/utm", "d.tif", utmTile(w, h, w, h));
    const std::string d = dir + "/south/d.tif";
    runQuiet("gdalwarp -q -overwrite -t_srs EPSG:4326 -tr 0.0005 0.0005 -r bilinear -dstnodata 0 " +
             dUTM + " " + d);

    RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
    for (const std::string& tile : {a, b, c, d}) {
        ASSERT_EQ(writer->add(QNFileSpec(tile.c_str())), QN_STS_SUCCESS) << tile;
    }
    // The mosaic's own system has WKT number 0, which the three UTM tiles share. The geographic
    // tile adds a second entry, number 1.
    EXPECT_EQ(writer->getTileInfo(3).wkt, 1);
    EXPECT_EQ(writer->getNumWKTs(), 2u);
    const std::string index = dir + "/mosaic.index";
    ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), QN_STS_SUCCESS);

    // Adding tiles used the same opener, so the count is cleared before the part that must work
    // from the index alone.
    opener->opened = 0;
    RC<PersistentImageStageManager> manager = adopt(PersistentImageStageManager::create());
    ASSERT_EQ(manager->initialize(QNFileSpec(index.c_str()), opener.get()), QN_STS_SUCCESS);
    EXPECT_EQ(opener->opened, 0);
    const auto* info = manager->getImageInfo();
    EXPECT_EQ(info->getGeoCoord().getXRes(), 30);
    EXPECT_EQ(info->getGeoCoord().getX(), 500015);
    EXPECT_EQ(info->getGeoCoord().getY(), 4999985);

    RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
    // AlphaAlways adds an alpha band although the UTM tiles have none, which is why two bands are
    // expected below: gray in band 0 and alpha in band 1.
    ASSERT_EQ(
        mosaic->initialize(manager.get(), info, manager->getRTree(), QNIMosaicFilter::AlphaAlways),
        QN_STS_SUCCESS);
    QNStatus status = QN_STS_SUCCESS;
    const QNIScene scene(0, 0, 2 * w, 2 * h, 1);
    auto ours = test::readInStrips(*mosaic, mosaic->getPixelProps(), scene, 16, status);
    ASSERT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);
    // Four opens for four tiles: reading the scene in several strips does not open a tile again.
    EXPECT_EQ(opener->opened, 4);
    ASSERT_EQ(mosaic->getPixelProps().getNumBands(), 2);

    const std::string vrt = dir + "/tiles.vrt", flat = dir + "/tiles.tif";
    // The reference uses the UTM version of the fourth tile, because gdalbuildvrt does not mix
    // inputs of different projections.
    runQuiet("gdalbuildvrt -q -overwrite " + vrt + " " + a + " " + b + " " + c + " " + dUTM);
    runQuiet("gdal_translate -q " + vrt + " " + flat);
    auto theirs = warptest::readGeoTIFF(flat);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->width, 2 * w);

    int reprojected = 0, opaque = 0;
    for (int r = 0; r < 2 * h; ++r) {
        for (int col = 0; col < 2 * w; ++col) {
            const double value = test::sampleAt(*ours, uint32_t(col), uint32_t(r), 0);
            const double alpha = test::sampleAt(*ours, uint32_t(col), uint32_t(r), 1);
            // Three of the quarters come from tiles already on the mosaic's grid, so their values
            // must match exactly and be fully opaque.
            if (col < w || r < h) {
                EXPECT_EQ(value, theirs->at(col, r)) << col << "," << r;
                EXPECT_EQ(alpha, 255);
                continue;
            }
            // The reprojected tile, away from its resampled rim.
            if (col < w + 2 || r < h + 2 || col >= 2 * w - 2 || r >= 2 * h - 2) continue;
            ++reprojected;
            // The warped tile may leave pixels uncovered, and their values mean nothing. They are
            // left out of the comparison but stay in the count checked at the end.
            if (alpha == 0) continue;
            ++opaque;
            // The tile was resampled twice, to degrees and back, so equality cannot be asked for.
            // Its values rise by 1 per pixel, so the tolerance of 3 still catches a shift of
            // several pixels.
            EXPECT_NEAR(value, theirs->at(col, r), 3) << col << "," << r;
        }
    }
    // Keeps the comparison from passing on an empty quarter. Without the rim, columns 22 to 37 and
    // rows 18 to 29 remain, 16 * 12 = 192 pixels, of which at least 192 * 9 / 10 = 172 must be
    // opaque.
    EXPECT_GE(opaque, reprojected * 9 / 10);
}

// An index records ranges, not bits: tiles of fewer bits than a byte come out over the byte's
// range, as the same file does alone (GDAL hands out their stored values).
TEST_F(MosaicIndexTest, TilesOfFewerBitsAreWidenedOntoTheirType) {
    const std::string dir = warptest::tempDir("nbits");
    const int w = 20, h = 16;
    const std::string plain = writeTile(dir + "/plain", "a.tif", utmTile(0, 0, w, h));
    for (const int bits : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // The largest value the bits can hold: 1, 3 and 15 for 1, 2 and 4 bits.
        const int top = (1 << bits) - 1;
        const std::string tile = dir + "/bits" + std::to_string(bits) + ".tif";
        // The plain tile holds 10 to 44 (10 + 19 + 15). The scale maps 10 to 0 and 50 to top, so
        // the values fit the reduced bit depth.
        runQuiet("gdal_translate -q -scale 10 50 0 " + std::to_string(top) +
                 " -co NBITS=" + std::to_string(bits) + " " + plain + " " + tile);
        RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
        ASSERT_EQ(writer->add(QNFileSpec(tile.c_str())), QN_STS_SUCCESS);
        const std::string index = dir + "/bits" + std::to_string(bits) + ".index";
        ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), QN_STS_SUCCESS);
        RC<PersistentImageStageManager> manager = adopt(PersistentImageStageManager::create());
        ASSERT_EQ(manager->initialize(QNFileSpec(index.c_str()), opener.get()), QN_STS_SUCCESS);
        RC<QNIMosaicFilter> mosaic = adopt(QNIMosaicFilter::create());
        ASSERT_EQ(mosaic->initialize(manager.get(), manager->getImageInfo(), manager->getRTree(),
                                     QNIMosaicFilter::AlphaWhenTilesHaveIt),
                  QN_STS_SUCCESS);
        QNStatus status = QN_STS_SUCCESS;
        auto ours =
            test::readInStrips(*mosaic, mosaic->getPixelProps(), {0, 0, w, h, 1}, 16, status);
        ASSERT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);
        auto theirs = warptest::readGeoTIFF(tile);
        ASSERT_TRUE(theirs);
        // The expected value is the stored one times 255 / top, which is a whole number for each
        // depth used: 255, 85 and 17. A stored 2 in the two-bit tile must therefore come out as
        // 170.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(test::sampleAt(*ours, uint32_t(c), uint32_t(r), 0),
                          std::floor(theirs->at(c, r) * 255.0 / top + 0.5))
                    << c << "," << r;
    }
}

TEST_F(MosaicIndexTest, TilesAreReprojectedAndBandFittedWhenRead) {
    const std::string dir = warptest::tempDir("fit");
    // The order of adding gives rgb number 0, gray 1 and wide 2; the cases below refer to the last
    // two.
    const std::string rgb = writeTile(dir, "rgb.tif", utmTile(0, 0, 8, 8, 3));
    const std::string gray = writeTile(dir, "gray.tif", utmTile(8, 0, 8, 8, 1));
    const std::string wide = writeTile(dir, "wide.tif", utmTile(0, 8, 8, 8, 3));
    RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
    for (const std::string& tile : {rgb, gray, wide}) {
        ASSERT_EQ(writer->add(QNFileSpec(tile.c_str())), QN_STS_SUCCESS) << tile;
    }
    // A gray tile leaves the mosaic in colour.
    EXPECT_EQ(writer->getImageInfo()->getColorSpace(), QNIColorSpace::RGB);
    // The third tile becomes a four-band one after indexing.
    writeTile(dir, "wide.tif", utmTile(0, 8, 8, 8, 4));

    struct Case {
        const char* name;
        uint32_t id;
        std::vector<uint16_t> sourceBands;  // band of the tile each output band shows
    };
    const Case cases[] = {{"gray in RGB", 1, {0, 0, 0}}, {"four bands in RGB", 2, {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIImageStage* stage = nullptr;
        ASSERT_EQ(writer->createImageStage(c.id, stage), QN_STS_SUCCESS);
        // Takes over the reference that createImageStage handed out, so the stage is released even
        // when an ASSERT leaves the test early.
        RC<QNIImageStage> held = adopt(stage);
        ASSERT_EQ(stage->getNumBands(), 3);
        EXPECT_EQ(stage->getColorSpace(), QNIColorSpace::RGB);
        QNStatus status = QN_STS_SUCCESS;
        auto out = test::readInStrips(*stage, stage->getPixelProps(), {0, 0, 8, 8, 1}, 8, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        const int col0 = c.id == 1 ? 8 : 0, row0 = c.id == 2 ? 8 : 0;
        for (uint16_t band = 0; band < 3; ++band) {
            // Checks pixel (3,2) of the tile. For the gray tile it is 10 + 11 + 2 = 23 in each of
            // the three bands; for the four-band tile it is 10 + 3 + 10 = 23, then 63 and 103, and
            // the fourth band is dropped.
            EXPECT_EQ(test::sampleAt(*out, 3, 2, band),
                      10 + (col0 + 3) + (row0 + 2) + 40 * c.sourceBands[band]);
        }
    }

    // A tile in another system comes through a reprojection warp with alpha.
    const std::string utm = writeTile(dir + "/tmp", "g.tif", utmTile(8, 8, 8, 8));
    const std::string geographic = dir + "/geo.tif";
    runQuiet("gdalwarp -q -overwrite -t_srs EPSG:4326 -dstnodata 0 " + utm + " " + geographic);
    // A new writer is needed because the first one's mosaic is already RGB. Here both tiles have
    // one band, so no band fitting stands in front of the warp filter that the cast looks for.
    RC<PersistentImageStageWriter> gray2 = newWriter(dir, "EPSG:32633");
    ASSERT_EQ(gray2->add(QNFileSpec(gray.c_str())), QN_STS_SUCCESS);
    ASSERT_EQ(gray2->add(QNFileSpec(geographic.c_str())), QN_STS_SUCCESS);
    QNIImageStage* stage = nullptr;
    ASSERT_EQ(gray2->createImageStage(1, stage), QN_STS_SUCCESS);
    RC<QNIImageStage> held = adopt(stage);
    EXPECT_NE(dynamic_cast<QNIGDALWarpFilter*>(stage), nullptr);
    EXPECT_TRUE(stage->getPixelProps().hasAlphaBand());
    // The pointer is used again while held still owns the warp stage. This tile already fits the
    // mosaic, so it comes back with no stage before it and is released by hand.
    ASSERT_EQ(gray2->createImageStage(0, stage), QN_STS_SUCCESS);
    EXPECT_EQ(stage->getPreviousStage(), nullptr);
    stage->release();
}

TEST_F(MosaicIndexTest, WriterMergesDescriptions) {
    const std::string dir = warptest::tempDir("merge");
    const std::string gray = writeTile(dir, "gray.tif", utmTile(0, 0, 8, 8, 1));
    const std::string rgb = writeTile(dir, "rgb.tif", utmTile(8, 0, 8, 8, 3));
    const std::string four = writeTile(dir, "four.tif", utmTile(0, 8, 8, 8, 4));
    warptest::GeoImage fine = utmTile(16, 0, 8, 8);
    // The origin was computed with 30 m pixels and stays at 500000 + 16 * 30 = 500480. Only the
    // pixel size is halved, so the tile covers 120 m instead of 240 m.
    fine.gt[1] = 15;
    fine.gt[5] = -15;
    const std::string finer = writeTile(dir, "fine.tif", fine);

    RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
    ASSERT_EQ(writer->add(QNFileSpec(gray.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getImageInfo()->getColorSpace(), QNIColorSpace::GRAYSCALE);
    // A colour tile turns a gray mosaic into colour, its range converted.
    ASSERT_EQ(writer->add(QNFileSpec(rgb.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getImageInfo()->getColorSpace(), QNIColorSpace::RGB);
    EXPECT_EQ(writer->getImageInfo()->getMaxDynamicRange().getNumBands(), 3);
    EXPECT_EQ(writer->getImageInfo()->getWidth(), 16u);
    // Four colour bands do not fit three.
    EXPECT_EQ(writer->add(QNFileSpec(four.c_str())), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    // A refused add leaves the tile list as it was, so the writer can go on being used.
    EXPECT_EQ(writer->getNumTiles(), 2u);
    // The finest resolution wins.
    ASSERT_EQ(writer->add(QNFileSpec(finer.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getImageInfo()->getGeoCoord().getXRes(), 15);
    // The mosaic is now measured in 15 m pixels: it reaches from 500000 to 500480 + 8 * 15 =
    // 500600, and 600 / 15 = 40.
    EXPECT_EQ(writer->getImageInfo()->getWidth(), 40u);

    // Opposite signs of resolution are refused.
    RC<PersistentImageStageManager::ImageInfo> info =
        adopt(PersistentImageStageManager::ImageInfo::create());
    RC<QNIImageStage> tile = adopt<QNIImageStage>(warptest::stageOf(utmTile(0, 0, 4, 4)));
    // The tile sets the signs that later bounds must share: X resolution positive, Y resolution
    // negative.
    ASSERT_EQ(info->init(*tile), QN_STS_SUCCESS);
    // Just one sign is flipped in each call, X here and Y in the next, so each status can be tied
    // to its own axis.
    EXPECT_EQ(info->updateGeoBounds({0, 0, 10, 10}, QNIGeoCoord(0, 0, -30, -30, 0, 0)),
              QN_STS_FILTER_INCOMPATIBLE_X_RESOLUTIONS);
    EXPECT_EQ(info->updateGeoBounds({0, 0, 10, 10}, QNIGeoCoord(0, 0, 30, 30, 0, 0)),
              QN_STS_FILTER_INCOMPATIBLE_Y_RESOLUTIONS);
}

TEST_F(MosaicIndexTest, UpdateRemoveOverviewAndHoles) {
    const std::string dir = warptest::tempDir("edit");
    const std::string a = writeTile(dir + "/t", "a.tif", utmTile(0, 0, 8, 8));
    // Tile a covers columns 0 to 7 and b columns 12 to 19. Columns 8 to 11 are the gap that the
    // no-data check needs.
    const std::string b = writeTile(dir + "/t", "b.tif", utmTile(12, 0, 8, 8));
    const std::string ov = writeTile(dir, "ov.tif", utmTile(0, 0, 4, 2));
    RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
    ASSERT_EQ(writer->add(QNFileSpec(a.c_str())), QN_STS_SUCCESS);
    ASSERT_EQ(writer->add(QNFileSpec(b.c_str())), QN_STS_SUCCESS);
    // Two tiles of one directory share its entry.
    EXPECT_EQ(writer->getNumDirectories(), 1u);
    EXPECT_EQ(writer->getImageInfo()->getWidth(), 20u);

    // A gap between the tiles gives the mosaic a no-data pixel of minimum values.
    EXPECT_EQ(writer->getImageInfo()->getNoDataPixel(), nullptr);
    ASSERT_EQ(writer->setupHoleNodata(), QN_STS_SUCCESS);
    ASSERT_NE(writer->getImageInfo()->getNoDataPixel(), nullptr);
    EXPECT_TRUE(writer->getImageInfo()->getNoDataPixel()->areSampleValuesMin());

    // A path that was never added cannot be updated; update does not fall back to adding it.
    EXPECT_EQ(writer->update(QNFileSpec((dir + "/t/none.tif").c_str())), QN_STS_FAILURE);
    // The file is rewritten under the same name with two more columns. The writer learns of this
    // through update, after which the mosaic ends at 12 + 10 = 22.
    writeTile(dir + "/t", "b.tif", utmTile(12, 0, 10, 8));
    ASSERT_EQ(writer->update(QNFileSpec(b.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getImageInfo()->getWidth(), 22u);

    ASSERT_EQ(writer->setOverview(QNFileSpec(ov.c_str())), QN_STS_SUCCESS);
    ASSERT_NE(writer->getOverviewInfo(), nullptr);
    // With true the overview's file is deleted from disk too, not just its entry in the index.
    EXPECT_EQ(writer->removeOverview(true), QN_STS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(ov));
    EXPECT_EQ(writer->getOverviewInfo(), nullptr);

    // The bounds shrink to the tiles that are left: b alone is 10 wide and starts at column 12, so
    // the mosaic's origin moves right as well.
    ASSERT_EQ(writer->remove(QNFileSpec(a.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getNumTiles(), 1u);
    EXPECT_EQ(writer->getImageInfo()->getWidth(), 10u);
    EXPECT_EQ(writer->getImageInfo()->getGeoCoord().getX(), 500000 + 12 * 30 + 15);
    ASSERT_EQ(writer->remove(QNFileSpec(b.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getNumTiles(), 0u);
    // With the last tile gone there is no mosaic description, so callers must expect null here.
    // Removing the same tile again then fails.
    EXPECT_EQ(writer->getImageInfo(), nullptr);
    EXPECT_EQ(writer->remove(QNFileSpec(b.c_str())), QN_STS_FAILURE);

    // An empty index writes and reads back.
    const std::string index = dir + "/empty.index";
    ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), QN_STS_SUCCESS);
    RC<PersistentImageStageManager> manager = adopt(PersistentImageStageManager::create());
    ASSERT_EQ(manager->initialize(QNFileSpec(index.c_str()), opener.get()), QN_STS_SUCCESS);
    EXPECT_EQ(manager->getNumTiles(), 0u);
    EXPECT_EQ(manager->getRTree()->getCount(), 0u);
}

TEST_F(MosaicIndexTest, ReopenedIndexesAndFailedWrites) {
    const std::string dir = warptest::tempDir("reopen");
    const std::string a = writeTile(dir + "/t", "a.tif", utmTile(0, 0, 8, 8));
    const std::string b = writeTile(dir + "/t", "b.tif", utmTile(8, 0, 8, 8));
    const std::string index = dir + "/m.index";
    {
        // The writer lives in its own block, so it is released before the index it wrote is opened
        // again.
        RC<PersistentImageStageWriter> writer = newWriter(dir, "EPSG:32633");
        ASSERT_EQ(writer->add(QNFileSpec(a.c_str())), QN_STS_SUCCESS);
        ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), QN_STS_SUCCESS);
    }
    const auto good = readFile(index);
    RC<PersistentImageStageWriter> writer = adopt(PersistentImageStageWriter::create());
    // This overload of initialize takes up an existing index for editing; its tiles and its tree
    // entries are there at once.
    ASSERT_EQ(writer->initialize(QNFileSpec(index.c_str()), opener.get()), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getNumTiles(), 1u);
    EXPECT_EQ(writer->getMemoryTree()->getCount(), 1u);
    // The maps start empty: the tile's directory gets an entry of its own.
    ASSERT_EQ(writer->add(QNFileSpec(b.c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(writer->getNumDirectories(), 2u);
    // Entry 1 for "t" came from the file. Tile b lies in the same directory but gets entry 2, so
    // the list can name one directory twice after reopening.
    EXPECT_EQ(writer->getTileInfo(1).directory, 2u);

    // A write that cannot finish leaves the good index and no temporary file.
    EXPECT_NE(writer->write(QNFileSpec((dir + "/missing/m.index").c_str())), QN_STS_SUCCESS);
    EXPECT_EQ(readFile(index), good);
    size_t files = 0;
    // The iterator does not descend into "t", where the tiles are, so m.index is the one regular
    // file it may find. A temporary file left in dir would raise the count.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 1u);
    // The error for an index that does not exist is checked on a writer that is already in use.
    EXPECT_EQ(writer->initialize(QNFileSpec((dir + "/none.index").c_str()), opener.get()),
              QN_STS_FAILURE);
}

}  // namespace

}  // namespace mosaicindextest
