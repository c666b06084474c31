/*
 * Writes images with QG4ImageWriter, mostly into memory, opens the result again with the QG3
 * container and decoder classes, and compares pixels, metadata packets and records with the
 * source. A typical test wraps a noise stage in Ref, initializes a writer on it, sets parameters,
 * calls writeToMemory and hands the bytes to decode, whose Decoded result holds what the checks
 * need. Settings on the source, such as a no-data value or geo coordinates, are made before the
 * writer is initialized, and an encoding application has to be named before a write. The last
 * tests write a tall image to a file and watch progress, interrupts and heap use through
 * TallEncode.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../foundation/TestHeap.h"
#include "EncoderTestStreams.h"
#include "EncoderTestSupport.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3MetadataDesc.h"
#include "QG4ImageWriter.h"
#include "QG4WriterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIImageFilter.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIMultiResFilter.h"
#include "QNIOMemStream.h"
#include "QNIProgressDelegate.h"
#include "QNISceneBuffer.h"

namespace Quenlo {
namespace {

using Planes = std::vector<std::vector<double>>;
using test::NoiseStage;

// Every sample of a read of the scene, band by band, row-major.
QNStatus readAll(QNIImageStage& stage, const QNIScene& scene, Planes& out) {
    const QNIPixel& pixel = stage.getPixelProps();
    const uint32_t w = scene.getNumCols(), h = scene.getNumRows();
    QNISceneBuffer buffer(pixel, w, h);
    QNStatus status = stage.read(scene, buffer);
    // The planes are sized and filled even when the read failed, so a caller must look at the
    // returned status before using them.
    out.assign(pixel.getNumBands(), std::vector<double>(size_t(w) * h));
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        // The sample serves as a typed view: it is pointed at one buffer element after another and
        // converts whatever data type the stage has to double.
        QNISample sample = pixel.getSample(b);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                sample.setValueAddr(buffer.getSample(x, y, b));
                out[b][size_t(y) * w + x] = sample.getValueAsDouble();
            }
    }
    return status;
}

// A written file opened in memory: its pixels through the decoder tool and its packets.
struct Decoded {
    // Starts as a failure, so a result that decode did not fill cannot pass for a good one. The
    // same holds for geoStatus.
    QNStatus status = 1;
    Planes planes;
    QNIPixel pixel;
    uint32_t width = 0, height = 0;
    std::map<uint32_t, std::vector<uint8_t>> packets;  // by metadata sub-type
    QNIMetadataDatabase main;
    QNStatus geoStatus = 1;
    double xMin = 0, yMax = 0, xMax = 0, yMin = 0, xRes = 0, yRes = 0;
};

// Takes the bytes by value because the memory stream reads straight from them until the function
// ends; the planes handed back are converted copies. The first failing step up to the creation of
// the decoder tool ends the function with its status.
Decoded decode(std::vector<uint8_t> bytes) {
    Decoded d;
    QNIOMemStream stream;
    stream.initialize(bytes.data(), bytes.size());
    stream.open();
    QG3FileSimpleContainer container(stream, true);
    if ((d.status = container.initialize())) return d;
    for (uint32_t sub : {1u, 3u, 4u, 5u, 6u, 7u}) {
        std::unique_ptr<QNIODynamicMemStream> out(test::newMemStream());
        // A packet that cannot be extracted is left out of the map, which is how the tests
        // recognise an absent one.
        if (container.getMetadataReader().extract(QG3MetadataDesc(sub, 0, 0), *out) == 0)
            d.packets[sub] = test::bytesOf(*out);
    }
    // Kept apart from the main status, since a file without georeferencing is still a valid file.
    d.geoStatus =
        container.getMetadataReader().getGeoBounds(d.xMin, d.yMax, d.xMax, d.yMin, d.xRes, d.yRes);
    // Without a main packet the database stays empty and the status is left as it was; tests that
    // need the records notice when they look them up.
    if (d.packets.count(1)) {
        std::unique_ptr<QNIOStreamInf> body(test::blobOf(d.packets[1]));
        body->open();
        if ((d.status = QNIMetadataClassicalReader(d.main, *body).read())) return d;
    }
    QG3FileSimpleImageSource image(container, 0);
    if ((d.status = image.initialize())) return d;
    QG3FileSimplePlaneSource planes(image, QG3_MEMORY_MODEL_DEFAULT);
    if ((d.status = planes.initialize())) return d;
    QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
    // From here on there is no early return: the tool has to be released whatever its status, and
    // before the plane source, image and container it reads from go out of scope.
    d.status = tool->initialize(planes, 2);
    if (d.status == 0) {
        d.pixel = tool->getPixelProps();
        d.width = tool->getWidth();
        d.height = tool->getHeight();
        d.status = readAll(*tool, QNIScene(0, 0, d.width, d.height, 1.0), d.planes);
    }
    tool->release();
    return d;
}

// Passes a source through and answers blob requests from a table; "fail" makes a request fail.
class BlobStage : public QNIImageFilter {
public:
    static BlobStage* create(QNIImageStage* source) {
        auto* s = new BlobStage();
        s->init(source);
        return s;
    }
    // Three outcomes: a type missing from the table is a success with a null stream, the bytes of
    // "fail" give the error 145001, and other entries are delivered as a stream of their bytes.
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        // Cleared first, so that a stream left over from an earlier request is not taken for the
        // answer.
        stream = nullptr;
        auto it = blobs.find(type);
        if (it == blobs.end()) return QN_STS_SUCCESS;
        if (it->second == std::vector<uint8_t>{'f', 'a', 'i', 'l'}) return 145001;
        stream.reset(test::blobOf(it->second));
        return QN_STS_SUCCESS;
    }
    std::map<std::string, std::vector<uint8_t>> blobs;
};

// Takes over the reference that create returned and releases it at the end of the scope, also when
// a failed ASSERT leaves the test early. Declare it before the writer, so that the writer is
// destroyed first.
struct Ref {
    explicit Ref(QNIImageStage* s) : stage(s) {}
    ~Ref() { stage->release(); }
    QNIImageStage* stage;
};

// Writes the scene into memory with the given set-up; the status of write.
QNStatus writeToMemory(QG4ImageWriter& writer, const QNIScene& scene, std::vector<uint8_t>& out,
                       bool identify = true) {
    // The writer refuses to write without an encoding application; only the refusal test passes
    // false here.
    if (identify) {
        EXPECT_EQ(writer.setEncodingApplication("testapp", "1.2", "note"), 0u);
    }
    std::unique_ptr<QNIODynamicMemStream> stream(test::newMemStream());
    EXPECT_EQ(writer.setOutputStream(stream.get()), 0u);
    const QNStatus status = writer.write(scene);
    // Copied whatever the status was, so a test can check that a refused write left no bytes
    // behind.
    out = test::bytesOf(*stream);
    return status;
}

// The value an added alpha band holds for a fully opaque pixel: the largest value of the integer
// types listed, and 1.0 for the rest.
double opaqueOf(QNIDataType type) {
    switch (type) {
        case QNIDataType::UINT8:
            return 255;
        case QNIDataType::UINT16:
            return 65535;
        case QNIDataType::SINT16:
            return 32767;
        default:
            return 1.0;
    }
}

TEST(QG4ImageWriter, LosslessImagesRoundTripWithTheirAddedAlpha) {
    // Sizes are mostly odd or unequal, so that partly filled blocks and swapped dimensions show
    // up.
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        QNIDataType type;
        uint32_t w, h;
    } cases[] = {
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 70, 45},
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 90, 64},
        {QNIColorSpace::RGBA, 4, QNIDataType::UINT8, 40, 33},
        {QNIColorSpace::CMYK, 4, QNIDataType::UINT8, 37, 29},
        {QNIColorSpace::MULTISPECTRAL, 5, QNIDataType::UINT16, 48, 40},
        {QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16, 33, 70},
        {QNIColorSpace::RGB, 3, QNIDataType::UINT8, 12, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.space) << " " << c.w << "x" << c.h);
        Ref src(NoiseStage::create(c.space, c.bands, c.type, c.w, c.h, 5));
        QG4ImageWriter writer;
        ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, c.w, c.h, 1.0), bytes), 0u);
        Decoded d = decode(bytes);
        ASSERT_EQ(d.status, 0u);
        // An alpha band is added only when the source has none: RGBA stays at four bands, while
        // CMYK grows from four to five.
        const bool added = !src.stage->getPixelProps().hasAlphaBand();
        ASSERT_EQ(d.planes.size(), size_t(c.bands + (added ? 1 : 0)));
        Planes expected;
        ASSERT_EQ(readAll(*src.stage, QNIScene(0, 0, c.w, c.h, 1.0), expected), 0u);
        for (uint16_t b = 0; b < c.bands; ++b) {
            // Exact equality of doubles is right here, because no target was set and the write is
            // lossless.
            ASSERT_EQ(d.planes[b], expected[b]) << b;
        }
        if (added) {
            EXPECT_EQ(d.planes.back(), std::vector<double>(size_t(c.w) * c.h, opaqueOf(c.type)));
        }
        EXPECT_TRUE(d.packets.count(1));
        EXPECT_FALSE(d.packets.count(4));
    }
}

TEST(QG4ImageWriter, NoDataBecomesTransparentAndStaysRecorded) {
    NoiseStage* noise = NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 50, 40, 3);
    // Puts the value 7 into column 11, which gives the image pixels that match the no-data value
    // in all three bands.
    noise->planted = 7;
    noise->plantedColumn = 11;
    Ref src(noise);
    QNIPixel noData(src.stage->getPixelProps());
    for (uint16_t b = 0; b < 3; ++b) noData.getSample(b).setValueFromDouble(7);
    // The override has to precede the writer's initialize, which takes the source with its no-data
    // value as it then stands.
    ASSERT_EQ(src.stage->overrideNoDataPixel(&noData), 0u);
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 50, 40, 1.0), bytes), 0u);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(d.planes.size(), 4u);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 50; ++x) {
            const size_t i = size_t(y) * 50 + x;
            // A pixel is no-data only when all three bands hold 7. Noise can produce a 7 in a
            // single band, and such a pixel has to stay opaque.
            const bool isNoData = d.planes[0][i] == 7 && d.planes[1][i] == 7 && d.planes[2][i] == 7;
            ASSERT_EQ(d.planes[3][i], isNoData ? 0.0 : 255.0) << x << "," << y;
            if (x == 11) {
                // Guards the test itself: without it the alpha check could pass on an image that
                // has no transparent pixel at all.
                ASSERT_TRUE(isNoData);
            }
        }
    // The value stays recorded beside the alpha band, for formats that hold a no-data value;
    // the background record goes.
    QNIPixel stored(d.pixel);
    ASSERT_EQ(QNIMetadataAcc(d.main).getNoDataPixel(stored), 0u);
    for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(stored.getSample(b).getValueAsDouble(), 7) << b;
    EXPECT_FALSE(d.main.has(QNI_TAG_IMAGE_NO_DATA_VALUE));
}

TEST(QG4ImageWriter, CropAndHalfSizeMatchTheSameChainRead) {
    // A scene is given in the coordinates of its own magnification. The first case cuts 40x30
    // pixels out of the 80x64 source at full size; the second covers the whole source at half
    // size, 80x64 becoming 40x32.
    struct Case {
        QNIScene scene;
    } cases[] = {{QNIScene(10, 10, 40, 30, 1.0)}, {QNIScene(0, 0, 40, 32, 0.5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene.getMag());
        Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 80, 64, 9));
        QG4ImageWriter writer;
        ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeToMemory(writer, c.scene, bytes), 0u);
        Decoded d = decode(bytes);
        ASSERT_EQ(d.status, 0u);
        EXPECT_EQ(d.width, c.scene.getNumCols());
        EXPECT_EQ(d.height, c.scene.getNumRows());

        // The same chain read directly: the writer's source behind the same scaling filter.
        RC<QNIImageStage> chain(writer.getSourceImageStage());
        QNIScene read(c.scene);
        if (c.scene.getMag() != 1.0) {
            QNIMultiResFilter* multiRes = QNIMultiResFilter::create();
            ASSERT_EQ(multiRes->initialize(chain.get(), c.scene.getMag(), 1.0, 1.0), 0u);
            // The holder takes its own reference to the filter, so the one from create is given
            // back right after. The filter is initialized on the old chain before the holder lets
            // go of it.
            chain = multiRes;
            multiRes->release();
            // The filter's output is already reduced, so it is read at magnification 1; keeping
            // 0.5 would scale twice.
            read = QNIScene(0, 0, c.scene.getNumCols(), c.scene.getNumRows(), 1.0);
        }
        Planes expected;
        ASSERT_EQ(readAll(*chain.get(), read, expected), 0u);
        // The expected planes come from the writer's own source stage, which already carries the
        // added alpha band, so the band counts have to agree.
        ASSERT_EQ(d.planes.size(), expected.size());
        for (size_t b = 0; b < expected.size(); ++b) {
            EXPECT_EQ(d.planes[b], expected[b]) << b;
        }
        uint32_t w = 0, h = 0;
        // The recorded dimensions are those of the written scene and not of the source.
        ASSERT_EQ(QNIMetadataAcc(d.main).getDimensions(w, h), 0u);
        EXPECT_EQ(w, c.scene.getNumCols());
    }
}

TEST(QG4ImageWriter, MainPacketCarriesTheClassicalRecordsAndStatistics) {
    Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 40, 40, 1));
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    // Both switches are set after initialize and before write: the statistics are gathered while
    // the image is being written.
    ASSERT_EQ(writer.params()->setGenerateStats(true), 0u);
    ASSERT_EQ(writer.params()->setGenerateDynamicRange(1 | 8), 0u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 40, 40, 1.0), bytes), 0u);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.status, 0u);
    QNIMetadataAcc acc(d.main);
    const char* text = nullptr;
    ASSERT_EQ(acc.get_string(QNI_TAG_IMAGE_FORMAT, text), 0u);
    EXPECT_STREQ(text, "Ombrix/QG4");
    ASSERT_EQ(acc.get_encoding_application(text), 0u);
    // Name and version are joined by a space into one string, while the comment has a record of
    // its own.
    EXPECT_STREQ(text, "testapp 1.2");
    ASSERT_EQ(acc.get_encoder_comment(text), 0u);
    EXPECT_STREQ(text, "note");
    uint32_t w = 0, h = 0;
    ASSERT_EQ(acc.getDimensions(w, h), 0u);
    EXPECT_EQ(w, 40u);
    // Statistics of four bands, the alpha band included, from every strip.
    Planes pixels;
    ASSERT_EQ(readAll(*src.stage, QNIScene(0, 0, 40, 40, 1.0), pixels), 0u);
    const QNIMetadataRecord* record = nullptr;
    ASSERT_EQ(d.main.get(QNI_TAG_IMAGE_STATISTICS_MEAN, record), 0u);
    ASSERT_EQ(record->getNumValues(), 4u);
    unsigned dims = 0;
    const uint32_t* dim = nullptr;
    // Means are stored as doubles whatever the pixel type is; the minimum record further down uses
    // the pixel type instead.
    const double* mean = static_cast<const double*>(record->getArrayData(dims, dim));
    double sum = 0, lo = 1e9, hi = -1e9;
    // Recomputes sum and extremes of band 0 from the source, which a lossless file has to
    // reproduce.
    for (double v : pixels[0]) sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_NEAR(mean[0], sum / pixels[0].size(), 1e-9);
    // One range shared by the colour bands, taken from the gathered extremes.
    QNIPixel min(d.pixel), max(d.pixel);
    ASSERT_EQ(acc.getDynamicRange(min, max), 0u);
    double sharedLo = 1e9, sharedHi = -1e9;
    for (int b = 0; b < 3; ++b)
        for (double v : pixels[b])
            sharedLo = std::min(sharedLo, v), sharedHi = std::max(sharedHi, v);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(min.getSample(b).getValueAsDouble(), sharedLo) << b;
        EXPECT_EQ(max.getSample(b).getValueAsDouble(), sharedHi) << b;
    }
    // An alpha band of one value spans its whole type.
    EXPECT_EQ(min.getSample(3).getValueAsDouble(), 0.0);
    EXPECT_EQ(max.getSample(3).getValueAsDouble(), 255.0);
    uint8_t statMin[4] = {};
    ASSERT_EQ(d.main.get(QNI_TAG_IMAGE_STATISTICS_MIN, record), 0u);
    // One byte per band, as the image is UINT8, so four bytes cover the colour bands and the alpha
    // band.
    std::memcpy(statMin, record->getArrayData(dims, dim), 4);
    EXPECT_EQ(statMin[0], lo);
    // The statistics keep the alpha value as measured, 255, although the dynamic range above was
    // widened to start at 0.
    EXPECT_EQ(statMin[3], 255);
    (void)hi;
}

TEST(QG4ImageWriter, GeoreferencingTravelsInItsPacketAndTheRecords) {
    Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 48, 40, 1));
    // The origin is (1000, 2000) with half a unit per pixel; the negative y step makes rows run
    // towards smaller y.
    ASSERT_EQ(src.stage->overrideGeoCoord(QNIGeoCoord(1000, 2000, 0.5, -0.5, 0, 0)), 0u);
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    std::vector<uint8_t> bytes;
    // A crop moves the origin by its corner.
    ASSERT_EQ(writeToMemory(writer, QNIScene(8, 4, 32, 30, 1.0), bytes), 0u);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.status, 0u);
    EXPECT_TRUE(d.packets.count(3));
    ASSERT_EQ(d.geoStatus, 0u);
    // Worked from the crop corner (8, 4): 1000 + 8 * 0.5 = 1004 and 2000 - 4 * 0.5 = 1998.
    EXPECT_NEAR(d.xMin, 1004.0, 1e-9);
    EXPECT_NEAR(d.yMax, 1998.0, 1e-9);
    EXPECT_NEAR(d.xRes, 0.5, 1e-12);
    QNIGeoCoord geo;
    // The position is stored twice, in the packet of sub-type 3 and in the classical records, and
    // both have to follow the crop.
    ASSERT_EQ(QNIMetadataAcc(d.main).getGeoCoord(geo), 0u);
    EXPECT_NEAR(geo.getX(), 1004.0, 1e-9);
    EXPECT_NEAR(geo.getXRes(), 0.5, 1e-12);
}

TEST(QG4ImageWriter, RefusalsLeaveTheOutputUntouched) {
    Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 40, 40, 1));
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(writeToMemory(writer, QNIScene(0, 0, 40, 40, 1.0), bytes, false),
              QN_STS_OMBRIX_WRITER_NO_APPLICATION);
    EXPECT_TRUE(bytes.empty());
    QNISceneBuffer buffer;
    // The caller cannot push strips into this writer; a whole scene goes through write.
    EXPECT_EQ(writer.writeStrip(buffer, QNIScene()), QN_STS_OMBRIX_WRITER_NOT_STRIPWISE);
    EXPECT_EQ(writer.setEncodingApplication(nullptr, "1", nullptr), QN_STS_BAD_PARAMETER);
    // A refused call stores nothing: the name is still null afterwards.
    EXPECT_EQ(writer.getEncodingApplication(), nullptr);
    unsigned height = 0;
    EXPECT_EQ(writer.getParameter_StripHeight(height), 0u);
    EXPECT_EQ(height, 4u);
    // With these arguments the sum in brackets is 4 + 1040 + 32 = 1076, and times 400 the estimate
    // is 430400 bytes.
    EXPECT_EQ(QG4ImageWriter::calculateMemoryUsage(64, 4, 100, 4),
              4ull * 100 * (4 + 4 * (4 + 256) + 32));

    Ref big(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT32, 40, 40, 1));
    QG4ImageWriter refused;
    // An unsupported sample type is reported by initialize already, long before an output is
    // needed.
    EXPECT_EQ(refused.initialize(big.stage, nullptr), QN_STS_OMBRIX_WRITER_UNSUPPORTED_DATATYPE);
}

// Weights that vanish or divide by zero made the allocation starve the coarse levels or the
// luminance and wrote a near-blank image as a success; they are refused before anything is
// written, while the ends of the valid ranges still write.
TEST(QG4ImageWriter, OptimizerWeightsOutsideTheirRangesAreRefused) {
    // NaN compares false with every number, so a check written as "value <= 0" would let it
    // through; the cases make sure it is refused too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int which;  // 0 frequency balance, 1 weight, 2 sharpness
        float value;
        QNStatus expected;
    } cases[] = {
        {0, 0.0f, QN_STS_OMBRIX_WRITER_INVALID_FREQUENCY_BALANCE},
        {0, -1.0f, QN_STS_OMBRIX_WRITER_INVALID_FREQUENCY_BALANCE},
        {0, nan, QN_STS_OMBRIX_WRITER_INVALID_FREQUENCY_BALANCE},
        {0, 0.5f, QN_STS_SUCCESS},
        {1, 0.0f, QN_STS_OMBRIX_WRITER_INVALID_WEIGHT},
        {1, -2.0f, QN_STS_OMBRIX_WRITER_INVALID_WEIGHT},
        {1, std::numeric_limits<float>::infinity(), QN_STS_OMBRIX_WRITER_INVALID_WEIGHT},
        {1, 0.25f, QN_STS_SUCCESS},
        {2, -0.1f, QN_STS_OMBRIX_WRITER_INVALID_SHARPNESS},
        {2, 1.5f, QN_STS_OMBRIX_WRITER_INVALID_SHARPNESS},
        {2, nan, QN_STS_OMBRIX_WRITER_INVALID_SHARPNESS},
        {2, 0.0f, QN_STS_SUCCESS},
        {2, 1.0f, QN_STS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.which << " " << c.value);
        Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 40, 40, 1));
        QG4ImageWriter writer;
        ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
        QG4OptimizerParams& params = *writer.params();
        // A target of 1200 bytes, a quarter of the 4800 bytes of raw colour samples, makes the
        // write lossy, so the accepted weights are tried on a real allocation.
        ASSERT_EQ(params.setTargetFilesize(1200, true), 0u);
        // The setters accept any of these values. The range check comes with write, which is why
        // success is asserted here and the expected error further down.
        ASSERT_EQ(c.which == 0   ? params.setFrequencyBalance(c.value)
                  : c.which == 1 ? params.setWeight(c.value)
                                 : params.setSharpness(c.value),
                  0u);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(writeToMemory(writer, QNIScene(0, 0, 40, 40, 1.0), bytes), c.expected);
        // Works in both directions: a refusal must leave the output empty, and an accepted value
        // must produce bytes.
        EXPECT_EQ(bytes.empty(), c.expected != QN_STS_SUCCESS);
    }
}

TEST(QG4ImageWriter, ModificationFlagsFollowTargetsAndBandGroups) {
    struct Case {
        int kind;  // 0 lossless, 1 alpha rule, 2 three groups, 3 two groups, last has two bands
        // Bits that must be present and bits that must be absent in the recorded flags. Bits named
        // in neither mask are not checked.
        unsigned set, clear;
    } cases[] = {
        // Lossless first: its size bounds the others.
        {0, 0, 0x8002},
        {1, 2, 0x8000},
        {2, 0x8002, 0},
        {3, 0x8002, 0},
    };
    size_t losslessSize = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 64, 64, 2));
        QG4ImageWriter writer;
        ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
        QG4WriterParams& p = *writer.params();
        // The map gives each band, alpha included, its group, and the sizes are per group. A size
        // of 0 means lossless: here the alpha band has such a group to itself, while in the
        // two-group case the third colour band shares it with alpha.
        const unsigned short threeMap[] = {0, 1, 1, 2};
        const int64_t threeSizes[] = {900, 900, 0};
        const unsigned short twoMap[] = {0, 0, 1, 1};
        const int64_t twoSizes[] = {900, 0};
        if (c.kind == 1) {
            ASSERT_EQ(p.setTargetFilesize(2000, true), 0u);
        }
        if (c.kind == 2) {
            ASSERT_EQ(p.setTargetBandGroupSizes(3, threeMap, threeSizes), 0u);
        }
        if (c.kind == 3) {
            ASSERT_EQ(p.setTargetBandGroupSizes(2, twoMap, twoSizes), 0u);
        }
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 64, 64, 1.0), bytes), 0u);
        Decoded d = decode(bytes);
        ASSERT_EQ(d.status, 0u);
        unsigned flags = 0;
        ASSERT_EQ(QNIMetadataAcc(d.main).get_modifications(flags), 0u);
        // Compared with the whole mask and not just with nonzero, so 0x8002 demands both of its
        // bits.
        EXPECT_EQ(flags & c.set, c.set);
        EXPECT_EQ(flags & c.clear, 0u);
        // Recorded in the first pass and used in the second, so the order of the cases matters.
        if (c.kind == 0) losslessSize = bytes.size();
        if (c.kind == 1) {
            EXPECT_LT(bytes.size(), losslessSize / 2);
        }
        // The alpha band stays exact under every target.
        EXPECT_EQ(d.planes[3], std::vector<double>(64 * 64, 255.0));
    }
}

TEST(QG4ImageWriter, BlobsAreCopiedByteForByteAndAFailingRequestOnlyDropsItsPacket) {
    Ref noise(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 32, 32, 4));
    // The blob stage sits on top of the noise stage and has its own holder; that holder is
    // declared later and therefore releases the filter before its source.
    BlobStage* blobs = BlobStage::create(noise.stage);
    Ref src(blobs);
    const std::vector<uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> icc = {0, 0, 0, 12, 'a', 'c', 's', 'p', 1, 2, 3, 4};
    const std::vector<uint8_t> ps = {'8', 'B', 'I', 'M', 4, 4};
    blobs->blobs = {
        {"xmp", {'f', 'a', 'i', 'l'}}, {"exif", exif}, {"iccprofile", icc}, {"photoshop", ps}};
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    std::vector<uint8_t> bytes;
    // The write succeeds although the request for "xmp" returns an error. What is lost is the
    // packet of sub-type 4, which is missing below.
    ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 32, 32, 1.0), bytes), 0u);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.status, 0u);
    EXPECT_FALSE(d.packets.count(4));
    // Indexing the map creates an empty entry for an absent packet, so a lost blob shows as a
    // mismatch. Absence itself has to be asked with count, as is done for sub-type 4.
    EXPECT_EQ(d.packets[5], exif);
    EXPECT_EQ(d.packets[6], icc);
    EXPECT_EQ(d.packets[7], ps);
}

struct InterruptAt : QNIInterruptDelegate {
    // The first two polls let the write go on and the third returns 99, so the stop comes after
    // work has begun and not at the first question.
    QNStatus getInterruptStatus() override { return ++calls >= 3 ? 99 : 0; }
    int calls = 0;
};

TEST(QG4ImageWriter, AnInterruptEndsTheWriteAndRemovesTheFile) {
    Ref src(NoiseStage::create(QNIColorSpace::RGB, 3, QNIDataType::UINT8, 64, 64, 6));
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
    ASSERT_EQ(writer.setEncodingApplication("a", "1", nullptr), 0u);
    // The process id keeps test processes that run at the same time from using the same file.
    const std::string path = testing::TempDir() + "qg4_interrupt_" + std::to_string(getpid());
    ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), 0u);
    InterruptAt interrupt;
    writer.setInterruptDelegate(&interrupt);
    // The delegate's own code comes back from write unchanged, so a caller can tell its interrupt
    // from a writer error.
    EXPECT_EQ(writer.write(QNIScene(0, 0, 64, 64, 1.0)), 99u);
    // A nonzero result of access with F_OK means that the path no longer exists.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(QG4ImageWriter, FloatInputIsQuantisedWithItsRecords) {
    Ref src(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32, 40, 40, 8));
    QNIPixel noData(src.stage->getPixelProps());
    noData.getSample(0).setValueFromDouble(-1000.0);
    ASSERT_EQ(src.stage->overrideNoDataPixel(&noData), 0u);
    // One record for the single band: minimum, maximum, no-data value and step, as the checks
    // below bear out.
    const QG4ImageWriter::QuantizationParams records[] = {{-100.0f, 100.0f, -1000.0f, 0.25f}};
    QG4ImageWriter missing;
    // Float samples cannot be written without such records, and initialize already says so.
    EXPECT_EQ(missing.initialize(src.stage, nullptr), QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_MISSING);
    QG4ImageWriter writer;
    ASSERT_EQ(writer.initialize(src.stage, records), 0u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 40, 40, 1.0), bytes), 0u);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(d.planes.size(), 2u);
    Planes expected;
    ASSERT_EQ(readAll(*src.stage, QNIScene(0, 0, 40, 40, 1.0), expected), 0u);
    // Rounding to a step of 0.25 moves a value by at most half a step, 0.125; the small extra
    // allows for float arithmetic.
    for (size_t i = 0; i < expected[0].size(); ++i)
        ASSERT_NEAR(d.planes[0][i], expected[0][i], 0.125 + 1e-4) << i;
    QNIMetadataAcc acc(d.main);
    unsigned flags = 0;
    ASSERT_EQ(acc.get_modifications(flags), 0u);
    EXPECT_EQ(flags & 0x10000u, 0x10000u);
    QNIPixel min(d.pixel), max(d.pixel), storedNoData(d.pixel);
    ASSERT_EQ(acc.getDynamicRange(min, max), 0u);
    // The dynamic range is the one given in the record and not the extremes found in the pixels.
    EXPECT_EQ(min.getSample(0).getValueAsDouble(), -100.0);
    EXPECT_EQ(max.getSample(0).getValueAsDouble(), 100.0);
    ASSERT_EQ(acc.getNoDataPixel(storedNoData), 0u);
    // The stored no-data value is not the original -1000 but lies 42 steps below the minimum: -100
    // - 42 * 0.25 = -110.5.
    EXPECT_EQ(storedNoData.getSample(0).getValueAsDouble(), -100.0 - 42 * 0.25);
}

TEST(QG4ImageWriter, AreaOfInterestIsCodedFinerThanTheRest) {
    Ref src(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, 128, 128, 5));
    // The cast gives access to sample, which yields the original pixel to compare with.
    const auto* noise = static_cast<const NoiseStage*>(src.stage);
    // The first area covers columns and rows 32..79. The second would reach 160 in a 128x128 image
    // and has to be refused.
    struct Case {
        QNIScene scene;
        QNStatus status;
    } cases[] = {
        {QNIScene(32, 32, 48, 48, 1.0), 0},
        {QNIScene(100, 100, 60, 60, 1.0), QN_STS_OMBRIX_WRITER_BAD_AOI_SCENE},
    };
    for (const Case& c : cases) {
        QG4ImageWriter writer;
        ASSERT_EQ(writer.initialize(src.stage, nullptr), 0u);
        QG4WriterParams& p = *writer.params();
        ASSERT_EQ(p.setTargetFilesize(5000, false), 0u);
        // Setting the area succeeds even for the one that does not fit; it is write that compares
        // it with the image and returns the error.
        ASSERT_EQ(p.setROIScene(c.scene), 0u);
        ASSERT_EQ(p.setROITargetFilesize(6000, false), 0u);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeToMemory(writer, QNIScene(0, 0, 128, 128, 1.0), bytes), c.status);
        if (c.status != 0) continue;
        Decoded d = decode(bytes);
        ASSERT_EQ(d.status, 0u);
        // Index 0 is the area and 1 the rest. The check at the end wants the mean squared error
        // inside to be at most three quarters of that outside, a lead of about 1.25 dB.
        double sum[2] = {0, 0};
        double n[2] = {0, 0};
        for (uint32_t y = 0; y < 128; ++y) {
            for (uint32_t x = 0; x < 128; ++x) {
                const int k = (x >= 32 && x < 80 && y >= 32 && y < 80) ? 0 : 1;
                const double e = d.planes[0][y * 128 + x] - noise->sample(x, y, 0);
                sum[k] += e * e;
                n[k] += 1;
            }
        }
        // PSNR inside at least the rest's, with a clear margin.
        EXPECT_LE(sum[0] / n[0], 0.75 * sum[1] / n[1]);
    }
}

using testheap::heapInUse;

// A tall gray image written losslessly with a strip height as tall as the image, as a caller
// that sizes strips by a byte budget may set: the encode still reads a few rows at a time, so
// progress comes, an interrupt is seen and memory is held as for a short image.
struct TallEncode : QNIProgressDelegate, QNIInterruptDelegate {
    static constexpr uint32_t kWidth = 128, kHeight = 8192;

    // Registers itself as both delegates, so the object must stay where it is while the writer
    // uses it. The writer is declared after the source and is therefore destroyed before it.
    explicit TallEncode(int threads, uint32_t height = kHeight)
        : height(height),
          src(NoiseStage::create(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, kWidth, height,
                                 5)) {
        EXPECT_EQ(writer.initialize(src.stage, nullptr), 0u);
        // A target of 0 asks for lossless coding.
        EXPECT_EQ(writer.params()->setTargetFilesize(0, true), 0u);
        EXPECT_EQ(writer.setStripHeight(height), 0u);
        writer.setMaxWorkerThreads(threads);
        writer.setProgressDelegate(this);
        writer.setInterruptDelegate(this);
    }
    const NoiseStage& noise() const { return *static_cast<const NoiseStage*>(src.stage); }

    QNStatus setProgressStatus(float fraction) override {
        // Keeps how many source rows had been read at the first progress above zero; 0 stands for
        // "not seen yet", so later calls do not overwrite it.
        if (fraction > 0.0f && rowsAtProgress == 0) rowsAtProgress = noise().rowsRead;
        // The heap is sampled only when progress is reported, so a peak between two reports goes
        // unseen.
        peak = std::max(peak, heapInUse());
        return 0;
    }
    QNStatus getInterruptStatus() override {
        // Waits until the source has delivered rows, so that the interrupt falls into the encode
        // and not into the set-up before it.
        return interruptOnceRead && noise().rowsRead > 0 ? 99 : 0;
    }
    // To a file, so that the heap holds no output.
    QNStatus write() {
        const std::string path = testing::TempDir() + "qg4_tall_" + std::to_string(getpid());
        EXPECT_EQ(writer.setEncodingApplication("a", "1", nullptr), 0u);
        EXPECT_EQ(writer.setOutputFileSpec(path.c_str()), 0u);
        // Taken after the set-up and right before write, so that the source and the writer's own
        // state do not count as memory of the encode.
        before = heapInUse();
        const QNStatus status = writer.write(QNIScene(0, 0, kWidth, height, 1.0));
        // Clears the file after a successful run. The result is ignored, because an interrupted
        // write has already removed it.
        std::remove(path.c_str());
        return status;
    }
    // The most heap the encode held beyond what was in use before it, as far as seen.
    size_t held() const { return peak - std::min(peak, before); }

    uint32_t height;
    Ref src;
    QG4ImageWriter writer;
    bool interruptOnceRead = false;
    uint32_t rowsAtProgress = 0;
    size_t before = 0, peak = 0;
};

TEST(QG4ImageWriter, ATallStripReportsProgressAndStopsForAnInterruptWithinItsFirstRows) {
    // One thread and several, since rows may be fetched further ahead when more workers are
    // waiting for them.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TallEncode progress(threads);
        EXPECT_EQ(progress.write(), 0u);
        EXPECT_GT(progress.rowsAtProgress, 0u);
        // The bound is 8192 / 16 = 512 rows. An encode that first read its whole strip would have
        // all 8192 rows behind it at the first report.
        EXPECT_LE(progress.rowsAtProgress, TallEncode::kHeight / 16);

        // A new object, because the source's row count and the first-progress mark carry over from
        // one write to the next.
        TallEncode interrupted(threads);
        interrupted.interruptOnceRead = true;
        EXPECT_EQ(interrupted.write(), 99u);
        EXPECT_LE(interrupted.noise().rowsRead, TallEncode::kHeight / 16);
    }
}

TEST(QG4ImageWriter, ATallImageIsEncodedInMemoryThatFollowsItsWidth) {
    // One thread, so that the main arena's count holds every allocation of the encode.
    TallEncode tall(1), shortOne(1, TallEncode::kHeight / 16);
    // The allowance in the check below is 256 KiB. Holding all coefficients would take 8 MiB for
    // the tall image and 512 KiB for the one of 512 rows, a gap far beyond it.
    ASSERT_EQ(tall.write(), 0u);
    ASSERT_EQ(shortOne.write(), 0u);
    // Sixteen times the rows, about the same memory: a full-width subblock row of the image and
    // its alpha band holds 64 KiB of coefficients, the whole image 8 MiB.
    EXPECT_LE(tall.held(), shortOne.held() + (size_t(256) << 10));
}

}  // namespace
}  // namespace Quenlo
