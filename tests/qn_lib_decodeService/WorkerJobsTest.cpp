#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../formats/raw/DngTestWriter.h"
#include "../foundation/MissingFixture.h"
#include "FilterTestStages.h"
#include "ImageCache.h"
#include "InfoService.h"
#include "ParameterBag.h"
#include "PersistentImageStageWriter.h"
#include "PipelineParams.h"
#include "QG2TestWriter.h"
#include "QG3EncoderTool.h"
#include "QNIGeoCoord.h"
#include "QNIODynamicMemStream.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNUrl.h"
#include "ServiceFixtures.h"
#include "Utils.h"
#include "WorkerChild.h"

namespace workerjobstest {
using namespace Quenlo;
using namespace workertest;

namespace {

WorkerFolder& folder() {
    static WorkerFolder f("worker_jobs");
    return f;
}

// A photo-like picture: smooth gradients, an edge and some texture.
double photo(uint32_t c, uint32_t r, uint16_t b) {
    const double smooth = 120 + 80 * std::sin(0.09 * c + 0.6 * b) * std::cos(0.07 * r);
    const double edge = (c / 23 + r / 17) % 2 ? 25 : -25;
    return std::clamp(smooth + edge + double((c * 7 + r * 13 + b * 31) % 11), 0.0, 255.0);
}

// The picture as a binary PPM, the input of the command-line tools.
std::string writePPM(const std::string& name, uint32_t width, uint32_t height) {
    const std::string path = folder().path(name);
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            for (uint16_t b = 0; b < 3; ++b) ppm.put(char(uint8_t(photo(c, r, b))));
    return path;
}

constexpr uint32_t kWidth = 97, kHeight = 61;

const std::string& picturePPM() {
    static const std::string path = writePPM("picture.ppm", kWidth, kHeight);
    return path;
}

// A PNG of the picture at another size, made by gdal_translate.
std::string picturePNG(uint32_t width, uint32_t height) {
    const std::string name = "picture-" + std::to_string(width) + "x" + std::to_string(height);
    const std::string png = folder().path(name + ".png");
    const std::string ppm = writePPM(name + ".ppm", width, height);
    EXPECT_EQ(run("gdal_translate -q -of PNG '" + ppm + "' '" + png + "'"), 0);
    return png;
}

void writeBytes(const std::string& path, const QNIODynamicMemStream& stream) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.getBuffer()),
               std::streamsize(stream.getLength()));
}

// Outputs to check against a reference: the worker's file and what it must equal.
struct Fixture {
    std::string input;
    std::optional<Raster> reference;
};

Fixture jpeg2000(const char* suffix) {
    const std::string path = folder().path(std::string("picture.") + suffix);
    EXPECT_EQ(run("opj_compress -i '" + picturePPM() + "' -o '" + path + "'"), 0);
    return {path, readRaster(path)};
}

Fixture jpeg() {
    const std::string path = folder().path("picture.jpg");
    EXPECT_EQ(run("cjpeg -quality 85 -outfile '" + path + "' '" + picturePPM() + "'"), 0);
    return {path, readRaster(path)};
}

// A QG3 file of the encoder in its default (lossless) mode.
Fixture qg3() {
    RC<QNIImageStage> stage = test::BufferImageReader::create(
        QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), kWidth, kHeight, photo);
    stage->release();
    QG3EncoderTool tool;
    EXPECT_EQ(tool.initialize(stage.get(), nullptr, nullptr, 1), 0u);
    EXPECT_FALSE(tool.getWriteQG4());
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(4096, 2.0f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    EXPECT_EQ(tool.execute(stream, true), 0u);
    const std::string path = folder().path("picture.qg3");
    writeBytes(path, stream);
    return {path, readRaster(picturePPM())};
}

// The pixels of a stage read whole, bands one after the other.
std::optional<Raster> decoded(QNIImageStage& stage) {
    const QNIPixel& pixel = stage.getPixelProps();
    if (pixel.getDataType() != QNIDataType::UINT8) return std::nullopt;
    QNStatus status = 0;
    const auto buffer = test::readInStrips(
        stage, pixel, QNIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0), 16, status);
    if (status != 0) return std::nullopt;
    Raster r;
    r.width = int(stage.getWidth());
    r.height = int(stage.getHeight());
    r.bands = pixel.getNumBands();
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        const auto* data = static_cast<const uint8_t*>(buffer->getBandData(b));
        for (int y = 0; y < r.height; ++y)
            r.samples.insert(r.samples.end(), data + size_t(y) * buffer->getTotalNumCols(),
                             data + size_t(y) * buffer->getTotalNumCols() + r.width);
    }
    return r;
}

// A QG2 file of the test writer; no other program reads it, so the reference is the project's
// own reader of the file.
Fixture qg2() {
    const QG2TestImage image = makeTestImage(kWidth, kHeight, 3);
    const std::string path = folder().path("picture.qg2");
    const std::vector<uint8_t> bytes = writeQG2(image, {}).bytes;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Utils::OpenedImage opened = Utils::openImage(QNFileSpec(path.c_str()), false, nullptr);
    return {path, decoded(*opened.stage)};
}

// A mosaic index of an image's two halves as UTM GeoTIFF tiles of 30 m pixels; the reference
// is GDAL's mosaic of the same tiles.
Fixture mosaicOf(const std::string& image, uint32_t imageWidth, uint32_t imageHeight,
                 const std::string& name) {
    std::vector<std::string> tiles;
    const uint32_t half = imageWidth / 2;
    for (const auto& [left, width] : {std::pair{0u, half}, {half, imageWidth - half}}) {
        const std::string tile = folder().path(name + "-" + std::to_string(left) + ".tif");
        const double x = 500000 + 30.0 * left;
        EXPECT_EQ(
            run("gdal_translate -q -of GTiff -a_srs EPSG:32633 -srcwin " + std::to_string(left) +
                " 0 " + std::to_string(width) + " " + std::to_string(imageHeight) + " -a_ullr " +
                std::to_string(x) + " 5000000 " + std::to_string(x + 30.0 * width) + " " +
                std::to_string(5000000 - 30.0 * imageHeight) + " '" + image + "' '" + tile + "'"),
            0);
        tiles.push_back(tile);
    }
    const std::string index = folder().path(name + ".index");
    ImageCache cache(4, 1u << 24);
    RC<Utils::FileOpener> opener = Utils::FileOpener::create(&cache);
    opener->release();
    RC<PersistentImageStageWriter> writer = PersistentImageStageWriter::create();
    writer->release();
    EXPECT_EQ(writer->initialize(nullptr, QNFileSpec(folder().dir.c_str()), opener.get()), 0u);
    for (const std::string& tile : tiles) EXPECT_EQ(writer->add(QNFileSpec(tile.c_str())), 0u);
    EXPECT_EQ(writer->write(QNFileSpec(index.c_str())), 0u);
    const std::string vrt = folder().path(name + ".vrt");
    EXPECT_EQ(run("gdalbuildvrt -q '" + vrt + "' '" + tiles[0] + "' '" + tiles[1] + "'"), 0);
    return {index, readRaster(vrt)};
}

Fixture mosaic() { return mosaicOf(picturePPM(), kWidth, kHeight, "tiles"); }

// The fixture's file under another name in the same folder.
Fixture renamed(Fixture fixture, const std::string& name) {
    const std::string path = folder().path(name);
    std::rename(fixture.input.c_str(), path.c_str());
    fixture.input = path;
    return fixture;
}

// Runs one job from a job file and returns its messages; the exit code goes to `exitCode`.
std::vector<json> runJob(const json& job, int& exitCode) {
    const std::string path = folder().path("job.json");
    std::ofstream(path) << job.dump();
    WorkerChild child({folder().program, "transcoder", path}, folder().path("stderr.txt"));
    std::vector<json> messages = child.rest();
    exitCode = child.wait();
    return messages;
}

const json kComplete = {{"message", "transcode complete"}, {"type", "success"}};

// A job's success: "transcode complete", or for a QG4 larger than its size target (these
// pictures are small beside their headers and metadata) the same with the writer's notice.
bool completed(const json& message) {
    const std::string text = message.value("message", "");
    return message.value("type", "") == "success" &&
           (text == "transcode complete" || text.rfind("transcode complete; the file is ", 0) == 0);
}

