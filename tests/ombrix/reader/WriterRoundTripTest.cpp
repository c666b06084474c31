#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../encoder/EncoderTestStreams.h"
#include "../encoder/EncoderTestSupport.h"
#include "OmbrixImageReader.h"
#include "QG3PacketType.h"
#include "QG3Version.h"
#include "QG4ImageWriter.h"
#include "QNIMetadataAcc.h"
#include "QNIOStreamReader.h"
#include "QNStatus.h"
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

// Calls visit(header offset, body offset, body length, type) for each packet of a QG3/QG4 file,
// in file order, until a header does not read.
template <typename Visit>
void forEachPacket(const std::vector<uint8_t>& bytes, Visit visit) {
    CountingStream stream(bytes);
    QG3Version version;
    EXPECT_EQ(version.read(stream), 0u);
    QNIOStreamReader<true> reader(stream);
    for (int64_t at = stream.tell(); at >= 0 && size_t(at) < bytes.size();) {
        QG3PacketType type;
        int64_t length = 0;
        if (type.readHeader(reader, length) != 0 || length < 0) break;
        const size_t body = size_t(stream.tell());
        visit(size_t(at), body, size_t(length), type);
        at = int64_t(body) + length;
        if (stream.seek(at, QN_IO_SEEK_DIR_BEG) != 0) break;
    }
}

