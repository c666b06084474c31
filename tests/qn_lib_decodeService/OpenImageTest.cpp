#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "ChainWalker.h"
#include "Error.h"
#include "FilterTestStages.h"
#include "ImageCache.h"
#include "OutputParams.h"
#include "QNIImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNIScene.h"
#include "Utils.h"

namespace openimagetest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

std::string testPath(const std::string& name) {
    return std::string(QN_TEST_BINARY_DIR) + "/open-" + name;
}

// A 40 x 30 RGB image written by the project's writer of the format.
std::string written(const char* format, const std::string& name) {
    RC<QNIImageStage> stage = test::BufferImageReader::create(
        QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 40, 30,
        [](uint32_t c, uint32_t r, uint16_t b) { return double((c * 5 + r * 7 + b * 60) % 250); });
    stage->release();
    ParameterBag bag;
    bag.insert({{"outputformat", format}});
    const std::string path = testPath(name);
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(4096, 1.6f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    std::unique_ptr<QNIImageWriter> writer(
        OutputParams::create(bag)->createImageWriter(*stage, QNIScene(0, 0, 40, 30, 1), &stream));
    EXPECT_EQ(writer->write(QNIScene(0, 0, 40, 30, 1)), 0u);
    writer.reset();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.getBuffer()), stream.getLength());
    return path;
}

// A copy of the file under another name.
std::string copiedAs(const std::string& from, const std::string& name) {
    const std::string path = testPath(name);
    std::ifstream in(from, std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    return path;
}

std::pair<int, std::string> openError(const std::string& path, ImageCache* cache = nullptr) {
    try {
        Utils::openImage(QNFileSpec(path.c_str()), false, cache);
    } catch (const Error& e) {
        return {e.error(), e.what()};
    }
    return {-1, ""};
}

}  // namespace

// The suffix chooses the reader; a suffix of no reader, or a file its reader refuses, is opened
// as what its first bytes say it is.
TEST(OpenImage, BySuffix) {
    OmbrixOutputParams::setEncodingApplication("test", "1.0", "");
    const std::string jpeg = written("jpeg", "photo.JPG");
    const std::string rotated = testPath("rotated.jpeg");
    std::remove(rotated.c_str());
    ASSERT_EQ(std::system(("exiftool -q -o " + rotated + " -Orientation#=6 " + jpeg).c_str()), 0);
    const std::string gtiff = written("tiff", "picture.Tif");
    const std::string png = written("png", "picture.png");
    const std::string jp2 = testPath("picture.jp2");
    ASSERT_EQ(std::system(("gdal_translate -q -of JP2OpenJPEG " + png + " " + jp2).c_str()), 0);
    const std::string qg4 = written("ombrix", "picture.QG4");

    // A JPEG 2000 of one tile counts what its codec keeps after a read beside its fixed part:
    // the coded data and a band of 40 x 30 x 3 samples of 4 bytes, three times.
    constexpr uint64_t kJp2Memory = 1822393 + 863 + 40 * 30 * 3 * 4 * 3;
    const struct {
        std::string path;
        uint32_t width, height;
        uint64_t readerMemory;
        std::vector<std::string> chain;
    } cases[] = {
        {jpeg, 40, 30, 524288, {"JpegImageReader"}},
        {rotated, 30, 40, 524288, {"QNIApplyOrientationFilter", "JpegImageReader"}},
        {gtiff, 40, 30, 524288, {"TIFFXImageReader"}},
        {png, 40, 30, 524288, {"PNGImageReader"}},
        {jp2, 40, 30, kJp2Memory, {"J2KImageReader"}},
        {qg4, 40, 30, 297022, {"OmbrixImageReader"}},
        {copiedAs(qg4, "picture.ombrix"), 40, 30, 297022, {"OmbrixImageReader"}},
        {copiedAs(qg4, "picture"), 40, 30, 297022, {"OmbrixImageReader"}},
        {copiedAs(jpeg, "photo.jpe"), 40, 30, 524288, {"JpegImageReader"}},
        {copiedAs(jpeg, "photo.jfif"), 40, 30, 524288, {"JpegImageReader"}},
        {copiedAs(jpeg, "photo-named.png"), 40, 30, 524288, {"JpegImageReader"}},
        {copiedAs(png, "picture-named.jpg"), 40, 30, 524288, {"PNGImageReader"}},
        {copiedAs(gtiff, "picture-named.jp2"), 40, 30, 524288, {"TIFFXImageReader"}},
        {copiedAs(jp2, "picture-named.qg4"), 40, 30, kJp2Memory, {"J2KImageReader"}},
        // Without a suffix: no world file to look for, the first bytes tell the reader.
        {copiedAs(jpeg, "photo-jpeg"), 40, 30, 524288, {"JpegImageReader"}},
        {copiedAs(png, "picture-png"), 40, 30, 524288, {"PNGImageReader"}},
        {copiedAs(gtiff, "picture-tiff"), 40, 30, 524288, {"TIFFXImageReader"}},
        {copiedAs(jp2, "picture-jp2"), 40, 30, kJp2Memory, {"J2KImageReader"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Utils::OpenedImage opened =
            Utils::openImage(QNFileSpec(c.path.c_str()), true, nullptr);
        EXPECT_EQ(opened.stage->getWidth(), c.width);
        EXPECT_EQ(opened.stage->getHeight(), c.height);
        EXPECT_EQ(opened.readerMemory, c.readerMemory);
        EXPECT_EQ(opened.imageMemory, 0u);
        const std::vector<std::string> chain = test::chainOf(opened.stage.get());
        ASSERT_GE(chain.size(), c.chain.size());
        EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + c.chain.size()), c.chain);
    }
}