struct InputCase {
    const char* name;
    std::function<Fixture()> make;
    int tolerance;  // largest sample difference allowed from the reference
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class WorkerInput : public testing::TestWithParam<InputCase> {};

// Each input format through the real worker into a PNG, compared with the reference decode of
// the same file: equal on every lossless path.
TEST_P(WorkerInput, ConvertsToPNGAsTheReferenceDecodes) {
    const InputCase& c = GetParam();
    const Fixture fixture = c.make();
    ASSERT_TRUE(fixture.reference) << c.name;
    const std::string out = folder().path(std::string(c.name) + "-out.png");
    int exitCode = -1;
    const auto messages =
        runJob({{"image", fixture.input}, {"outputfile", out}, {"outputformat", "PNG"}, {"mag", 1}},
               exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    EXPECT_EQ(run("pngcheck -q '" + out + "'"), 0);
    const auto ours = readRaster(out);
    ASSERT_TRUE(ours);
    const auto d = difference(*ours, *fixture.reference);
    ASSERT_TRUE(d) << ours->width << "x" << ours->height << "x" << ours->bands << " against "
                   << fixture.reference->width << "x" << fixture.reference->height << "x"
                   << fixture.reference->bands;
    EXPECT_LE(d->worst, c.tolerance);
    // A transparent colour stays one.
    EXPECT_EQ(ours->noData, fixture.reference->noData);
}

// The picture as a PNG of one colour made transparent by GDAL's tRNS chunk, at `options`.
Fixture transparentPNG(const std::string& name, const std::string& options) {
    const std::string path = folder().path(name + ".png");
    EXPECT_EQ(
        run("gdal_translate -q -of PNG " + options + " '" + picturePPM() + "' '" + path + "'"), 0);
    EXPECT_EQ(run("pngcheck -v '" + path + "' | grep -q tRNS"), 0);
    return {path, readRaster(path)};
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WorkerInput,
    testing::Values(
        InputCase{"Jpeg2000", [] { return jpeg2000("jp2"); }, 0},
        InputCase{"Jpeg2000Codestream", [] { return jpeg2000("j2k"); }, 0},
        // The same library decodes both; one step allows another IDCT rounding.
        InputCase{"Jpeg", jpeg, 1}, InputCase{"QG2", qg2, 0}, InputCase{"QG3", qg3, 0},
        InputCase{"MosaicIndex", mosaic, 0},
        // Opened by their first bytes: a name of no reader, or of another one.
        InputCase{"Jpeg2000WithoutSuffix", [] { return renamed(jpeg2000("jp2"), "picture"); }, 0},
        InputCase{"JpegWithoutSuffix", [] { return renamed(jpeg(), "jpeg-picture"); }, 1},
        InputCase{"PngWithoutSuffix",
                  [] {
                      const std::string png = picturePNG(kWidth, kHeight);
                      return renamed({png, readRaster(png)}, "png-picture");
                  },
                  0},
        InputCase{"JpegNamedJfif", [] { return renamed(jpeg(), "picture.jfif"); }, 1},
        InputCase{"JpegNamedPng", [] { return renamed(jpeg(), "jpeg.png"); }, 1},
        InputCase{"QG3NamedOmbrix", [] { return renamed(qg3(), "picture.ombrix"); }, 0},
        InputCase{"PngGrayTransparentColour",
                  [] { return transparentPNG("gray-trns", "-b 1 -a_nodata 128"); }, 0},
        InputCase{"PngRgbTransparentColour",
                  [] { return transparentPNG("rgb-trns", "-a_nodata 30"); }, 0},
        InputCase{"Png16GrayTransparentColour",
                  [] {
                      return transparentPNG("gray16-trns",
                                            "-b 2 -ot UInt16 -scale 0 255 0 65535 -a_nodata 4112");
                  },
                  0}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// A one-pixel grey checkerboard of 512 x 512, as a binary PGM.
const std::string& checkerboardPGM() {
    static const std::string path = [] {
        const std::string pgm = folder().path("checkerboard.pgm");
        std::ofstream out(pgm, std::ios::binary);
        out << "P5\n512 512\n255\n";
        for (uint32_t r = 0; r < 512; ++r)
            for (uint32_t c = 0; c < 512; ++c) out.put(char((c + r) % 2 ? 255 : 0));
        return pgm;
    }();
    return path;
}

// A photograph of Debian's, 600 x 400, as PNG.
std::string photographPNG() {
    return std::string(QN_TEST_DATA_DIR) + "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
}

// The source as PNG, TIFF or baseline JPEG (at the highest quality), made by Debian's tools.
std::string sourceAs(const std::string& source, const std::string& format,
                     const std::string& name) {
    const std::string path = folder().path(name + "." + format);
    if (format == "jpg") {
        const std::string ppm = folder().path(name + "-for-jpeg.pnm");
        EXPECT_EQ(run("gdal_translate -q -of PNM '" + source + "' '" + ppm + "'"), 0);
        EXPECT_EQ(run("cjpeg -quality 100 -outfile '" + path + "' '" + ppm + "'"), 0);
    } else {
        EXPECT_EQ(run("gdal_translate -q -of " + std::string(format == "png" ? "PNG" : "GTiff") +
                      " '" + source + "' '" + path + "'"),
                  0);
    }
    return path;
}

struct ReductionCase {
    const char* name;
    std::function<std::string()> input;
    double mag;
    const char* resample;  // null: the default
    bool photograph;       // against the exact box mean of the source, else the checkerboard
};

void PrintTo(const ReductionCase& c, std::ostream* os) { *os << c.name; }

class WorkerReduction : public testing::TestWithParam<ReductionCase> {};

// Reduced views filter over the area each output pixel covers, from every kind of source: the
// checkerboard comes out mid-grey (point samples would give black or white), and a photograph's
// 1/8 view is its exact 8 x 8 box mean within 36 dB.
TEST_P(WorkerReduction, FiltersOverTheAreaOfEachPixel) {
    const ReductionCase& c = GetParam();
    if (c.photograph && !std::filesystem::exists(photographPNG()))
        QN_MISSING_FIXTURE() << "test file not available";
    const std::string input = c.input();
    const std::string out = folder().path(std::string(c.name) + "-reduced.png");
    json job = {{"image", input}, {"outputfile", out}, {"outputformat", "PNG"}, {"mag", c.mag}};
    if (c.resample) job["resample"] = c.resample;
    int exitCode = -1;
    const auto messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    const auto ours = readRaster(out);
    ASSERT_TRUE(ours);
    if (!c.photograph) {
        double sum = 0, worst = 0;
        for (uint8_t v : ours->samples) {
            sum += v;
            worst = std::max(worst, std::fabs(v - 127.5));
        }
        EXPECT_NEAR(sum / double(ours->samples.size()), 127.5, 1);
        EXPECT_LE(worst, 48);
        return;
    }
    const auto source = readRaster(input);
    ASSERT_TRUE(source);
    ASSERT_EQ(ours->width, source->width / 8);
    ASSERT_EQ(ours->height, source->height / 8);
    ASSERT_EQ(ours->bands, source->bands);
    double squares = 0;
    for (int b = 0; b < ours->bands; ++b) {
        for (int y = 0; y < ours->height; ++y) {
            for (int x = 0; x < ours->width; ++x) {
                double sum = 0;
                for (int r = 0; r < 8; ++r)
                    for (int k = 0; k < 8; ++k)
                        sum +=
                            source
                                ->samples[(size_t(b) * source->height + y * 8 + r) * source->width +
                                          x * 8 + k];
                const double d =
                    ours->samples[(size_t(b) * ours->height + y) * ours->width + x] - sum / 64;
                squares += d * d;
            }
        }
    }
    const double mse = squares / double(ours->samples.size());
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 36) << "mean squared error " << mse;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerReduction,
    testing::Values(
        ReductionCase{"PngHalf", [] { return sourceAs(checkerboardPGM(), "png", "board"); }, 0.5,
                      nullptr, false},
        ReductionCase{"PngHalfBicubic", [] { return sourceAs(checkerboardPGM(), "png", "board"); },
                      0.5, "bicubic", false},
        ReductionCase{"PngEighth", [] { return sourceAs(checkerboardPGM(), "png", "board"); },
                      0.125, nullptr, false},
        ReductionCase{"TiffHalf", [] { return sourceAs(checkerboardPGM(), "tif", "board"); }, 0.5,
                      nullptr, false},
        ReductionCase{"TiffEighth", [] { return sourceAs(checkerboardPGM(), "tif", "board"); },
                      0.125, nullptr, false},
        ReductionCase{"TiffFifthBicubic",
                      [] { return sourceAs(checkerboardPGM(), "tif", "board"); }, 0.2, "bicubic",
                      false},
        ReductionCase{"JpegHalf", [] { return sourceAs(checkerboardPGM(), "jpg", "board"); }, 0.5,
                      nullptr, false},
        ReductionCase{"JpegEighth", [] { return sourceAs(checkerboardPGM(), "jpg", "board"); },
                      0.125, nullptr, false},
        ReductionCase{"MosaicHalf",
                      [] { return mosaicOf(checkerboardPGM(), 512, 512, "board-tiles").input; },
                      0.5, nullptr, false},
        ReductionCase{"MosaicEighth",
                      [] { return mosaicOf(checkerboardPGM(), 512, 512, "board-tiles").input; },
                      0.125, nullptr, false},
        ReductionCase{"PhotoPngEighth", [] { return sourceAs(photographPNG(), "png", "photo"); },
                      0.125, nullptr, true},
        ReductionCase{"PhotoTiffEighth", [] { return sourceAs(photographPNG(), "tif", "photo"); },
                      0.125, nullptr, true},
        ReductionCase{"PhotoJpegEighth", [] { return sourceAs(photographPNG(), "jpg", "photo"); },
                      0.125, nullptr, true}),
    [](const testing::TestParamInfo<ReductionCase>& info) { return std::string(info.param.name); });

// A JPEG of the worker against gdal_translate's JPEG of the same PNG at the same quality, both
// decoded: the same library with the same settings gives the same pixels, give or take one
// step; both stay near the source.
TEST(WorkerOutput, JpegAsGdalTranslateWritesIt) {
    const std::string png = picturePNG(kWidth, kHeight);
    const std::string ours = folder().path("quality.jpg"), theirs = folder().path("gdal.jpg");
    int exitCode = -1;
    const auto messages = runJob({{"image", png},
                                  {"outputfile", ours},
                                  {"outputformat", "JPEG"},
                                  {"quality", 90},
                                  {"mag", 1}},
                                 exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    EXPECT_EQ(run("djpeg -outfile /dev/null '" + ours + "'"), 0);
    ASSERT_EQ(run("gdal_translate -q -of JPEG -co QUALITY=90 '" + png + "' '" + theirs + "'"), 0);
    const auto a = readRaster(ours), b = readRaster(theirs), source = readRaster(png);
    ASSERT_TRUE(a && b && source);
    const auto d = difference(*a, *b);
    ASSERT_TRUE(d);
    EXPECT_LE(d->worst, 1);
    const auto loss = difference(*a, *source);
    ASSERT_TRUE(loss);
    EXPECT_LT(loss->mean, 3.0);
}

// A JPEG that carries an ICC profile and an EXIF resolution of 300 per inch (cjpeg, exiftool).
const std::string& taggedJpeg() {
    static const std::string path = [] {
        const std::string jpg = folder().path("tagged.jpg");
        EXPECT_EQ(run("cjpeg -quality 90 -outfile '" + jpg + "' '" + picturePPM() + "'"), 0);
        EXPECT_EQ(run("exiftool -q -overwrite_original "
                      "'-icc_profile<=/usr/share/color/icc/ghostscript/default_rgb.icc' "
                      "-XResolution=300 -YResolution=300 -ResolutionUnit=inches '" +
                      jpg + "'"),
                  0);
        return jpg;
    }();
    return path;
}

// One tag of a file as exiftool reads it; empty when the file has none.
std::string exifTag(const std::string& tag, const std::string& file) {
    FILE* pipe = popen(("exiftool -s3 -" + tag + " '" + file + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    std::string text;
    char chunk[256];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool qg4HoldsProfile(const std::string& file) {
    const Utils::OpenedImage opened = Utils::openImage(QNFileSpec(file.c_str()), false, nullptr);
    return opened.stage->hasMetadataBlob("iccprofile");
}

// Runs a job that must complete: the image into the output file in the format, with the keys.
void runToCompletion(const std::string& image, const std::string& out, const char* format,
                     const json& keys) {
    json job = {{"image", image}, {"outputfile", out}, {"outputformat", format}, {"mag", 1}};
    job.update(keys);
    int exitCode = -1;
    const auto messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(completed(messages.back())) << messages.back();
}

// A QG4 size target below the smallest file of the image (its profile alone takes 2.5 KB) writes
// that file and says so in the success message; a target above it is met without a word.
TEST(WorkerOutput, QG4SizeTargetBelowTheSmallestFileIsTold) {
    struct Row {
        int64_t filesize;
        bool met;
    };
    for (const Row& row : {Row{1000, false}, Row{2000, false}, Row{12000, true}}) {
        SCOPED_TRACE(row.filesize);
        const std::string out = folder().path("sized-" + std::to_string(row.filesize) + ".qg4");
        int exitCode = -1;
        const auto messages = runJob({{"image", taggedJpeg()},
                                      {"outputfile", out},
                                      {"outputformat", "ombrix"},
                                      {"filesize", row.filesize},
                                      {"mag", 1}},
                                     exitCode);
        EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
        ASSERT_FALSE(messages.empty());
        const int64_t size = int64_t(std::filesystem::file_size(out));
        if (row.met) {
            EXPECT_LE(size, row.filesize);
            EXPECT_EQ(messages.back(), kComplete);
        } else {
            EXPECT_GT(size, row.filesize);
            EXPECT_EQ(messages.back(),
                      json({{"message", "transcode complete; the file is " + std::to_string(size) +
                                            " bytes, more than its target of " +
                                            std::to_string(row.filesize) +
                                            " bytes: no smaller file holds the coarsest level "
                                            "of every band"},
                            {"type", "success"}}));
        }
    }
    // Soft alpha stays lossless at the default ratio: when it alone takes the target, the
    // notice says so rather than blaming the colour bands.
    RC<QNIImageStage> soft =
        test::BufferImageReader::create(QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT8), 96,
                                        64, [](uint32_t c, uint32_t r, uint16_t b) {
                                            return b < 3 ? double((c + r * 2 + b * 40) % 256)
                                                         : double((c * 7919 + r * 104729) % 251);
                                        });
    soft->release();
    const std::string image = folder().path("soft-alpha.png"), out = folder().path("soft.qg4");
    test::writeImage(*soft, {{"outputformat", "png"}}, image);
    int exitCode = -1;
    const auto messages = runJob(
        {{"image", image}, {"outputfile", out}, {"outputformat", "ombrix"}, {"mag", 1}}, exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    const std::string size = std::to_string(std::filesystem::file_size(out));
    const std::string text = messages.back().value("message", "");
    const std::string head = "transcode complete; the file is " + size +
                             " bytes, more than its target of 921 bytes: the alpha band, coded "
                             "lossless, takes ";
    const std::string tail =
        " bytes alone; no smaller file holds it with the coarsest level of every other band";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_GE(std::stoll(text.substr(head.size())), 921) << text;
}

struct OptionCase {
    const char* name;
    json keys;  // added to the job
    const char* format;
    std::function<void(const std::string&)> check;  // of the output file
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class WorkerOptions : public testing::TestWithParam<OptionCase> {};

// Job keys reach the file in each format, as the tools read it.
TEST_P(WorkerOptions, ReachTheFile) {
    const OptionCase& c = GetParam();
    const std::string format = c.format;
    const std::string out =
        folder().path(std::string(c.name) + "-out." + (format == "ombrix" ? "qg4" : format));
    ASSERT_NO_FATAL_FAILURE(runToCompletion(taggedJpeg(), out, c.format, c.keys));
    c.check(out);
}

const std::string kProfileName = "ICC_Profile:ProfileDescription";

void holdsProfile(const std::string& f) { EXPECT_NE(exifTag(kProfileName, f), ""); }

// The output holds no profile, and `reader` (given the file) reads it without complaint.
std::function<void(const std::string&)> withoutProfile(std::string reader = "") {
    return [=](const std::string& f) {
        EXPECT_EQ(exifTag(kProfileName, f), "");
        if (!reader.empty()) {
            EXPECT_EQ(run(reader + " '" + f + "'"), 0);
        }
    };
}

// A TIFF that neither libtiff nor GDAL finds a georeference in: no GeoTIFF tags, no coordinate
// system, no origin.
void holdsNoGeoreference(const std::string& f) {
    EXPECT_EQ(run("tiffinfo '" + f + "' > /dev/null 2>&1"), 0);
    EXPECT_NE(run("tiffinfo '" + f + "' 2>&1 | grep -q -E 'Tag (33550|33922|34264|34735)'"), 0);
    EXPECT_EQ(run("gdalinfo '" + f + "' | grep -q 'Size is'"), 0);
    EXPECT_NE(run("gdalinfo '" + f + "' | grep -q -E 'Coordinate System is:|Origin ='"), 0);
}

// One band, gray as GDAL reads it.
void isGray(const std::string& f) {
    EXPECT_EQ(run("gdalinfo '" + f + "' | grep -c '^Band ' | grep -qx 1"), 0);
    EXPECT_EQ(run("gdalinfo '" + f + "' | grep -q 'ColorInterp=Gray'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WorkerOptions,
    testing::Values(
        OptionCase{"ProfileKeptJpeg", json::object(), "jpeg", holdsProfile},
        OptionCase{"ProfileLeftOutJpeg",
                   {{"embedcolorprofile", false}},
                   "jpeg",
                   withoutProfile("djpeg -outfile /dev/null")},
        OptionCase{"ProfileKeptPng", json::object(), "png", holdsProfile},
        OptionCase{"ProfileLeftOutPng",
                   {{"embedcolorprofile", "false"}},
                   "png",
                   withoutProfile("pngcheck -q")},
        OptionCase{"ProfileKeptTiff", json::object(), "tiff", holdsProfile},
        OptionCase{"ProfileLeftOutTiff", {{"embedcolorprofile", false}}, "tiff", withoutProfile()},
        OptionCase{"ProfileKeptQG4", json::object(), "ombrix",
                   [](const std::string& f) { EXPECT_TRUE(qg4HoldsProfile(f)); }},
        OptionCase{"ProfileLeftOutQG4",
                   {{"embedcolorprofile", false}},
                   "ombrix",
                   [](const std::string& f) { EXPECT_FALSE(qg4HoldsProfile(f)); }},
        OptionCase{"DensityKeptJpeg", json::object(), "jpeg",
                   [](const std::string& f) { EXPECT_EQ(exifTag("EXIF:XResolution", f), "300"); }},
        OptionCase{"DensityRemovedJpeg",
                   {{"printdensity", "remove"}},
                   "jpeg",
                   [](const std::string& f) {
                       EXPECT_EQ(exifTag("EXIF:XResolution", f), "");
                       EXPECT_EQ(exifTag("EXIF:YResolution", f), "");
                       EXPECT_EQ(exifTag("EXIF:ResolutionUnit", f), "");
                       EXPECT_EQ(exifTag("JFIF:ResolutionUnit", f), "None");
                   }},
        OptionCase{"DensityPerInchPng",
                   {{"printdensity", 72}},
                   "png",
                   [](const std::string& f) {
                       EXPECT_EQ(run("pngcheck -v '" + f +
                                     "' | grep -q '2835x2835 pixels/meter (72 dpi)'"),
                                 0);
                   }},
        OptionCase{"BigTiff",
                   {{"bigtiff", true}},
                   "tiff",
                   [](const std::string& f) {
                       EXPECT_EQ(run("tiffdump '" + f + "' | grep -q 'Version: 0x2b <BigTIFF>'"),
                                 0);
                       EXPECT_EQ(run("gdalinfo '" + f + "'"), 0);
                   }},
        // A source without georeferencing gives none.
        OptionCase{"NoGeoreferenceTiff", json::object(), "tiff", holdsNoGeoreference},
        OptionCase{"NoGeoreferenceQG4", json::object(), "ombrix",
                   [](const std::string& f) {
                       const Utils::OpenedImage opened =
                           Utils::openImage(QNFileSpec(f.c_str()), false, nullptr);
                       EXPECT_TRUE(opened.stage->isGeoCoordImplicit());
                       const json info = json::parse(
                           InfoService::info(QNFileSpec(f.c_str()), opened.stage.get()));
                       EXPECT_FALSE(info.contains("geo")) << info.dump();
                   }},
        // One band selected is written gray.
        OptionCase{"OneBandPngIsGray", {{"bandmap", json::array({1})}}, "png", isGray},
        OptionCase{"OneBandJpegIsGray", {{"bandmap", "2"}}, "jpeg", isGray},
        OptionCase{"PaletteFromTrue",
                   {{"palletize", true}},
                   "png",
                   [](const std::string& f) {
                       EXPECT_EQ(run("pngcheck -v '" + f + "' | grep -q 'palette entries'"), 0);
                   }}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// A value outside its range ends the job with the key, the value and the range; no file.
TEST(WorkerOptions, RefusedValuesNameTheirRange) {
    const struct {
        json keys;
        std::string message;
    } cases[] = {
        {{{"quality", 0}}, "quality must be between 1 and 100 (0)"},
        // A number text is read whole.
        {{{"quality", "9e1"}}, "could not parse quality : \"9e1\" (a whole number from 1 to 100)"},
        {{{"quality", "90abc"}},
         "could not parse quality : \"90abc\" (a whole number from 1 to 100)"},
        {{{"mag", "1/8"}}, "could not parse mag : \"1/8\" (a number)"},
        {{{"mag", "0.125x"}}, "could not parse mag : \"0.125x\" (a number)"},
        {{{"outputformat", "ombrix"}, {"cr", 1}},
         "cr must be 'lossless', 'default' or a number greater than one (1)"},
        {{{"outputformat", "ombrix"}, {"filesize", -100}},
         "filesize must be greater than zero (-100)"},
        {{{"printdensity", 0}}, "printdensity must be greater than zero (0)"},
        {{{"outputformat", "tiff"}, {"bigtiff", "maybe"}},
         "could not parse bigtiff : \"maybe\" (true, false, yes or no)"},
        {{{"outputformat", "tiff"}, {"tiffcompression", "jpeg"}, {"datatype", "U16"}},
         "datatype must be U8 or same with tiffcompression jpeg, which holds 8-bit samples only "
         "(U16)"},
        {{{"outputformat", "tiff"}, {"bigtiff", 2}},
         "could not parse bigtiff : 2 (true, false, yes or no)"},
        {{{"flip-horizontal", 2}}, "could not parse flip-horizontal : 2 (true, false, yes or no)"},
        {{{"filter", json::array({{{"sepia", 2}}})}},
         "could not parse filter[0].sepia : 2 (from 0 to 1)"},
        {{{"size", "256,100,5"}},
         "could not parse size : \"256,100,5\" (one side or width,height; \",5\" is left over)"},
        {{{"filter", json::array({{{"nosuch", 1}}})}},
         "could not parse filter[0] : {\"nosuch\":1} (unknown filter \"nosuch\"; the filters are "
         "saturate, hue-rotate, sepia, brightness with contrast, box-blur and unsharp-mask)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.dump());
        const std::string out = folder().path("refused.jpg");
        json job = {{"image", taggedJpeg()}, {"outputfile", out}, {"mag", 1}};
        job.update(c.keys);
        int exitCode = -1;
        const auto messages = runJob(job, exitCode);
        EXPECT_EQ(exitCode, 1);
        ASSERT_FALSE(messages.empty());
        // A job that succeeds wrongly has neither member.
        EXPECT_EQ(messages.back().value("code", json()), 3);
        EXPECT_EQ(messages.back().value("message", json()), c.message);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

constexpr int kRampSide = 64;

// A one-band TIFF of GDAL's writer, `type` samples of value(c, r), with GDAL's creation options.
std::string gdalTiff(const std::string& name, GDALDataType type,
                     const std::function<double(int, int)>& value,
                     std::vector<const char*> options = {}, std::optional<double> noData = {}) {
    const std::string path = folder().path(name + ".tif");
    options.push_back(nullptr);
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), kRampSide, kRampSide,
                                 1, type, const_cast<char**>(options.data()));
    EXPECT_NE(ds, nullptr) << path;
    if (!ds) return path;
    if (noData) GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), *noData);
    std::vector<double> samples;
    for (int r = 0; r < kRampSide; ++r)
        for (int c = 0; c < kRampSide; ++c) samples.push_back(value(c, r));
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, kRampSide, kRampSide,
                           samples.data(), kRampSide, kRampSide, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
    return path;
}

// The first band of a TIFF in another of GDAL's formats, with its creation options: gray PNG
// and JPEG 2000 of fewer bits (NBITS), a 12-bit JPEG of 16-bit samples. The samples go through
// memory, so GDAL's black and white table of a bilevel TIFF stays behind.
std::string gdalCopy(const std::string& tiff, const char* driver, const char* suffix,
                     std::vector<const char*> options = {}) {
    const std::string path = tiff.substr(0, tiff.size() - 4) + suffix;
    options.push_back(nullptr);
    GDALDatasetH in = GDALOpen(tiff.c_str(), GA_ReadOnly);
    EXPECT_NE(in, nullptr) << tiff;
    if (!in) return path;
    const int w = GDALGetRasterXSize(in), h = GDALGetRasterYSize(in);
    GDALRasterBandH band = GDALGetRasterBand(in, 1);
    GDALDatasetH gray =
        GDALCreate(GDALGetDriverByName("MEM"), "", w, h, 1, GDALGetRasterDataType(band), nullptr);
    std::vector<double> samples(size_t(w) * h);
    EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, w, h, samples.data(), w, h, GDT_Float64, 0, 0),
              CE_None);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(gray, 1), GF_Write, 0, 0, w, h, samples.data(), w, h,
                           GDT_Float64, 0, 0),
              CE_None);
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), gray, FALSE,
                                      const_cast<char**>(options.data()), nullptr, nullptr);
    EXPECT_NE(out, nullptr) << path;
    if (out) GDALClose(out);
    GDALClose(gray);
    GDALClose(in);
    return path;
}

// The first band of a file as GDAL reads it, whatever its sample type.
std::vector<double> firstBand(const std::string& path) {
    GDALAllRegister();
    std::vector<double> samples;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return samples;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    samples.resize(size_t(w) * h);
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, samples.data(), w, h,
                     GDT_Float64, 0, 0) != CE_None)
        samples.clear();
    GDALClose(ds);
    return samples;
}

// Every value of 0 to 255 at least once, most of them with a fraction.
double floatRamp(int c, int r) { return (c + kRampSide * r) * 255.0 / (kRampSide * kRampSide - 1); }

// A smooth slope between two values, which JPEG keeps close.
std::function<double(int, int)> slope(double low, double high) {
    return [=](int c, int r) {
        return std::round(low + (high - low) * (c + r) / (2.0 * (kRampSide - 1)));
    };
}

// A slope over every value `bits` bits hold, as a TIFF of GDAL's NBITS (bytes up to 8 bits).
std::string bitsTiff(int bits) {
    const std::string nbits = "NBITS=" + std::to_string(bits);
    return gdalTiff("nbits" + std::to_string(bits), bits > 8 ? GDT_UInt16 : GDT_Byte,
                    slope(0, std::ldexp(1.0, bits) - 1), {nbits.c_str()});
}

std::string bitsPng(int bits) {
    const std::string nbits = "NBITS=" + std::to_string(bits);
    return gdalCopy(bitsTiff(bits), "PNG", ".png", {nbits.c_str()});
}

std::string bitsJpeg2000(int bits) {
    const std::string nbits = "NBITS=" + std::to_string(bits);
    return gdalCopy(bitsTiff(bits), "JP2OpenJPEG", ".jp2",
                    {nbits.c_str(), "REVERSIBLE=YES", "QUALITY=100"});
}

struct RangeCase {
    const char* name;
    std::function<std::string()> source;
    json keys;  // added to the job
    const char* format;
    std::function<double(double)> expect;  // an output sample from its source sample
    double tolerance;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class WorkerRanges : public testing::TestWithParam<RangeCase> {};

// Samples reach another type over the source's range: a float's recorded or found range, an
// integer's precision; float values are kept as they are when the range is not applied.
TEST_P(WorkerRanges, MapSamplesOntoTheOutput) {
    const RangeCase& c = GetParam();
    const std::string source = c.source();
    const std::string out = folder().path(std::string(c.name) + "-out." + c.format);
    ASSERT_NO_FATAL_FAILURE(runToCompletion(source, out, c.format, c.keys));
    const std::vector<double> in = firstBand(source), got = firstBand(out);
    ASSERT_EQ(got.size(), in.size());
    size_t wrong = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (std::fabs(got[i] - c.expect(in[i])) > c.tolerance && wrong++ < 3)
            ADD_FAILURE() << "sample " << i << " of " << in[i] << " is " << got[i] << ", expected "
                          << c.expect(in[i]);
    }
    EXPECT_EQ(wrong, 0u);
}

std::string floatRampTiff() { return gdalTiff("float-ramp", GDT_Float32, floatRamp); }

std::function<double(double)> times(double factor) {
    return [=](double v) { return v * factor; };
}

// The range low..high onto 0..top.
std::function<double(double)> stretch(double low, double high, double top) {
    return [=](double v) { return (v - low) * top / (high - low); };
}

// 32-bit integers, within the 2^24 that a float holds exactly.
double int32Ramp(int c, int r) { return (c + kRampSide * r - 2048) * 4096.0 + c % 7; }

INSTANTIATE_TEST_SUITE_P(
    Types, WorkerRanges,
    testing::Values(
        RangeCase{"FloatToU8", floatRampTiff, {{"datatype", "U8"}}, "tiff", times(1), 0.5},
        RangeCase{"FloatToU8Kept",
                  floatRampTiff,
                  {{"datatype", "U8"}, {"applydynamicrange", false}},
                  "tiff",
                  times(1),
                  0.5},
        RangeCase{"FloatToU16", floatRampTiff, {{"datatype", "U16"}}, "tiff", times(257), 1},
        RangeCase{"FloatToU16Kept",
                  floatRampTiff,
                  {{"datatype", "U16"}, {"applydynamicrange", false}},
                  "tiff",
                  times(1),
                  0.5},
        RangeCase{"FloatToPng", floatRampTiff, json::object(), "png", times(257), 1},
        // The range found leaves the no-data value out; no-data pixels take the minimum.
        RangeCase{"FloatWithNoDataToU8",
                  [] {
                      return gdalTiff(
                          "nodata-ramp", GDT_Float32,
                          [](int c, int r) { return c == r && c % 63 ? -9999.0 : floatRamp(c, r); },
                          {}, -9999.0);
                  },
                  {{"datatype", "U8"}},
                  "tiff",
                  [](double v) { return v == -9999.0 ? 0.0 : v; },
                  0.5},
        RangeCase{"UnitFloatToU8",
                  [] {
                      return gdalTiff("unit-ramp", GDT_Float32,
                                      [](int c, int r) { return floatRamp(c, r) / 255; });
                  },
                  {{"datatype", "U8"}},
                  "tiff",
                  times(255),
                  0.5},
        // 12 and 10 of 16 bits reach 8 bits over their own range, within JPEG's error.
        RangeCase{"TwelveBitToJpeg",
                  [] { return gdalTiff("bits12", GDT_UInt16, slope(1188, 2136), {"NBITS=12"}); },
                  json::object(), "jpeg", times(1.0 / 16), 3},
        RangeCase{"TenBitToJpeg",
                  [] { return gdalTiff("bits10", GDT_UInt16, slope(297, 534), {"NBITS=10"}); },
                  json::object(), "jpeg", times(1.0 / 4), 3},
        // JPEG inside TIFF holds 8 bits: 16-bit samples come as for a JPEG file.
        RangeCase{"SixteenBitToTiffJpeg",
                  [] { return gdalTiff("bits16", GDT_UInt16, slope(9000, 60000)); },
                  {{"tiffcompression", "jpeg"}},
                  "tiff",
                  times(255.0 / 65535),
                  3},
        // 32-bit integers: kept as floats, their range found as a float's, or kept and clipped.
        RangeCase{"Int32ToF32",
                  [] { return gdalTiff("int32-ramp", GDT_Int32, int32Ramp); },
                  {{"datatype", "F32"}},
                  "tiff",
                  times(1),
                  0},
        RangeCase{"Int32ToU8",
                  [] { return gdalTiff("int32-slope", GDT_Int32, slope(-84284, 84673)); },
                  {{"datatype", "U8"}},
                  "tiff",
                  stretch(-84284, 84673, 255),
                  0.5},
        RangeCase{"Int32ToPng",
                  [] { return gdalTiff("int32-slope", GDT_Int32, slope(-84284, 84673)); },
                  json::object(), "png", stretch(-84284, 84673, 65535), 0.5},
        RangeCase{"Int32ToU16Kept",
                  [] { return gdalTiff("int32-clipped", GDT_Int32, slope(-1000, 70000)); },
                  {{"datatype", "U16"}, {"applydynamicrange", false}},
                  "tiff",
                  [](double v) { return std::clamp(v, 0.0, 65535.0); },
                  0},
        RangeCase{"UInt32ToU16",
                  [] { return gdalTiff("uint32-slope", GDT_UInt32, slope(1e6, 4e9)); },
                  {{"datatype", "U16"}},
                  "tiff",
                  stretch(1e6, 4e9, 65535),
                  0.5},
        // Samples of N bits cover 0 to 2^N - 1 from every reader: black to white on output, as
        // viewers show them; kept as they are when the range is not applied.
        RangeCase{"OneBitPngToPng", [] { return bitsPng(1); }, json::object(), "png",
                  stretch(0, 1, 255), 0},
        RangeCase{"TwoBitPngToTiff", [] { return bitsPng(2); }, json::object(), "tiff",
                  stretch(0, 3, 255), 0},
        // Steps of 17 ring a little in JPEG.
        RangeCase{"FourBitPngToJpeg",
                  [] { return bitsPng(4); },
                  {{"quality", 95}},
                  "jpeg",
                  stretch(0, 15, 255),
                  8},
        RangeCase{"FourBitPngKept",
                  [] { return bitsPng(4); },
                  {{"applydynamicrange", false}},
                  "png",
                  times(1),
                  0},
        RangeCase{"OneBitTiffToPng", [] { return bitsTiff(1); }, json::object(), "png",
                  stretch(0, 1, 255), 0},
        RangeCase{"TwoBitTiffToPng", [] { return bitsTiff(2); }, json::object(), "png",
                  stretch(0, 3, 255), 0.5},
        RangeCase{"ThreeBitTiffToTiff", [] { return bitsTiff(3); }, json::object(), "tiff",
                  stretch(0, 7, 255), 0.5},
        RangeCase{"FourBitTiffToPng", [] { return bitsTiff(4); }, json::object(), "png",
                  stretch(0, 15, 255), 0},
        RangeCase{"FiveBitTiffToPng", [] { return bitsTiff(5); }, json::object(), "png",
                  stretch(0, 31, 255), 0.5},
        RangeCase{"SixBitTiffToJpeg",
                  [] { return bitsTiff(6); },
                  {{"quality", 95}},
                  "jpeg",
                  stretch(0, 63, 255),
                  3},
        RangeCase{"SevenBitTiffToPng", [] { return bitsTiff(7); }, json::object(), "png",
                  stretch(0, 127, 255), 0.5},
        RangeCase{"TwelveBitTiffToPng", [] { return bitsTiff(12); }, json::object(), "png",
                  stretch(0, 4095, 65535), 0.5},
        RangeCase{"TwelveBitTiffKept",
                  [] { return bitsTiff(12); },
                  {{"applydynamicrange", false}},
                  "png",
                  times(1),
                  0},
        RangeCase{"TwelveBitJpegToPng",
                  [] { return gdalCopy(bitsTiff(12), "JPEG", ".jpg", {"QUALITY=95"}); },
                  json::object(), "png", stretch(0, 4095, 65535), 0.5},
        RangeCase{"TwelveBitJpegToTiff",
                  [] { return gdalCopy(bitsTiff(12), "JPEG", ".jpg", {"QUALITY=95"}); },
                  json::object(), "tiff", stretch(0, 4095, 65535), 0.5},
        RangeCase{"OneBitJpeg2000ToPng", [] { return bitsJpeg2000(1); }, json::object(), "png",
                  stretch(0, 1, 255), 0},
        RangeCase{"FourBitJpeg2000ToTiff", [] { return bitsJpeg2000(4); }, json::object(), "tiff",
                  stretch(0, 15, 255), 0},
        RangeCase{"SevenBitJpeg2000ToPng", [] { return bitsJpeg2000(7); }, json::object(), "png",
                  stretch(0, 127, 255), 0.5},
        RangeCase{"TwelveBitJpeg2000ToPng", [] { return bitsJpeg2000(12); }, json::object(), "png",
                  stretch(0, 4095, 65535), 0.5}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

struct StripCase {
    const char* name;
    uint32_t rows;
    double mag;
    uint32_t sceneRows, strip;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class WorkerStrips : public testing::TestWithParam<StripCase> {};

// Scenes of several heights: with progress reported, strips are an eighth of the rows rounded
// up to an even count, at least 2; the progress messages step by one strip.
TEST_P(WorkerStrips, ShowInTheProgress) {
    const StripCase& c = GetParam();
    const std::string out = folder().path("strips.png");
    int exitCode = -1;
    const auto messages = runJob({{"image", picturePNG(40, c.rows)},
                                  {"outputfile", out},
                                  {"outputformat", "PNG"},
                                  {"mag", c.mag}},
                                 exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), kComplete);
    std::vector<double> progress;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["type"], "progress");
        progress.push_back(messages[i]["complete"].get<double>());
    }
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    const uint32_t strips = (c.sceneRows + c.strip - 1) / c.strip;
    ASSERT_EQ(progress.size(), size_t(strips) + 1);
    for (uint32_t k = 1; k < strips; ++k)
        EXPECT_FLOAT_EQ(float(progress[k]), float(k * c.strip) / float(c.sceneRows)) << k;
}

INSTANTIATE_TEST_SUITE_P(Heights, WorkerStrips,
                         testing::Values(StripCase{"OneRow", 1, 1, 1, 2},
                                         StripCase{"TenRows", 10, 1, 10, 2},
                                         StripCase{"EighthOf61", 61, 1, 61, 8},
                                         StripCase{"EighthOf100RoundedUpToEven", 100, 1, 100, 14},
                                         StripCase{"HalfMagnification", 100, 0.5, 50, 8}),
                         [](const testing::TestParamInfo<StripCase>& info) {
                             return std::string(info.param.name);
                         });

// A turned job reads its whole source before its first strip goes out: here a progressive
// JPEG of which a quarter is written (the right quarter of the turned picture, the top of the
// source), so that decoding is most of the job. Its progress moves while the source is read: no
// two progress messages lie further apart than half the job.
TEST(WorkerTurn, ProgressMovesWhileTheSourceIsRead) {
    const std::string ppm = writePPM("turn.ppm", 1000, 750);
    const std::string jpeg = folder().path("turn.jpg");
    ASSERT_EQ(run("gdal_translate -q -of JPEG -outsize 6000 4500 -r bilinear -co PROGRESSIVE=ON '" +
                  ppm + "' '" + jpeg + "'"),
              0);
    const std::string path = folder().path("turn.json");
    std::ofstream(path) << json({{"image", jpeg},
                                 {"outputfile", folder().path("turned.jpg")},
                                 {"outputformat", "JPEG"},
                                 {"rotate", 90},
                                 {"crop", "3375,0,1125,6000"},
                                 {"mag", 1}})
                               .dump();
    WorkerChild child({folder().program, "transcoder", path}, folder().path("stderr.txt"));
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> times;
    std::vector<json> messages;
    while (auto message = child.next()) {
        times.push_back(Clock::now());
        messages.push_back(*message);
    }
    EXPECT_EQ(child.wait(), 0);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), kComplete);
    const auto job = times.back() - times.front();
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_LE(times[i] - times[i - 1], job / 2)
            << "before " << messages[i] << " after " << messages[i - 1];
        EXPECT_GE(messages[i]["complete"], messages[i - 1]["complete"]) << i;
    }
}

