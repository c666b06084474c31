// The camera-raw reader over small DNG files written here through libtiff, developed equal to
// dcraw_emu with the same options.
#include "CameraRawFileCache.h"
#include "CameraRawImageReader.h"
#include "CameraRawState.h"
#include "CameraRawStatus.h"
#include "DngTestWriter.h"
#include "QNIExifMetadata.h"
#include "QNIOStreamUtils.h"
#include "ReaderBehaviour.h"

namespace camerarawreadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

using Reader = std::unique_ptr<CameraRawImageReader, StageDeleter>;

QNIImageStage* openRaw(const std::string& path, QNStatus& status) {
    CameraRawImageReader* reader = CameraRawImageReader::create();
    status = reader->initialize(QNFileSpec(path.c_str()));
    if (status) {
        reader->release();
        return nullptr;
    }
    return reader;
}

Reader open(const std::string& path, QNStatus& status) {
    return Reader(static_cast<CameraRawImageReader*>(openRaw(path, status)));
}

// A 64 x 48 RGGB CFA image of 16-bit samples with Make, Model, Orientation 6 and an EXIF
// directory (exposure time and f-number).
std::string writeDng(const std::string& name) {
    const std::string path = workDir("dng") + "/" + name;
    if (std::filesystem::exists(path)) return path;
    const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + ".dng";
    // libtiff's custom-directory writing leaks its field tables; exiftool adds the EXIF
    // directory instead.
    if (!writeCfaDng(tmp, 64, 48) ||
        !run("exiftool -q -overwrite_original -ExifIFD:ExposureTime=0.01 -ExifIFD:FNumber=2.8 " +
             tmp)) {
        return {};
    }
    std::filesystem::rename(tmp, path);
    return path;
}

// dcraw_emu's development with the reader's options, through its PPM output.
Pixels dcrawPixels(const std::string& path, const QNIImageStage&) {
    Pixels out;
    const std::string copy = workDir("dcraw") + "/" + std::to_string(::getpid()) + ".dng";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    if (!run("dcraw_emu -w -a -W -b 1.72 -q 0 -p embed " + copy)) {
        out.status = 1;
        return out;
    }
    const std::vector<uint8_t> bytes = readFile(copy + ".ppm");
    std::filesystem::remove(copy);
    std::filesystem::remove(copy + ".ppm");
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (bytes.size() < 16 || std::sscanf(reinterpret_cast<const char*>(bytes.data()),
                                         "P6 %u %u %u%n", &w, &h, &max, &used) != 3) {
        out.status = 1;
        return out;
    }
    out.width = w;
    out.height = h;
    out.bands.assign(3, std::vector<double>(size_t(w) * h));
    const size_t start = size_t(used) + 1;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (size_t b = 0; b < 3; ++b) out.bands[b][i] = bytes[start + i * 3 + b];
    }
    return out;
}

const ReaderCase kRows[] = {
    {"dng_cfa", [] { return writeDng("camera.dng"); }, openRaw, dcrawPixels, 3, QNIDataType::UINT8},
};

INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Two readers of one file share one development; the state goes with the last reader.
TEST(CameraRawReader, DevelopsOnceForTwoReaders) {
    const std::string path = writeDng("shared.dng");
    ASSERT_FALSE(path.empty());
    const uint64_t before = CameraRawState::developments();
    const size_t cached = CameraRawFileCache::instance().size();
    QNStatus status = 0;
    Reader first = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    Reader second = open(path, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(CameraRawState::developments(), before + 1);
    EXPECT_EQ(CameraRawFileCache::instance().size(), cached + 1);
    EXPECT_EQ(first->getMemoryUsage(), 64u * 48u * 3u);
    first.reset();
    expectSamePixels(readAll(*second), dcrawPixels(path, *second), "after the first is gone");
    second.reset();
    EXPECT_EQ(CameraRawFileCache::instance().size(), cached);
}

// The "exif" blob carries the camera's tags with orientation 1 and the EXIF directory.
TEST(CameraRawReader, ExifBlob) {
    const std::string path = writeDng("exif.dng");
    ASSERT_FALSE(path.empty());
    QNStatus status = 0;
    Reader reader = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    // Writers that ask first (the TIFF writer) see the blobs that are offered.
    EXPECT_TRUE(reader->hasMetadataBlob("exif"));
    EXPECT_FALSE(reader->hasMetadataBlob("xmp"));
    QNIOStreamPtr blob;
    ASSERT_EQ(reader->getMetadataBlob("exif", blob), 0u);
    ASSERT_NE(blob, nullptr);
    QNIExifMetadata exif;
    EXPECT_EQ(exif.load(*blob), 0u);
    blob.reset();
    EXPECT_EQ(exif.getOrientation(), 1);
    const char* make = nullptr;
    ASSERT_TRUE(exif.getMake(make));
    EXPECT_STREQ(make, "Quenlo");
    double exposure = 0;
    EXPECT_TRUE(exif.getExposureTime(exposure));
    EXPECT_NEAR(exposure, 0.01, 1e-6);
    QNIOStreamPtr xmp;
    EXPECT_EQ(reader->getMetadataBlob("xmp", xmp), 0u);
    EXPECT_EQ(xmp, nullptr);
}

// Files that are not raw fail with LibRaw's text; a later reader of the same file gets the
// same status while the first still holds the failed development.
TEST(CameraRawReaderStatus, NotRaw) {
    const std::string dir = workDir("bad");
    { std::ofstream(dir + "/text.cr2") << "this is a text file, not a raw file\n"; }
    QNStatus status = 0;
    Reader first = open(dir + "/text.cr2", status);
    EXPECT_EQ(status, QN_STS_RAW_CANNOT_OPEN);
    const std::string text = getLastStatusString(status);
    EXPECT_EQ(text.rfind("could not open raw file: ", 0), 0u) << text;
    CameraRawImageReader* holder = CameraRawImageReader::create();
    EXPECT_EQ(holder->initialize(QNFileSpec((dir + "/text.cr2").c_str())), QN_STS_RAW_CANNOT_OPEN);
    CameraRawImageReader* again = CameraRawImageReader::create();
    EXPECT_EQ(again->initialize(QNFileSpec((dir + "/text.cr2").c_str())), QN_STS_RAW_CANNOT_OPEN);
    EXPECT_EQ(std::string(getLastStatusString(QN_STS_RAW_CANNOT_OPEN)), text);
    again->release();
    holder->release();
    Reader missing = open(dir + "/missing.nef", status);
    EXPECT_EQ(status, QN_STS_RAW_CANNOT_OPEN);
}

}  // namespace

namespace {

// A file rewritten while a reader holds its development is developed anew for the next reader.
TEST(CameraRawReader, RewrittenFileDevelopedAnew) {
    const std::string path = workDir("dng") + "/rewritten.dng";
    ASSERT_TRUE(writeCfaDng(path, 64, 48));
    const uint64_t before = CameraRawState::developments();
    QNStatus status = 0;
    Reader first = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    ASSERT_TRUE(writeCfaDng(path, 32, 24));
    Reader second = open(path, status);
    ASSERT_EQ(status, 0u) << getLastStatusString(status);
    EXPECT_EQ(CameraRawState::developments(), before + 2);
    EXPECT_EQ(first->getWidth() * first->getHeight(), 64u * 48u);
    EXPECT_EQ(second->getWidth() * second->getHeight(), 32u * 24u);
}

}  // namespace

}  // namespace camerarawreadertest
