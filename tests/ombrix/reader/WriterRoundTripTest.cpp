#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "../encoder/EncoderTestStreams.h"
#include "../encoder/EncoderTestSupport.h"
#include "OmbrixImageReader.h"
#include "QG3PacketType.h"
#include "QG3Version.h"
#include "QG4ImageWriter.h"
#include "QNIMetadataAcc.h"
#include "QNIOStreamReader.h"
#include "ReaderTestSupport.h"

namespace Quenlo::test {
namespace {

// The rows and columns of a band of a read, cut out of a wider read.
std::vector<double> cut(const std::vector<double>& band, uint32_t bandWidth, uint32_t col,
                        uint32_t row, uint32_t width, uint32_t height) {
    std::vector<double> out;
    for (uint32_t r = row; r < row + height; ++r)
        for (uint32_t c = col; c < col + width; ++c) out.push_back(band[size_t(r) * bandWidth + c]);
    return out;
}

// Where each packet header of a QG3/QG4 file starts.
std::set<size_t> packetBoundaries(const std::vector<uint8_t>& bytes) {
    std::set<size_t> out;
    CountingStream stream(bytes);
    QG3Version version;
    EXPECT_EQ(version.read(stream), 0u);
    QNIOStreamReader<true> reader(stream);
    for (int64_t at = stream.tell(); at >= 0 && size_t(at) < bytes.size();) {
        out.insert(size_t(at));
        QG3PacketType type;
        int64_t length = 0;
        if (type.readHeader(reader, length) != 0 || length < 0) break;
        at = stream.tell() + length;
        if (stream.seek(at, QN_IO_SEEK_DIR_BEG) != 0) break;
    }
    return out;
}

// Files of the writer read back through the facade: the image's shape, its pixels bit for bit,
// a part of the half-size level as the same part of a whole read of it, and the records the
// writer stores.
TEST(WriterRoundTrip, LosslessFilesReadBackThroughTheFacade) {
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        uint32_t width, height;
    } cases[] = {
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 37, 23},
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 64, 50},
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 37, 23},
        {QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 64, 50},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 37, 23},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 64, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.space) << " " << int(c.type) << " " << c.width << "x" << c.height);
        NoiseStage* source = NoiseStage::create(c.space, c.bands, c.type, c.width, c.height, 7);
        ASSERT_NE(source, nullptr);
        const Pixels expect = readScene(*source, 0, 0, c.width, c.height, 1.0);
        std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
        {
            QG4ImageWriter writer;
            ASSERT_EQ(writer.initialize(source, nullptr), 0u);
            ASSERT_EQ(writer.setEncodingApplication("roundtrip", "3.1", "back again"), 0u);
            ASSERT_EQ(writer.setOutputStream(out.get()), 0u);
            ASSERT_EQ(writer.write(QNIScene(0, 0, c.width, c.height, 1.0)), 0u);
        }
        source->release();
        ASSERT_EQ(expect.status, 0u);

        CountingStream stream(bytesOf(*out));
        Facade facade;
        ASSERT_EQ(facade->initialize(&stream, nullptr, 1, 3), 0u);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(facade->getDimsAtMag(1.0, w, h), 0u);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        const QNIPixel& pixel = facade->getPixelProps();
        EXPECT_EQ(pixel.getDataType(), c.type);
        // A source without alpha gets an opaque one from the writer.
        const uint16_t stored = uint16_t(c.bands + (c.space == QNIColorSpace::RGBA ? 0 : 1));
        ASSERT_EQ(pixel.getNumBands(), stored);

        const Pixels full = readScene(*facade.reader, 0, 0, c.width, c.height, 1.0);
        ASSERT_EQ(full.status, 0u);
        for (uint16_t b = 0; b < c.bands; ++b) EXPECT_EQ(full.bands[b], expect.bands[b]) << b;

        uint32_t hw = 0, hh = 0;
        ASSERT_EQ(facade->getDimsAtMag(0.5, hw, hh), 0u);
        const Pixels half = readScene(*facade.reader, 0, 0, hw, hh, 0.5);
        ASSERT_EQ(half.status, 0u);
        const uint32_t col = 3, row = 5, pw = hw - col - 2, ph = hh - row - 1;
        const Pixels part = readScene(*facade.reader, int(col), int(row), pw, ph, 0.5);
        ASSERT_EQ(part.status, 0u);
        for (uint16_t b = 0; b < stored; ++b)
            EXPECT_EQ(part.bands[b], cut(half.bands[b], hw, col, row, pw, ph)) << b;

        QNIMetadataAcc acc(facade->getMetadata());
        const char* text = nullptr;
        ASSERT_EQ(acc.get_string(QNI_TAG_IMAGE_FORMAT, text), 0u);
        EXPECT_STREQ(text, "Ombrix/QG4");
        ASSERT_EQ(acc.get_encoding_application(text), 0u);
        EXPECT_STREQ(text, "roundtrip 3.1");
        ASSERT_EQ(acc.get_encoder_comment(text), 0u);
        EXPECT_STREQ(text, "back again");
    }
}

// A file of the writer cut inside any packet fails to open or to decode.
TEST(WriterRoundTrip, TruncatedFiles) {
    NoiseStage* source = NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 40, 30, 7);
    ASSERT_NE(source, nullptr);
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    {
        QG4ImageWriter writer;
        EXPECT_EQ(writer.initialize(source, nullptr), 0u);
        EXPECT_EQ(writer.setEncodingApplication("cut", "1", "short"), 0u);
        EXPECT_EQ(writer.setOutputStream(out.get()), 0u);
        EXPECT_EQ(writer.write(QNIScene(0, 0, 40, 30, 1.0)), 0u);
    }
    source->release();
    const std::vector<uint8_t> bytes = bytesOf(*out);
    const std::set<size_t> boundaries = packetBoundaries(bytes);
    EXPECT_GE(boundaries.size(), 3u);
    expectCutsRefused(bytes, boundaries);
}

}  // namespace
}  // namespace Quenlo::test