// A job is granted what it must hold even where its budget is smaller: a progressive source's
// coefficients, a turned scene (the example's EXIF orientation 6) while a QG4 is encoded. The
// job is written and does not wait for itself.
TEST(WorkerMemory, AJobWithinASmallBudgetIsWritten) {
    const std::string ppm = writePPM("small-budget.ppm", 600, 400);
    const std::string progressive = folder().path("small-budget.jpg");
    ASSERT_EQ(
        run("gdal_translate -q -of JPEG -co PROGRESSIVE=ON '" + ppm + "' '" + progressive + "'"),
        0);
    const std::string turned = QN_TEST_SOURCE_DIR "/../../examples/example.jpg";
    for (const std::string& image : {progressive, turned}) {
        SCOPED_TRACE(image);
        WorkerFolder own("worker_budget");
        own.writeConfig("datadirectory = /usr/share\nmaxmemory = 400000\n");
        const std::string path = own.path("job.json");
        std::ofstream(path) << json({{"image", image},
                                     {"outputfile", own.path("out.qg4")},
                                     {"outputformat", "ombrix"},
                                     {"mag", 1}})
                                   .dump();
        WorkerChild child({own.program, "transcoder", path}, own.path("stderr.txt"));
        std::vector<json> messages;
        while (auto message = child.next()) messages.push_back(*message);
        EXPECT_EQ(child.wait(), 0);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), kComplete) << messages.back();
    }
}

