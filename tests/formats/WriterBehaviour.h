#pragma once

// One table of behaviours that every image writer passes, a row per layout: the file it writes
// reads back through the library's own reader of that format, every sample equal to the source
// (a lossless row) or equal to GDAL's decode of the file and close to the source (a lossy row),
// and the source's blobs read back from it. Each writer's test file includes this once, lists
// its rows and instantiates the suite; its own rules are tested beside it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ExifTestBlobs.h"
#include "QNFileSpec.h"
#include "QNIExifMetadata.h"
#include "QNIOMemStream.h"
#include "WriterTestSupport.h"

namespace Quenlo::test {

// A format's rows share most fields: writerRow below fills a row's name, source and write.
struct WriterCase {
    const char* name = nullptr;
    // The source, with the blobs it hands the writer.
    std::function<RC<MemoryImage>()> source = nullptr;
    // Writes the whole source with the row's settings into `out`.
    std::function<QNStatus(MemoryImage& source, Bytes& out)> write = nullptr;
    // The library's reader of the format, initialised on the file; null with the status.
    std::function<QNIImageStage*(const std::string& path, QNStatus& status)> open;
    const char* suffix;
    // 0: lossless, every sample read back equals the source's. Else the samples equal GDAL's
    // decode of the file, with a peak signal-to-noise ratio to the source of at least this (dB)
    // at the peak `maximum`.
    double minPsnr = 0;
    double maximum = 255;
    // Blobs that read back byte for byte.
    std::vector<std::string> sameBlobs = {};
    // A text that the XMP read back holds; null: no XMP.
    const char* xmpHolds = nullptr;
    // The EXIF read back names the make of makeExif's blob and holds its GPS directory.
    bool exifMake = false;
};

inline void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// A row of a format's table: the fields the format's rows share come from `format`, the row
// names its own source and, where the rows differ in it, its write.
inline WriterCase writerRow(WriterCase format, const char* name,
                            std::function<RC<MemoryImage>()> source,
                            std::function<QNStatus(MemoryImage&, Bytes&)> write = nullptr) {
    format.name = name;
    format.source = std::move(source);
    if (write) format.write = std::move(write);
    return format;
}

// A format's `open`: a new reader of type R, initialised on the file with the flags `flags`.
template <typename R, bool... flags>
QNIImageStage* openReader(const std::string& path, QNStatus& status) {
    R* reader = R::create();
    status = reader->initialize(QNFileSpec(path.c_str()), flags...);
    if (status == QN_STS_SUCCESS) return reader;
    reader->release();
    return nullptr;
}

class WriterBehaviour : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        source_ = GetParam().source();
        QNStatus status = GetParam().write(*source_, written_);
        ASSERT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);
        path_ = saveFile(dir_, std::string("written") + GetParam().suffix, written_);
        reader_ = RC<QNIImageStage>::adopt(GetParam().open(path_, status));
        ASSERT_NE(reader_.get(), nullptr) << getLastStatusString(status);
    }
    RC<MemoryImage> source_;
    Bytes written_;
    TestTempDir dir_;
    std::string path_;
    RC<QNIImageStage> reader_;
};

TEST_P(WriterBehaviour, ReadsBackThroughTheLibrarysReader) {
    const WriterCase& c = GetParam();
    EXPECT_EQ(reader_->getDataType(), source_->getDataType());
    const GdalImage back = readWithOurReader(*reader_);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.bands, source_->getNumBands());
    ASSERT_EQ(uint32_t(back.width), source_->getWidth());
    ASSERT_EQ(uint32_t(back.height), source_->getHeight());
    if (c.minPsnr == 0) {
        size_t differences = 0;
        for (int r = 0; r < back.height; ++r)
            for (int col = 0; col < back.width; ++col)
                for (int b = 0; b < back.bands; ++b)
                    differences += back.at(col, r, b) != source_->sample(col, r, uint16_t(b));
        EXPECT_EQ(differences, 0u);
    } else {
        const GdalImage gdal = readWithGdal(path_);
        ASSERT_TRUE(gdal.ok);
        EXPECT_EQ(back.samples, gdal.samples);
        EXPECT_GT(psnr(*source_, back, c.maximum), c.minPsnr);
    }
}

TEST_P(WriterBehaviour, BlobsReadBack) {
    const WriterCase& c = GetParam();
    for (const std::string& name : c.sameBlobs) {
        ASSERT_EQ(source_->blobs.count(name), 1u) << name << " is not in the source";
        EXPECT_EQ(blobOf(*reader_, name.c_str()), source_->blobs[name]) << name;
    }
    if (c.xmpHolds) {
        EXPECT_NE(toString(blobOf(*reader_, "xmp")).find(c.xmpHolds), std::string::npos);
    }
    if (c.exifMake) {
        Bytes blob = blobOf(*reader_, "exif");
        QNIOMemStream in;
        ASSERT_EQ(in.initialize(blob.data(), blob.size()), QN_STS_SUCCESS);
        in.open();
        QNIExifMetadata exif;
        ASSERT_EQ(exif.load(in), QN_STS_SUCCESS);
        const char* make = nullptr;
        ASSERT_TRUE(exif.getMake(make));
        EXPECT_EQ(std::string(make), ExifTags().make);
        uint8_t version[4] = {};
        EXPECT_TRUE(exif.getGPSVersion(version[0], version[1], version[2], version[3]));
        EXPECT_EQ(version[1], 3);
    }
}

}  // namespace Quenlo::test