TEST(OpenImage, Refusals) {
    const std::string lidar = testPath("points.omb");
    {
        // The version block of a point-cloud file: magic, then major version 4.
        std::ofstream out(lidar, std::ios::binary);
        out.write("ombx\x04\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x10", 16);
    }
    EXPECT_EQ(openError(lidar),
              std::make_pair(1, "could not open '" + lidar + "' because its a lidar file"));
    const std::string bmp = testPath("picture.bmp");
    std::ofstream(bmp) << "BM";
    const std::string read =
        "the formats read are QG4, QG3, QG2, JPEG 2000, PNG, JPEG, TIFF, and camera raw)";
    EXPECT_EQ(openError(bmp),
              std::make_pair(3, "unsupported image format: '" + bmp +
                                    "' (the file is BMP, which is not read here; " + read));
    const std::string index = testPath("tiles.index");
    std::ofstream(index) << "rrtr";
    EXPECT_EQ(openError(index),
              std::make_pair(3, "unsupported image format: '" + index + "' (" + read));
    ImageCache cache(4, 1u << 30);
    EXPECT_EQ(openError(index, &cache).second, "could not open '" + index + "'");
    const std::string notJpeg = testPath("text.jpg");
    std::ofstream(notJpeg) << "not a JPEG";
    EXPECT_EQ(openError(notJpeg).second, "could not open '" + notJpeg + "'");
    // A TIFF name the TIFF reader refuses goes on to the camera-raw reader.
    const std::string notTiff = testPath("text.tif");
    std::ofstream(notTiff) << "not a TIFF";
    const auto [status, message] = openError(notTiff);
    EXPECT_EQ(message, "could not open '" + notTiff + "'");
    EXPECT_GE(status, 50827);
    EXPECT_LE(status, 50830);
    // A TIFF in a colour space the TIFF reader does not read (LogLuv) keeps the TIFF reader's
    // refusal once the camera-raw reader cannot open it either.
    const std::string logLuv = written("tiff", "logluv.tif");
    ASSERT_EQ(std::system(("tiffset -s 262 32845 " + logLuv).c_str()), 0);
    EXPECT_EQ(openError(logLuv), std::make_pair(7339, "could not open '" + logLuv + "'"));
}

}  // namespace openimagetest