struct CmykCase {
    const char* name;
    // Makes the CMYK JPEG from the RGB photo, a PPM.
    std::function<void(const std::string& ppm, const std::string& jpeg)> make;
    json keys;          // further job keys
    bool profiled;      // converted through ICC profiles: libvips's conversion is the reference
    double leastPsnr;   // against the photo, in dB
    int blackestBlack;  // the black square's largest sample
};

void PrintTo(const CmykCase& c, std::ostream* os) { *os << c.name; }

class WorkerCmyk : public testing::TestWithParam<CmykCase> {};

const std::string kIcc = "/usr/share/color/icc/ghostscript/";

// The photo with a black and a white square in it.
double squares(uint32_t c, uint32_t r, uint16_t b) {
    if (c < 16 && r < 16) return 0;
    if (c >= 20 && c < 36 && r < 16) return 255;
    return photo(c, r, b);
}

// A CMYK JPEG made from an RGB photo comes back to RGB near the photo, with its blacks: the
// colour transformer's own CMYK formula would make full black 64.
TEST_P(WorkerCmyk, ComesBackNearThePhoto) {
    const CmykCase& c = GetParam();
    const std::string ppm = folder().path("squares.ppm");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (uint32_t r = 0; r < kHeight; ++r)
            for (uint32_t col = 0; col < kWidth; ++col)
                for (uint16_t b = 0; b < 3; ++b) out.put(char(uint8_t(squares(col, r, b))));
    }
    const std::string jpeg = folder().path(std::string(c.name) + ".jpg");
    c.make(ppm, jpeg);
    ASSERT_EQ(run("vipsheader '" + jpeg + "' | grep -q '4 bands, cmyk'"), 0);
    EXPECT_EQ(run("djpeg -outfile /dev/null '" + jpeg + "'"), 0);

    const std::string out = folder().path(std::string(c.name) + "-rgb.png");
    json job = {{"image", jpeg}, {"outputfile", out}, {"outputformat", "png"}, {"mag", 1}};
    job.update(c.keys);
    int exitCode = -1;
    const auto messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    EXPECT_EQ(run("pngcheck -q '" + out + "'"), 0);
    const auto ours = readRaster(out), photo = readRaster(ppm);
    ASSERT_TRUE(ours && photo);
    ASSERT_EQ(ours->bands, 3);
    ASSERT_TRUE(difference(*ours, *photo));
    double squaredError = 0;
    for (size_t i = 0; i < ours->samples.size(); ++i) {
        const double e = double(ours->samples[i]) - double(photo->samples[i]);
        squaredError += e * e;
    }
    EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(ours->samples.size()) / squaredError),
              c.leastPsnr);
    const size_t plane = size_t(kWidth) * kHeight;
    int blackest = 0, whitest = 255;
    for (uint16_t b = 0; b < 3; ++b) {
        for (uint32_t r = 1; r < 15; ++r) {
            for (uint32_t col = 1; col < 15; ++col) {
                blackest = std::max<int>(blackest, ours->samples[b * plane + r * kWidth + col]);
                whitest = std::min<int>(whitest, ours->samples[b * plane + r * kWidth + col + 20]);
            }
        }
    }
    EXPECT_LE(blackest, c.blackestBlack);
    EXPECT_GE(whitest, 240);
    if (!c.profiled) return;
    // The same profiles, perceptual intent with black point compensation, as libvips applies
    // them.
    const std::string vips = folder().path(std::string(c.name) + "-vips.png");
    ASSERT_EQ(run("vips icc_transform '" + jpeg + "' '" + vips + "' " + kIcc +
                  "default_rgb.icc --input-profile " + kIcc +
                  "default_cmyk.icc --intent perceptual --black-point-compensation"),
              0);
    const auto theirs = readRaster(vips);
    ASSERT_TRUE(theirs);
    const auto d = difference(*ours, *theirs);
    ASSERT_TRUE(d);
    EXPECT_LE(d->worst, 1);
}

