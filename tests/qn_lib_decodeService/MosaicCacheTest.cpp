#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "Error.h"
#include "FilterTestStages.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "PersistentImageStageWriter.h"
#include "QNIImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNISceneBuffer.h"
#include "Utils.h"

namespace mosaiccachetest {
using namespace Quenlo;

namespace {

std::string testPath(const std::string& name) {
    return std::string(QN_TEST_BINARY_DIR) + "/mosaic-" + name;
}

// A 64 x 64 gray PNG of the project's writer turned into a GeoTIFF tile of 30 m pixels whose
// upper-left corner is `column` tiles east of the first.
std::string geoTile(int column) {
    RC<QNIImageStage> stage = test::BufferImageReader::create(
        QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 64, 64,
        [column](uint32_t c, uint32_t r, uint16_t) { return double((c + r + 64 * column) % 250); });
    stage->release();
    ParameterBag bag;
    bag.insert({{"outputformat", "png"}});
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(4096, 1.6f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    std::unique_ptr<QNIImageWriter> writer(
        OutputParams::create(bag)->createImageWriter(*stage, QNIScene(0, 0, 64, 64, 1), &stream));
    EXPECT_EQ(writer->write(QNIScene(0, 0, 64, 64, 1)), 0u);
    const std::string png = testPath(std::to_string(column) + ".png");
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.getBuffer()), stream.getLength());
    const std::string tif = testPath(std::to_string(column) + ".tif");
    const double x = 500000 + 1920.0 * column;
    const std::string command = "gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr " +
                                std::to_string(x) + " 5000000 " + std::to_string(x + 1920) +
                                " 4998080 " + png + " " + tif;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return tif;
}

}  // namespace

// A request holding a mosaic opens its tiles through the cache while another removes the
// mosaic: the removal waits for the request without holding the cache, so both finish.
TEST(MosaicCache, RemovalWaitsForAMosaicOpeningItsTiles) {
    ImageCache cache(16, 1ul << 30);
    const std::string index = testPath("tiles.index");
    {
        RC<Utils::FileOpener> opener = Utils::FileOpener::create(&cache);
        opener->release();
        RC<PersistentImageStageWriter> writer = PersistentImageStageWriter::create();
        writer->release();
        ASSERT_EQ(writer->initialize(nullptr, QNFileSpec(QN_TEST_BINARY_DIR), opener.get()), 0u);
        ASSERT_EQ(writer->add(QNFileSpec(geoTile(0).c_str())), 0u);
        ASSERT_EQ(writer->add(QNFileSpec(geoTile(1).c_str())), 0u);
        ASSERT_EQ(writer->write(QNFileSpec(index.c_str())), 0u);
    }
    const QNUrl url(QNFileSpec(index.c_str()));
    RC<QNIImageStage> mosaic = cache.getImageReader(url, true, true);
    EXPECT_EQ(mosaic->getWidth(), 128u);
    EXPECT_EQ(mosaic->getHeight(), 64u);
    auto removal = std::async(std::launch::async, [&] { cache.removeImageReader(url); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The busy mosaic reads, opening its tiles through the cache meanwhile.
    const QNIScene scene(0, 0, 128, 64, 1.0);
    QNISceneBuffer buffer;
    ASSERT_EQ(buffer.initialize(mosaic->getPixelProps(), 128, 64), 0u);
    EXPECT_EQ(mosaic->read(scene, buffer), 0u);
    mosaic.reset();
    if (removal.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the removal never returned";
        std::abort();  // a deadlock: end the test program rather than hang it
    }
    EXPECT_EQ(cache.isImageReaderCached(url), ~0u);
    // The tiles stay cached, idle, as readers of their own.
    EXPECT_NE(cache.isImageReaderCached(QNUrl(QNFileSpec(testPath("0.tif").c_str()))), ~0u);
}

}  // namespace mosaiccachetest
