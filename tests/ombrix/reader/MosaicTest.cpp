#include <gtest/gtest.h>

#include <cmath>

#include "../container/QG4TestWriter.h"
#include "OmbrixImageReader.h"
#include "OmbrixImageStageManager.h"
#include "QG2ContainerWriter.h"
#include "QG2FileDBInfo.h"
#include "QG2ImageReader.h"
#include "QG3MetadataDesc.h"
#include "QG4SingleImageReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMosaicFilter.h"
#include "ReaderTestSupport.h"

namespace Quenlo::test {
namespace {

constexpr uint32_t kTile = 48;

struct Tiled {
    std::vector<std::vector<uint8_t>> tiles;
    std::vector<uint8_t> file;
};

// The origin of tile i of a 2 × 2 grid of unit pixels.
QNIGeoCoord tileGeo(uint32_t i) {
    return QNIGeoCoord(double(kTile * (i % 2)), -double(kTile * (i / 2)), 1, -1, 0, 0);
}

// Four RGB tiles of kTile² as QG2 images embedded in one container.
Tiled makeQG2Tiled(uint32_t levels) {
    Tiled t;
    for (uint32_t i = 0; i < 4; ++i) {
        QG2TestOptions options;
        options.levels = levels;
        t.tiles.push_back(qg2WithGeo(makeTestImage(kTile, kTile, 3, i + 1), options, tileGeo(i)));
    }
    t.file = containerOfQG2(t.tiles);
    return t;
}

// Four RGB tiles of kTile² as QG4 images numbered 0 to 3 of one file, each georeferenced by a
// classical metadata packet; every tile also as a file of its own. With overview, a fifth image
// of kTile² over the whole grid follows, named the overview by a contents packet, and goes last
// into the tiles.
Tiled makeQG4Tiled(uint32_t levels, bool overview = false) {
    Tiled t;
    QNIODynamicMemStream file;
    file.initialize(4096, 2.0f);
    file.open();
    for (uint32_t i = 0; i < (overview ? 5u : 4u); ++i) {
        QG4Test::Image image = QG4Test::makeImage(kTile, kTile, 3, i + 1);
        image.colorSpace = QG3_COLORSPACE_RGB;
        QNIMetadataDatabase metadata;
        (i < 4 ? tileGeo(i) : QNIGeoCoord(0, 0, 2, -2, 0, 0)).writeMetadata(metadata);
        QNIODynamicMemStream block;
        block.initialize(1024, 2.0f);
        block.open();
        EXPECT_EQ(
            QNIMetadataClassicalWriter(metadata, QNIMetadataClassicalWriter::FLAG_END_WORD, block)
                .write(),
            0u);
        const std::vector<uint8_t> blockBytes(block.getBuffer(),
                                              block.getBuffer() + block.getLength());
        QG4Test::Options options;
        options.levels = int(levels);
        options.metadata.emplace_back(QG3MetadataDesc(1, 0, 0), blockBytes);
        QNIODynamicMemStream own;
        own.initialize(4096, 2.0f);
        own.open();
        EXPECT_EQ(QG4Test::write(image, options, own), 0u);
        t.tiles.emplace_back(own.getBuffer(), own.getBuffer() + own.getLength());
        options.imageNumber = i;
        options.writeVersion = i == 0;
        options.metadata[0].first = QG3MetadataDesc(1, 0, i);
        options.contents = i == 4;
        options.overviewImage = 4;
        EXPECT_EQ(QG4Test::write(image, options, file), 0u);
    }
    t.file.assign(file.getBuffer(), file.getBuffer() + file.getLength());
    return t;
}

// A tiled file of either generation opens as one mosaic stage whose scenes equal the tiles' own
// decodes placed side by side, at full and reduced magnifications.
TEST(Mosaic, TilesSideBySide) {
    const std::pair<const char*, Tiled> files[] = {{"qg2", makeQG2Tiled(2)},
                                                   {"qg4", makeQG4Tiled(2)}};
    for (const auto& [name, t] : files) {
        SCOPED_TRACE(name);
        CountingStream stream(t.file);
        Facade facade;
        ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
        QNIMosaicFilter* mosaic = facade->getMosaicFilter();
        ASSERT_NE(mosaic, nullptr);
        EXPECT_EQ(facade->getQG2ImageReader(), nullptr);
        EXPECT_EQ(facade->getQG4ImageReader(), nullptr);
        EXPECT_EQ(mosaic->getFillMethod(), QNIPixelFillMethod::FUZZY);
        EXPECT_DOUBLE_EQ(mosaic->getFuzzyThreshold(), 16.0);
        EXPECT_EQ(facade->getManager()->getNumImages(), 4u);
        EXPECT_EQ(facade->getNumLevels(), 2);
        EXPECT_EQ(facade->getWidth(), 2 * kTile);
        EXPECT_EQ(facade->getStripHeight(), 64u);

        for (const double mag : {1.0, 0.5, 0.25}) {
            SCOPED_TRACE(mag);
            const uint32_t size = uint32_t(2 * kTile * mag), half = size / 2;
            const Pixels got = readScene(*facade.reader, 0, 0, size, size, mag);
            ASSERT_EQ(got.status, 0u);
            for (uint32_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                CountingStream tileStream(t.tiles[i]);
                Facade tile;
                ASSERT_EQ(tile->initialize(&tileStream, nullptr, 1, 3), 0u);
                const Pixels expect = readScene(*tile.reader, 0, 0, half, half, mag);
                ASSERT_EQ(expect.status, 0u);
                const uint32_t x0 = half * (i % 2), y0 = half * (i / 2);
                for (size_t b = 0; b < 3; ++b) {
                    uint32_t differ = 0;
                    for (uint32_t r = 0; r < half; ++r)
                        for (uint32_t c = 0; c < half; ++c)
                            differ += got.bands[b][size_t(y0 + r) * size + x0 + c] !=
                                      expect.bands[b][size_t(r) * half + c];
                    EXPECT_EQ(differ, 0u);
                }
            }
        }
    }
}

// The overview is no tile: the mosaic keeps the four tiles, and the overview stage (the QG4
// stage) gives the overview image's own pixels.
TEST(Mosaic, OverviewImage) {
    const Tiled t = makeQG4Tiled(2, true);
    CountingStream stream(t.file);
    Facade facade;
    ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
    ASSERT_NE(facade->getMosaicFilter(), nullptr);
    OmbrixImageStageManager* manager = facade->getManager();
    EXPECT_EQ(manager->getNumImages(), 4u);
    ASSERT_TRUE(manager->hasOverviewImage());
    EXPECT_EQ(manager->getOverviewInfo()->imageNumber, 4u);
    EXPECT_EQ(facade->getWidth(), 2 * kTile);
    QNIImageStage* overview = nullptr;
    ASSERT_EQ(manager->createOverviewImageStage(overview), 0u);
    ASSERT_NE(overview, nullptr);
    EXPECT_NE(dynamic_cast<QG4SingleImageReader*>(overview), nullptr);
    CountingStream ownStream(t.tiles[4]);
    Facade own;
    ASSERT_EQ(own->initialize(&ownStream, nullptr, 1, 3), 0u);
    for (const double mag : {1.0, 0.5}) {
        SCOPED_TRACE(mag);
        const uint32_t size = uint32_t(kTile * mag);
        const Pixels expect = readScene(*own.reader, 0, 0, size, size, mag);
        ASSERT_EQ(expect.status, 0u);
        const Pixels got = readScene(*overview, 0, 0, size, size, mag);
        ASSERT_EQ(got.status, 0u);
        EXPECT_EQ(got.bands, expect.bands);
    }
    overview->release();
    // The tiles still fill the mosaic at full size.
    const Pixels got = readScene(*facade.reader, 0, 0, kTile, kTile, 1.0);
    CountingStream firstStream(t.tiles[0]);
    Facade first;
    ASSERT_EQ(first->initialize(&firstStream, nullptr, 1, 3), 0u);
    EXPECT_EQ(got.bands, readScene(*first.reader, 0, 0, kTile, kTile, 1.0).bands);
}

}  // namespace
}  // namespace Quenlo::test