// libvips writes CMYK JPEGs as Photoshop does, inverted under an Adobe marker.
void vipsCmyk(const std::string& ppm, const std::string& jpeg, const char* options) {
    ASSERT_EQ(run("vips icc_export '" + ppm + "' '" + jpeg + "[Q=95" + options +
                  "]' --output-profile " + kIcc + "default_cmyk.icc"),
              0);
}

// ImageMagick's conversion without profiles: K = 1 - max(R, G, B), C = (1 - R - K) / (1 - K).
void formulaCmyk(const std::string& ppm, const std::string& jpeg) {
    const std::string raw = jpeg + ".raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (uint32_t r = 0; r < kHeight; ++r) {
            for (uint32_t col = 0; col < kWidth; ++col) {
                double rgb[3];
                for (uint16_t b = 0; b < 3; ++b) rgb[b] = uint8_t(squares(col, r, b)) / 255.0;
                const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
                for (const double v : rgb)
                    out.put(char(k >= 1 ? 0 : std::lround(255 * (1 - v - k) / (1 - k))));
                out.put(char(std::lround(255 * k)));
            }
        }
    }
    ASSERT_EQ(run("vips rawload '" + raw + "' '" + raw + ".v' " + std::to_string(kWidth) + " " +
                  std::to_string(kHeight) + " 4 && vips copy '" + raw + ".v' '" + jpeg +
                  "[Q=95]' --interpretation cmyk"),
              0);
    (void)ppm;
}

// The worker's own CMYK JPEG of another one's pixels.
std::function<void(const std::string&, const std::string&)> rewritten(
    std::function<void(const std::string&, const std::string&)> make) {
    return [make](const std::string& ppm, const std::string& jpeg) {
        const std::string first = jpeg + ".first.jpg";
        make(ppm, first);
        int exitCode = -1;
        runJob({{"image", first},
                {"outputfile", jpeg},
                {"outputformat", "jpeg"},
                {"quality", 95},
                {"mag", 1}},
               exitCode);
        ASSERT_EQ(exitCode, 0);
    };
}

const auto kProfiled = [](const std::string& ppm, const std::string& jpeg) {
    vipsCmyk(ppm, jpeg, "");
};
const auto kStripped = [](const std::string& ppm, const std::string& jpeg) {
    vipsCmyk(ppm, jpeg, ",strip");
};