// Where each packet header of a QG3/QG4 file starts.
std::set<size_t> packetBoundaries(const std::vector<uint8_t>& bytes) {
    std::set<size_t> out;
    forEachPacket(bytes, [&](size_t at, size_t, size_t, const QG3PacketType&) { out.insert(at); });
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

// A file of the writer: a noise image of the space, lossless or cut down to a target size.
std::vector<uint8_t> writeNoise(QNIColorSpace space, uint16_t bands, uint32_t width,
                                uint32_t height, int64_t targetBytes) {
    NoiseStage* source = NoiseStage::create(space, bands, QNIDataType::UINT8, width, height, 5);
    EXPECT_NE(source, nullptr);
    std::unique_ptr<QNIODynamicMemStream> out(newMemStream());
    {
        QG4ImageWriter writer;
        EXPECT_EQ(writer.initialize(source, nullptr), 0u);
        EXPECT_EQ(writer.setEncodingApplication("damage", "1", "structural fields"), 0u);
        if (targetBytes > 0) {
            EXPECT_EQ(writer.params()->setTargetFilesize(targetBytes, false), 0u);
        }
        EXPECT_EQ(writer.setOutputStream(out.get()), 0u);
        EXPECT_EQ(writer.write(QNIScene(0, 0, width, height, 1.0)), 0u);
    }
    source->release();
    return bytesOf(*out);
}

// The whole image at full size through the facade.
Pixels readWhole(const std::vector<uint8_t>& bytes) {
    CountingStream stream(bytes);
    Facade facade;
    Pixels out;
    if ((out.status = facade->initialize(&stream, nullptr, 1, 3))) return out;
    uint32_t width = 0, height = 0;
    if ((out.status = facade->getDimsAtMag(1.0, width, height))) return out;
    return readScene(*facade.reader, 0, 0, width, height, 1.0);
}

// A field that says where data lies or how much of it there is.
struct Field {
    std::string name;
    size_t at;
    size_t width;
};

// The structural fields of a file of the writer: every packet header's type, package byte and
// length; the header packet's flags, levels, bands, planes and subblock size; the planeset's
// order, style, record count and code section offset and the first and last length codes of
// its plane index; each metadata block's length.
std::vector<Field> structuralFields(const std::vector<uint8_t>& bytes) {
    std::vector<Field> out;
    int packet = 0;
    forEachPacket(bytes, [&](size_t at, size_t body, size_t length, const QG3PacketType& type) {
        const size_t lengthWidth = size_t(1) << (bytes[at + 1] & 3);
        const std::string name = "packet " + std::to_string(packet++) + " ";
        out.push_back({name + "type byte", at, 1});
        out.push_back({name + "package byte", at + 1, 1});
        out.push_back({name + "length", body - lengthWidth, lengthWidth});
        switch (type.getTypeEnum()) {
            case QG3_PACKET_HEADER:
                out.push_back({name + "flags", body, 8});
                out.push_back({name + "levels", body + 16, 1});
                out.push_back({name + "bands", body + 17, 2});
                out.push_back({name + "planes", body + 19, 1});
                out.push_back({name + "subblock size", body + 20, 2});
                out.push_back({name + "boundary condition", body + 34, 4});
                out.push_back({name + "variant", body + 38, 1});
                break;
            case QG3_PACKET_PLANESET: {
                out.push_back({name + "order", body, 1});
                out.push_back({name + "style", body + 1, 1});
                out.push_back({name + "record count", body + 2, 8});
                if (bytes[body + 1] != 2) break;
                out.push_back({name + "code section offset", body + 10, 8});
                uint64_t codes = 0;
                for (size_t i = 10; i < 18; ++i) codes = (codes << 8) | bytes[body + i];
                // Lengths sit in the low bits of a code's first byte.
                std::vector<size_t> starts;
                for (size_t c = body + size_t(codes); c < body + length;) {
                    starts.push_back(c);
                    bool more = (bytes[c] & 0x20) != 0;
                    for (++c; more && c < bytes.size(); ++c) more = (bytes[c] & 0x80) != 0;
                }
                for (size_t k = 0; k < starts.size(); ++k) {
                    if (k < 24 || k + 24 >= starts.size())
                        out.push_back({name + "code " + std::to_string(k), starts[k], 0});
                }
                break;
            }
            case QG3_PACKET_METADATA:
                out.push_back({name + "metadata length", body, 4});
                break;
            default:
                break;
        }
    });
    return out;
}

// The values a field is set to: 0, its maximum and its value plus and minus one. A length code
// (width 0) keeps its flag bits and steps its lowest value bits.
std::vector<std::vector<uint8_t>> mutantsOf(const std::vector<uint8_t>& bytes, const Field& f) {
    std::vector<std::vector<uint8_t>> out;
    if (f.width == 0) {
        const uint8_t byte = bytes[f.at];
        for (int step : {1, -1}) {
            const int low = (byte & 0x1F) + step;
            if (low < 0 || low > 0x1F) continue;
            std::vector<uint8_t> m = bytes;
            m[f.at] = uint8_t((byte & 0xE0) | low);
            out.push_back(m);
        }
        return out;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < f.width; ++i) value = (value << 8) | bytes[f.at + i];
    const uint64_t max = f.width == 8 ? UINT64_MAX : (uint64_t(1) << (8 * f.width)) - 1;
    for (uint64_t v : {uint64_t(0), max, (value + 1) & max, (value - 1) & max}) {
        if (v == value) continue;
        std::vector<uint8_t> m = bytes;
        for (size_t i = 0; i < f.width; ++i) m[f.at + i] = uint8_t(v >> (8 * (f.width - 1 - i)));
        out.push_back(m);
    }
    return out;
}

// A damaged structural field refuses the file with a status that names the place, or leaves
// the image as it was: never another image. Coded bytes carry no check; these fields do.
TEST(WriterRoundTrip, DamagedStructuralFieldsAreRefused) {
    struct Case {
        const char* name;
        QNIColorSpace space;
        uint16_t bands;
        int64_t targetBytes;
    } cases[] = {
        {"lossless rgb", QNIColorSpace::RGB, 3, 0},
        {"lossy rgb", QNIColorSpace::RGB, 3, 1200},
        {"lossless gray", QNIColorSpace::GRAYSCALE, 1, 0},
        {"lossy gray", QNIColorSpace::GRAYSCALE, 1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = writeNoise(c.space, c.bands, 45, 38, c.targetBytes);
        const Pixels clean = readWhole(bytes);
        ASSERT_EQ(clean.status, 0u);
        const std::vector<Field> fields = structuralFields(bytes);
        ASSERT_GE(fields.size(), 20u);
        for (const Field& f : fields) {
            for (const std::vector<uint8_t>& mutant : mutantsOf(bytes, f)) {
                const Pixels got = readWhole(mutant);
                char what[96];
                std::snprintf(what, sizeof what, "%s at %zu set to %02x", f.name.c_str(), f.at,
                              mutant[f.at]);
                if (got.status == 0) {
                    EXPECT_TRUE(got.width == clean.width && got.height == clean.height &&
                                got.bands == clean.bands)
                        << what << " decodes to another image";
                } else {
                    const std::string text = getLastStatusString(got.status);
                    // More than the source's name: the place within it.
                    EXPECT_EQ(text.find("(qn_memstream:)"), std::string::npos)
                        << what << ": " << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quenlo::test