// Through the profiles black is what the profile's ink for an RGB black shows (23 of 255 with
// these); without profiles it stays 0. JPEG's ringing keeps white a few steps below 255.
INSTANTIATE_TEST_SUITE_P(
    Jpegs, WorkerCmyk,
    testing::Values(CmykCase{"WithoutProfile", formulaCmyk, json::object(), false, 40, 2},
                    CmykCase{"WithoutProfileRewritten", rewritten(formulaCmyk), json::object(),
                             false, 40, 2},
                    CmykCase{"AdobeWithItsProfile", kProfiled, json::object(), true, 30, 25},
                    CmykCase{"AdobeWithItsProfileRewritten", rewritten(kProfiled), json::object(),
                             true, 30, 25},
                    CmykCase{"AdobeWithTheConfiguredProfile", kStripped,
                             json{{"cmykcolorprofile", kIcc + "default_cmyk.icc"}}, true, 30, 25}),
    [](const testing::TestParamInfo<CmykCase>& info) { return std::string(info.param.name); });

struct PaletteCase {
    const char* name;
    uint32_t colours;
    bool gray;         // entries (v, v, v)
    bool transparent;  // a tRNS chunk
    json keys;         // the QG4 job's further keys
    bool exact;        // lossless at full size: the pixels come back as the palette gives them
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class WorkerPalette : public testing::TestWithParam<PaletteCase> {};

constexpr uint32_t kPaletteWidth = 37, kPaletteHeight = 23;

uint8_t paletteIndex(uint32_t c, uint32_t r, uint32_t colours) { return (c * 3 + r * 7) % colours; }

// Entry e of a palette, and its alpha.
std::array<uint8_t, 4> paletteEntry(const PaletteCase& p, uint32_t e) {
    if (p.gray) {
        const auto v = uint8_t(e * 255 / (p.colours - 1));
        return {v, v, v, uint8_t(p.transparent ? (e * 17) % 256 : 255)};
    }
    return {uint8_t(e * 37), uint8_t(e * 91), uint8_t(e * 53),
            uint8_t(p.transparent ? (e * 17) % 256 : 255)};
}

// An 8-bit palette PNG, written by Python's zlib.
std::string palettePNG(const PaletteCase& p) {
    std::string palette, alpha, indexes;
    for (uint32_t e = 0; e < p.colours; ++e) {
        const auto entry = paletteEntry(p, e);
        for (int k = 0; k < 3; ++k) palette += std::to_string(entry[k]) + ",";
        alpha += std::to_string(entry[3]) + ",";
    }
    for (uint32_t r = 0; r < kPaletteHeight; ++r) {
        indexes += "0,";
        for (uint32_t c = 0; c < kPaletteWidth; ++c)
            indexes += std::to_string(paletteIndex(c, r, p.colours)) + ",";
    }
    const std::string path = folder().path(std::string(p.name) + ".png");
    const std::string script = folder().path(std::string(p.name) + ".py");
    std::ofstream(script)
        << "import struct, zlib\n"
           "def chunk(t, d):\n"
           "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        << "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', "
        << kPaletteWidth << ", " << kPaletteHeight << ", 8, 3, 0, 0, 0))\n"
        << "png += chunk(b'PLTE', bytes([" << palette << "]))\n"
        << (p.transparent ? "png += chunk(b'tRNS', bytes([" + alpha + "]))\n" : "")
        << "png += chunk(b'IDAT', zlib.compress(bytes([" << indexes << "])))\n"
        << "png += chunk(b'IEND', b'')\n"
        << "open('" << path << "', 'wb').write(png)\n";
    EXPECT_EQ(run("python3 '" + script + "'"), 0);
    EXPECT_EQ(run("pngcheck -q '" + path + "'"), 0);
    return path;
}

// A palette PNG written to QG4 and back to PNG: the palette applied (gray for a palette of
// grays), with alpha where it has transparency.
TEST_P(WorkerPalette, GoesToQG4WithItsPaletteApplied) {
    const PaletteCase& c = GetParam();
    const std::string png = palettePNG(c);
    const std::string qg4 = folder().path(std::string(c.name) + ".qg4");
    json job = {{"image", png}, {"outputfile", qg4}, {"outputformat", "ombrix"}};
    job.update(c.keys);
    int exitCode = -1;
    auto messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0) << slurp(folder().path("stderr.txt"));
    ASSERT_FALSE(messages.empty());
    ASSERT_TRUE(completed(messages.back())) << messages.back();

    const std::string back = folder().path(std::string(c.name) + "-back.png");
    messages = runJob({{"image", qg4}, {"outputfile", back}, {"outputformat", "png"}, {"mag", 1}},
                      exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages.back(), kComplete) << messages.back();
    EXPECT_EQ(run("pngcheck -q '" + back + "'"), 0);
    const auto ours = readRaster(back);
    ASSERT_TRUE(ours);
    const int colourBands = c.gray ? 1 : 3;
    ASSERT_GE(ours->bands, colourBands);
    ASSERT_LE(ours->bands, colourBands + 1);
    if (!c.exact) return;
    ASSERT_EQ(ours->width, int(kPaletteWidth));
    ASSERT_EQ(ours->height, int(kPaletteHeight));
    if (c.transparent) {
        ASSERT_EQ(ours->bands, colourBands + 1);
    }
    const size_t plane = size_t(kPaletteWidth) * kPaletteHeight;
    int wrong = 0;
    for (uint32_t r = 0; r < kPaletteHeight; ++r) {
        for (uint32_t col = 0; col < kPaletteWidth; ++col) {
            const auto entry = paletteEntry(c, paletteIndex(col, r, c.colours));
            for (int b = 0; b < ours->bands; ++b) {
                const uint8_t expected = b < colourBands ? entry[b] : entry[3];
                // A fully transparent pixel's colour is free.
                if (entry[3] == 0 && b < colourBands) continue;
                wrong += ours->samples[b * plane + r * kPaletteWidth + col] != expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, WorkerPalette,
    testing::Values(
        PaletteCase{"Colours41", 41, false, false, {{"cr", "lossless"}, {"mag", 1}}, true},
        PaletteCase{
            "Colours41Transparent", 41, false, true, {{"cr", "lossless"}, {"mag", 1}}, true},
        PaletteCase{"Grays16", 16, true, false, {{"cr", "lossless"}, {"mag", 1}}, true},
        PaletteCase{"Grays16Transparent", 16, true, true, {{"cr", "lossless"}, {"mag", 1}}, true},
        PaletteCase{"Colours41AlphaRgb",
                    41,
                    false,
                    false,
                    {{"cr", "lossless"}, {"alpha", true}, {"colorspace", "rgb"}, {"mag", 1}},
                    true},
        PaletteCase{"Colours16RatioHalfSize", 16, false, true, {{"cr", 10}, {"mag", 0.5}}, false},
        PaletteCase{"Colours16Default", 16, false, false, {{"mag", 1}}, false}),
    [](const testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

// A geographic GeoTIFF into Web Mercator: the grid's size within two pixels of gdalwarp's; an
// unknown system is refused before anything is written.
TEST(WorkerOutput, ReprojectionAsGdalwarpSizesIt) {
    const std::string tif = folder().path("geographic.tif");
    ASSERT_EQ(run("gdal_translate -q -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11 49 '" +
                  picturePPM() + "' '" + tif + "'"),
              0);
    const std::string ours = folder().path("mercator.tif"), theirs = folder().path("gdalwarp.tif");
    int exitCode = -1;
    auto messages = runJob({{"image", tif},
                            {"outputfile", ours},
                            {"outputformat", "TIFF"},
                            {"crs", "EPSG:3857"},
                            {"mag", 1}},
                           exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    ASSERT_EQ(run("gdalwarp -q -t_srs EPSG:3857 '" + tif + "' '" + theirs + "'"), 0);
    const auto a = readRaster(ours), b = readRaster(theirs);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->width, b->width, 2);
    EXPECT_NEAR(a->height, b->height, 2);
    EXPECT_NEAR(a->gt[0], b->gt[0], 2 * b->gt[1]);
    EXPECT_NEAR(a->gt[3], b->gt[3], 2 * -b->gt[5]);

    const std::string refused = folder().path("refused.tif");
    messages = runJob({{"image", tif},
                       {"outputfile", refused},
                       {"outputformat", "TIFF"},
                       {"crs", "EPSG:999999"},
                       {"mag", 1}},
                      exitCode);
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back()["code"], 51110);
    EXPECT_EQ(messages.back()["message"], "the destination crs is not supported: 'EPSG:999999'");
    EXPECT_EQ(messages.back()["type"], "error");
    EXPECT_TRUE(folder().namesStartingWith("refused.tif").empty());
}

struct ZerosCase {
    const char* name;
    GDALDataType type;
    json keys;   // added to the job
    bool alpha;  // the output holds an alpha band
};

void PrintTo(const ZerosCase& c, std::ostream* os) { *os << c.name; }

class WorkerReprojection : public testing::TestWithParam<ZerosCase> {};

// A source without no-data keeps its zeros as data when reprojected: no output band declares
// no-data, GDAL's mask holds every zero of the source's block valid, and what lies outside the
// source is the background, transparent where the output holds alpha. The source lies far west
// in its UTM zone, so that its footprint turns and leaves the output's corners outside.
TEST_P(WorkerReprojection, KeepsZerosAsData) {
    const ZerosCase& c = GetParam();
    const std::string plain = gdalTiff(std::string(c.name) + "-plain", c.type, [](int x, int y) {
        return x >= 24 && x < 40 && y >= 24 && y < 40 ? 0.0 : 50.0 + x + y;
    });
    const std::string source = folder().path(std::string(c.name) + "-utm.tif");
    ASSERT_EQ(run("gdal_translate -q -a_srs EPSG:32633 -a_ullr 200000 5000000 201920 4998080 '" +
                  plain + "' '" + source + "'"),
              0);
    const std::string out = folder().path(std::string(c.name) + "-geographic.tif");
    json keys = c.keys;
    keys["crs"] = "EPSG:4326";
    ASSERT_NO_FATAL_FAILURE(runToCompletion(source, out, "tiff", keys));

    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        int hasNoData = 0;
        GDALGetRasterNoDataValue(GDALGetRasterBand(ds, b), &hasNoData);
        EXPECT_FALSE(hasNoData) << "band " << b;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    EXPECT_EQ(GDALGetMaskFlags(band), c.alpha ? GMF_ALPHA | GMF_PER_DATASET : GMF_ALL_VALID);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<double> values(size_t(w) * h);
    std::vector<uint8_t> mask(values.size());
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float64, 0, 0),
              CE_None);
    ASSERT_EQ(
        GDALRasterIO(GDALGetMaskBand(band), GF_Read, 0, 0, w, h, mask.data(), w, h, GDT_Byte, 0, 0),
        CE_None);
    GDALClose(ds);
    size_t validZeros = 0, outside = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == 0 && mask[i] == 255) ++validZeros;
        if (mask[i] == 0) ++outside;
    }
    // The block's 16 x 16 pixels, less the rim that bilinear resampling blends.
    EXPECT_GE(validZeros, 14u * 14u);
    // The upper-left corner lies outside the source: the background, zero and opaque or
    // transparent.
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(mask[0], c.alpha ? 0 : 255);
    EXPECT_EQ(outside > 0, c.alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WorkerReprojection,
    testing::Values(ZerosCase{"Bytes", GDT_Byte, json::object(), false},
                    ZerosCase{"Float32", GDT_Float32, json::object(), false},
                    ZerosCase{"BytesWithAlpha", GDT_Byte, {{"alpha", true}}, true}),
    [](const testing::TestParamInfo<ZerosCase>& info) { return std::string(info.param.name); });

// A GeoTIFF of the picture with the affine `gt` (GDAL's order), made by gdal_translate from a
// VRT that gives it; with an orientation code the file carries it in its Orientation tag.
std::string geoTiff(const std::string& name, const double gt[6], int orientation = 1) {
    const std::string vrt = folder().path(name + ".vrt"), tif = folder().path(name + ".tif");
    std::ofstream out(vrt);
    out << "<VRTDataset rasterXSize=\"" << kWidth << "\" rasterYSize=\"" << kHeight << "\">\n"
        << "<SRS>EPSG:32633</SRS>\n<GeoTransform>";
    for (int i = 0; i < 6; ++i) out << (i ? ", " : "") << std::setprecision(17) << gt[i];
    out << "</GeoTransform>\n";
    for (int b = 1; b <= 3; ++b)
        out << "<VRTRasterBand dataType=\"Byte\" band=\"" << b << "\"><SimpleSource>"
            << "<SourceFilename>" << picturePPM() << "</SourceFilename><SourceBand>" << b
            << "</SourceBand></SimpleSource></VRTRasterBand>\n";
    out << "</VRTDataset>\n";
    out.close();
    EXPECT_EQ(run("gdal_translate -q -of GTiff '" + vrt + "' '" + tif + "'"), 0);
    if (orientation != 1) {
        EXPECT_EQ(run("tiffset -s 274 " + std::to_string(orientation) + " '" + tif + "'"), 0);
    }
    return tif;
}

// The source pixel edge that an output pixel edge (u, v) shows under an EXIF orientation, for
// a source of w x h pixels: 2 mirrors left to right, 3 is a half turn, 4 mirrors top to
// bottom, 5 transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a quarter
// anticlockwise.
std::pair<double, double> sourceEdge(int orientation, double u, double v, double w, double h) {
    const std::pair<double, double> edges[9] = {
        {u, v}, {u, v},     {w - u, v},     {w - u, h - v}, {u, h - v},
        {v, u}, {v, h - u}, {w - v, h - u}, {w - v, u},
    };
    return edges[orientation >= 1 && orientation <= 8 ? orientation : 1];
}

struct TurnCase {
    const char* name;
    int orientation;  // the EXIF code of the turn
    json keys;        // the job's keys asking for it; none when the file's tag does
    bool fromTag;
};

struct GridCase {
    const char* name;
    double gt[6];
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class WorkerGeoTurn : public testing::TestWithParam<std::tuple<TurnCase, GridCase>> {};

// Every output's four corners, through the TIFF writer, the QG4 writer and "/info", lie where
// the source's corners that the turn brings there lie, as GDAL places them: each output pixel
// keeps the map position of the source pixel it shows.
TEST_P(WorkerGeoTurn, CornersStayOnTheMap) {
    const auto& [turn, grid] = GetParam();
    const std::string name = std::string(grid.name) + "-" + turn.name;
    const std::string source = geoTiff(name, grid.gt, turn.fromTag ? turn.orientation : 1);
    const auto original = readRaster(source);
    ASSERT_TRUE(original);
    const bool transposed = turn.orientation >= 5;
    const double w = kWidth, h = kHeight;
    const double outW = transposed ? h : w, outH = transposed ? w : h;
    const double corners[4][2] = {{0, 0}, {outW, 0}, {outW, outH}, {0, outH}};
    double expected[4][2];
    for (int i = 0; i < 4; ++i) {
        const auto [su, sv] = sourceEdge(turn.orientation, corners[i][0], corners[i][1], w, h);
        const double* gt = original->gt;
        expected[i][0] = gt[0] + gt[1] * su + gt[2] * sv;
        expected[i][1] = gt[3] + gt[4] * su + gt[5] * sv;
    }
    constexpr double kTolerance = 1e-6;
    const auto expectCorners = [&](const char* what, const auto& at) {
        for (int i = 0; i < 4; ++i) {
            const auto [x, y] = at(corners[i][0], corners[i][1]);
            EXPECT_NEAR(x, expected[i][0], kTolerance) << what << " corner " << i;
            EXPECT_NEAR(y, expected[i][1], kTolerance) << what << " corner " << i;
        }
    };

    json job = turn.keys;
    job["image"] = source;
    job["mag"] = 1;
    const std::string tif = folder().path(name + "-out.tif");
    job["outputfile"] = tif;
    job["outputformat"] = "TIFF";
    int exitCode = -1;
    auto messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    const auto turned = readRaster(tif);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, int(outW));
    EXPECT_EQ(turned->height, int(outH));
    expectCorners("TIFF", [&](double u, double v) {
        const double* gt = turned->gt;
        return std::pair{gt[0] + gt[1] * u + gt[2] * v, gt[3] + gt[4] * u + gt[5] * v};
    });

    const std::string qg4 = folder().path(name + "-out.qg4");
    job["outputfile"] = qg4;
    job["outputformat"] = "ombrix";
    messages = runJob(job, exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(completed(messages.back())) << messages.back();
    const Utils::OpenedImage opened = Utils::openImage(QNFileSpec(qg4.c_str()), false, nullptr);
    ASSERT_EQ(opened.stage->getWidth(), uint32_t(outW));
    const QNIGeoCoord& geo = opened.stage->getGeoCoord();
    expectCorners("QG4", [&](double u, double v) {
        double x = 0, y = 0;
        geo.pixelToGeo(u - 0.5, v - 0.5, 1.0, x, y);  // the affine is at pixel centres
        return std::pair{x, y};
    });

    test::useInstalledGeoData();
    ImageCache cache(8, 1u << 30);
    ParameterBag bag;
    bag.insert(turn.keys);
    PipelineParams params;
    params.init(bag);
    const json info =
        json::parse(InfoService(cache).info(QNUrl(QNFileSpec(source.c_str())), params));
    const json& bounds = info["geo"]["nativebounds"];
    ASSERT_EQ(bounds.size(), 4u) << info.dump();
    int corner = 0;
    expectCorners("/info", [&](double, double) {
        const json& point = bounds[corner++];
        return std::pair{point[0].get<double>(), point[1].get<double>()};
    });
}

// The eight orientations asked by the job, and the seven turns a file's tag asks for.
const TurnCase kTurns[] = {
    {"Upright", 1, json::object(), false},
    {"Flipped", 2, {{"flip-horizontal", true}}, false},
    {"Rotate180", 3, {{"rotate", 180}}, false},
    {"Rotate180Flipped", 4, {{"rotate", 180}, {"flip-horizontal", true}}, false},
    {"Rotate90Flipped", 5, {{"rotate", 90}, {"flip-horizontal", true}}, false},
    {"Rotate90", 6, {{"rotate", 90}}, false},
    {"Rotate270Flipped", 7, {{"rotate", 270}, {"flip-horizontal", true}}, false},
    {"Rotate270", 8, {{"rotate", 270}}, false},
    {"Tag2", 2, json::object(), true},
    {"Tag3", 3, json::object(), true},
    {"Tag4", 4, json::object(), true},
    {"Tag5", 5, json::object(), true},
    {"Tag6", 6, json::object(), true},
    {"Tag7", 7, json::object(), true},
    {"Tag8", 8, json::object(), true},
};

// A north-up grid of 30 x 20 m pixels, and a rotated and sheared one.
const GridCase kGrids[] = {
    {"NorthUp", {500000, 30, 0, 4100000, 0, -20}},
    {"Rotated", {500000, 28, 6, 4100000, 5, -19}},
};

INSTANTIATE_TEST_SUITE_P(Orientations, WorkerGeoTurn,
                         testing::Combine(testing::ValuesIn(kTurns), testing::ValuesIn(kGrids)),
                         [](const testing::TestParamInfo<std::tuple<TurnCase, GridCase>>& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    std::get<0>(info.param).name;
                         });

struct BoundsCase {
    const char* name;
    bool southUp;       // the source's rows run north, from 4098780; else south from 4100000
    double bounds[4];   // xmin, ymin, xmax, ymax
    int width, height;  // the output's pixels
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class WorkerBounds : public testing::TestWithParam<BoundsCase> {};

// Map bounds are the output's outer edges, as gdalwarp's -te takes them: the output's affine is
// the bounds' corner with the output resolution, and each output pixel shows the source pixel
// under its centre, as gdalwarp -r near shows it. A south-up source gives a south-up output of
// the same pixels, rows the other way round. No output pixel centre lies on a source edge.
TEST_P(WorkerBounds, AreTheOutputsEdgesAsGdalwarpTakesThem) {
    const BoundsCase& c = GetParam();
    const double gt[6] = {
        500000, 30, 0, c.southUp ? 4098780.0 : 4100000.0, 0, c.southUp ? 20.0 : -20.0};
    const std::string source = geoTiff(std::string("bounds-") + c.name, gt);
    const std::string ours = folder().path(std::string(c.name) + "-bounds.tif");
    const std::string theirs = folder().path(std::string(c.name) + "-gdalwarp.tif");
    char bounds[160];
    std::snprintf(bounds, sizeof bounds, "%.17g,%.17g,%.17g,%.17g", c.bounds[0], c.bounds[1],
                  c.bounds[2], c.bounds[3]);
    int exitCode = -1;
    const auto messages = runJob({{"image", source},
                                  {"outputfile", ours},
                                  {"outputformat", "TIFF"},
                                  {"bounds", bounds},
                                  {"size", json::array({c.width, c.height})},
                                  {"resample", "nearest"}},
                                 exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kComplete);
    std::string te = bounds;
    std::replace(te.begin(), te.end(), ',', ' ');
    ASSERT_EQ(run("gdalwarp -q -te " + te + " -ts " + std::to_string(c.width) + " " +
                  std::to_string(c.height) + " -r near '" + source + "' '" + theirs + "'"),
              0);
    const auto a = readRaster(ours), b = readRaster(theirs);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, c.width);
    ASSERT_EQ(a->height, c.height);
    const bool southUp = c.southUp;
    const double rx = (c.bounds[2] - c.bounds[0]) / c.width;
    const double ry = (c.bounds[3] - c.bounds[1]) / c.height;
    const double top = southUp ? c.bounds[1] : c.bounds[3];
    const double expected[6] = {c.bounds[0], rx, 0, top, 0, southUp ? ry : -ry};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(a->gt[i], expected[i], 1e-6) << "term " << i;
        EXPECT_NEAR(b->gt[i], i == 3 ? c.bounds[3] : i == 5 ? -ry : expected[i], 1e-6);
    }
    ASSERT_EQ(a->samples.size(), b->samples.size());
    int differing = 0;
    std::string first;
    for (int band = 0; band < a->bands; ++band)
        for (int y = 0; y < a->height; ++y)
            for (int x = 0; x < a->width; ++x) {
                const size_t plane = size_t(band) * a->height;
                const size_t theirs = (plane + (southUp ? a->height - 1 - y : y)) * a->width + x;
                if (a->samples[(plane + y) * a->width + x] == b->samples[theirs]) continue;
                if (differing++ == 0)
                    first = "band " + std::to_string(band) + " pixel " + std::to_string(x) + "," +
                            std::to_string(y);
            }
    EXPECT_EQ(differing, 0) << "first at " << first;
}

// The picture's 97 x 61 pixels of 30 x 20 m: output pixels finer, coarser, of unequal axes, on
// the source's grid and between its edges.
const BoundsCase kBoundsCases[] = {
    {"FinerOnTheGrid", false, {500600, 4099200, 501200, 4099600}, 40, 40},
    {"FinerBetweenEdges", false, {500613, 4099187, 501213, 4099587}, 48, 32},
    {"CoarserBetweenEdges", false, {500013, 4098807, 502713, 4099967}, 20, 10},
    {"CoarserAcrossFinerDown", false, {500107, 4099303, 501007, 4099803}, 20, 50},
    {"SouthUp", true, {500613, 4099187, 501213, 4099587}, 48, 32},
};

INSTANTIATE_TEST_SUITE_P(Table, WorkerBounds, testing::ValuesIn(kBoundsCases),
                         [](const testing::TestParamInfo<BoundsCase>& info) {
                             return std::string(info.param.name);
                         });

// What a command prints on its standard output.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

// The camera's tags of a raw file reach every output that holds EXIF, as exiftool reads them
// from the raw file itself.
TEST(WorkerOutput, CameraRawTagsReachTiffAndJpeg) {
    const std::string raw = folder().path("camera.dng");
    ASSERT_TRUE(test::writeCfaDng(raw, 64, 48));
    ASSERT_EQ(run("exiftool -q -overwrite_original '-ExifIFD:DateTimeOriginal=2024:05:06 07:08:09' "
                  "-ExifIFD:ISO=400 '" +
                  raw + "'"),
              0);
    const auto tags = [](const std::string& path) {
        return capture("exiftool -s -s -s -Make -Model -DateTimeOriginal -ISO '" + path + "'");
    };
    const std::string expected = tags(raw);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4) << expected;
    for (const char* format : {"TIFF", "JPEG"}) {
        const std::string out = folder().path(std::string("camera-out.") + format);
        int exitCode = -1;
        const auto messages = runJob(
            {{"image", raw}, {"outputfile", out}, {"outputformat", format}, {"mag", 1}}, exitCode);
        EXPECT_EQ(exitCode, 0) << format;
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), kComplete);
        EXPECT_EQ(tags(out), expected) << format;
    }
}

// A 16-bit GeoTIFF with a no-data value through QG4 and back to TIFF keeps the value.
TEST(WorkerOutput, NoDataSurvivesQG4) {
    const std::string source = folder().path("nodata16.tif");
    ASSERT_EQ(run("gdal_translate -q -ot Int16 -b 1 -a_nodata -32 -a_srs EPSG:32633 -a_ullr "
                  "500000 4100000 502910 4098780 '" +
                  picturePPM() + "' '" + source + "'"),
              0);
    const std::string qg4 = folder().path("nodata16.qg4"),
                      back = folder().path("nodata16-back.tif");
    int exitCode = -1;
    for (const auto& [in, out, format] :
         {std::tuple{source, qg4, "ombrix"}, std::tuple{qg4, back, "TIFF"}}) {
        const auto messages = runJob({{"image", in},
                                      {"outputfile", out},
                                      {"outputformat", format},
                                      {"applydynamicrange", false},
                                      {"mag", 1}},
                                     exitCode);
        EXPECT_EQ(exitCode, 0) << out;
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(completed(messages.back())) << out << messages.back();
    }
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(back.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData);
    EXPECT_TRUE(hasNoData);
    EXPECT_EQ(noData, -32);
    EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)), GDT_Int16);
    GDALClose(ds);
}

// "/info" of a QG4 file names the bands its decode gives: the alpha band of every QG4 file
// only when it is not known to be opaque (here: the no-data pixels of the source).
TEST(WorkerOutput, QG4InfoHasTheBandsOfItsDecode) {
    const std::string gray = folder().path("info-nodata.tif");
    ASSERT_EQ(
        run("gdal_translate -q -ot Int16 -b 1 -a_nodata 40 '" + picturePPM() + "' '" + gray + "'"),
        0);
    const struct {
        const char* name;
        std::string source;
        int bands;
        bool alpha;
    } cases[] = {{"rgb", picturePNG(kWidth, kHeight), 3, false}, {"nodata", gray, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string qg4 = folder().path(std::string("info-") + c.name + ".qg4");
        const std::string back = folder().path(std::string("info-") + c.name + "-back.tif");
        ASSERT_NO_FATAL_FAILURE(runToCompletion(c.source, qg4, "ombrix", {{"cr", "lossless"}}));
        ASSERT_NO_FATAL_FAILURE(runToCompletion(qg4, back, "TIFF", json::object()));
        ImageCache cache(8, 1u << 24);
        const json image = json::parse(
            InfoService(cache).info(QNUrl(QNFileSpec(qg4.c_str())), PipelineParams()))["image"];
        EXPECT_EQ(image["numberofbands"], c.bands);
        EXPECT_EQ(image["alpha"], c.alpha);
        GDALAllRegister();
        GDALDatasetH ds = GDALOpen(back.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        const int decoded = GDALGetRasterCount(ds);
        const bool decodedAlpha =
            GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, decoded)) == GCI_AlphaBand;
        GDALClose(ds);
        EXPECT_EQ(decoded, c.bands + (c.alpha ? 1 : 0));
        EXPECT_EQ(decodedAlpha, c.alpha);
    }
}

}  // namespace

namespace {

// A job long enough to be cancelled on the way: the picture enlarged eight times.
json longJob(const std::string& out) {
    return {
        {"image", picturePNG(320, 240)}, {"outputfile", out}, {"outputformat", "PNG"}, {"mag", 8}};
}

// A job whose output would be huge (100000 x 75000 pixels): its strips stay small enough that
// a cancel never waits for one.
json hugeJob(const std::string& out) {
    return {{"image", picturePNG(320, 240)},
            {"outputfile", out},
            {"outputformat", "PNG"},
            {"size", 100000}};
}

struct CancelCase {
    const char* name;
    bool jobOnInput;       // the job as the first frame of standard input, else a job file
    bool afterFirstStrip;  // the cancel once progress has moved, else at once
    int signal = 0;        // the signal that cancels, else the "cancel" command
    bool huge = false;     // the huge job, else the long one
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class WorkerCancel : public testing::TestWithParam<CancelCase> {};

// The host sends "cancel" over the worker's standard input, or SIGTERM or SIGINT: the job ends
// with "canceled", exit code 0, the older file at the output path as it was and no temporary
// file beside it.
TEST_P(WorkerCancel, LeavesNothingBehind) {
    const CancelCase& c = GetParam();
    const std::string out = folder().path("cancelled.png");
    std::ofstream(out) << "old";
    const json job = c.huge ? hugeJob(out) : longJob(out);
    std::string jobArgument = "-";
    if (!c.jobOnInput) {
        jobArgument = folder().path("long.json");
        std::ofstream(jobArgument) << job.dump();
    }
    WorkerChild child({folder().program, "transcoder", jobArgument}, folder().path("stderr.txt"));
    if (c.jobOnInput) {
        ASSERT_TRUE(child.send(frame(job.dump())));
    }
    std::vector<json> messages;
    if (c.afterFirstStrip) {
        while (auto message = child.next()) {
            messages.push_back(*message);
            if ((*message)["type"] != "progress" || (*message)["complete"] > 0 || c.huge) break;
        }
        // The huge job reports its first whole percent only after many strips: the cancel comes
        // while they are under way.
        if (c.huge) std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_FALSE(messages.empty());
        ASSERT_EQ(messages.back()["type"], "progress") << messages.back();
    }
    const auto cancelled = std::chrono::steady_clock::now();
    if (c.signal)
        ASSERT_TRUE(child.sendSignal(c.signal));
    else
        ASSERT_TRUE(child.send(frame("cancel")));
    for (const json& message : child.rest()) messages.push_back(message);
    EXPECT_EQ(child.wait(), 0);
    // Not a measure of speed: a bound that a cancel waiting for a strip of the huge job (several
    // minutes) would break.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(20));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), json({{"message", "job canceled"}, {"type", "canceled"}}));
    // Stopped before the end: no progress message says it is done.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["type"], "progress");
        EXPECT_LT(messages[i].value("complete", 1.0), 1.0);
    }
    EXPECT_EQ(slurp(out), "old");
    EXPECT_EQ(folder().namesStartingWith("cancelled.png"),
              std::vector<std::string>{"cancelled.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WorkerCancel,
    testing::Values(CancelCase{"AtOnceWithTheJobOnInput", true, false},
                    CancelCase{"MidJobWithTheJobOnInput", true, true},
                    CancelCase{"MidJobWithAJobFile", false, true},
                    CancelCase{"SigtermMidJob", false, true, SIGTERM},
                    CancelCase{"SigintMidJob", true, true, SIGINT},
                    CancelCase{"SigtermMidHugeJob", false, true, SIGTERM, true},
                    CancelCase{"CancelMidHugeJob", true, true, 0, true}),
    [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// A host that closes its end of the output mid-job loses the messages, each reported on
// standard error; the job still ends as it would have, with its whole file and no temporary one.
TEST(WorkerCommands, ClosedOutputPipeLetsTheJobFinish) {
    const std::string out = folder().path("unread.png");
    std::ofstream(out) << "old";
    const json job = {
        {"image", picturePNG(320, 240)}, {"outputfile", out}, {"outputformat", "PNG"}, {"mag", 4}};
    WorkerChild child({folder().program, "transcoder", "-"}, folder().path("stderr.txt"));
    ASSERT_TRUE(child.send(frame(job.dump())));
    ASSERT_TRUE(child.next().has_value());
    child.closeOutput();
    EXPECT_EQ(child.wait(), 0);
    // Said once, whatever number of messages were lost.
    EXPECT_EQ(slurp(folder().path("stderr.txt")), "could not write message\n");
    EXPECT_EQ(run("pngcheck -q '" + out + "'"), 0);
    EXPECT_EQ(folder().namesStartingWith("unread.png"), std::vector<std::string>{"unread.png"});
}

// Another command is reported and ignored: the job goes on to its end, and so it does when
// standard input closes without a cancel.
TEST(WorkerCommands, UnknownCommandAndClosedInputLetTheJobFinish) {
    for (const bool unknown : {true, false}) {
        const std::string out = folder().path("finished.png");
        WorkerChild child({folder().program, "transcoder", "-"}, folder().path("stderr.txt"));
        const json job = {{"image", picturePNG(40, 30)},
                          {"outputfile", out},
                          {"outputformat", "PNG"},
                          {"mag", 1}};
        std::string input = frame(job.dump());
        if (unknown) input += frame("pause") + frame("{}");
        ASSERT_TRUE(child.send(input));
        child.closeInput();
        const auto messages = child.rest();
        EXPECT_EQ(child.wait(), 0) << unknown;
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), kComplete) << unknown;
        EXPECT_EQ(run("pngcheck -q '" + out + "'"), 0) << unknown;
        EXPECT_EQ(slurp(folder().path("stderr.txt")).find("unknown command 'pause'\n") !=
                      std::string::npos,
                  unknown);
    }
}

}  // namespace

}  // namespace workerjobstest
