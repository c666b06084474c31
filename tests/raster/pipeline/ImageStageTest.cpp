/*
 * Drives a synthetic reader through the life of a read: the request is validated, readBegin starts
 * it, getStripScene names the strips, readStrip decodes them into a caller's buffer and readEnd
 * closes it. The reader's log and the recording delegates show which steps reached the decoder and
 * in what order, and the statuses and full scene show what a failure leaves behind. Further tests
 * cover the one-call read, backgrounds, geo points, metadata blobs, band selection and octave
 * snapping. A strip can be read only while its read is under way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "PipelineTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIImageUtils.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"
#include "RC.h"

namespace imagestagetest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// A test reader held by a handle, released at the end of the test.
struct Fixture {
    // The handle takes a reference of its own, so release() gives up the one the reader was
    // created with and leaves the handle as owner.
    explicit Fixture(TestReader* created) : reader(created) { created->release(); }
    RC<TestReader> reader;
};

Fixture rgb(uint32_t width = 100, uint32_t height = 100) {
    return Fixture(makeReader(width, height, QNIColorSpace::RGB, 3, QNIDataType::UINT8));
}

// A reader that can deliver any magnification within its range.
class AnyMagReader : public TestReader {
public:
    // Answering true is what lets a magnification between octaves, such as 0.75, pass validation.
    bool getPipelineInfo(QNIPipelineInfo) const override { return true; }
};

}  // namespace

TEST(ImageStage, StripCountsAndScenes) {
    struct Case {
        double rows;
        uint32_t stripHeight;
        uint32_t strips;
        uint32_t lastRows;
    };
    // The count is rows over strip height, rounded up, and the last strip takes what is left: 100
    // rows at 16 give six full strips (96 rows) and a seventh of 4. With 0 rows there are no
    // strips, so the last value goes unused.
    const Case cases[] = {{100, 16, 7, 4}, {40, 16, 3, 8}, {16, 16, 1, 16},
                          {0, 16, 0, 0},   {1, 1, 1, 1},   {5, 256, 1, 5}};
    for (const Case& c : cases) {
        Fixture f = rgb(100, 200);
        f.reader->setStripHeight(c.stripHeight);
        // An origin off (0, 0) shows that strips keep the scene's own coordinates: at height 16
        // they start at y 10, 26, 42 and so on.
        const QNIScene scene(3, 10, 20, c.rows, 1);
        ASSERT_EQ(f.reader->readBegin(f.reader->getPixelProps(), scene), QN_STS_SUCCESS);
        ASSERT_EQ(f.reader->getNumStrips(), c.strips) << c.rows;
        for (uint32_t i = 0; i < c.strips; ++i) {
            const QNIScene strip = f.reader->getStripScene(i);
            EXPECT_EQ(strip.getY(), 10 + double(i) * c.stripHeight);
            EXPECT_EQ(strip.getX(), 3);
            EXPECT_EQ(strip.getNumCols(), 20u);
            EXPECT_EQ(strip.getNumRows(), i + 1 < c.strips ? c.stripHeight : c.lastRows);
        }
        EXPECT_EQ(f.reader->getFullScene(), scene);
        EXPECT_EQ(f.reader->readEnd(), QN_STS_SUCCESS);
    }
}

TEST(ImageStage, ReadCallsDecodersAndReportsProgress) {
    Fixture f = rgb();
    RecordingProgress progress;
    CountingInterrupt interrupt;
    f.reader->setProgressDelegate(&progress);
    f.reader->setInterruptDelegate(&interrupt);
    const QNIScene scene(0, 0, 10, 40, 1);
    const QNIPixel& pixel = f.reader->getPixelProps();
    ASSERT_EQ(f.reader->readBegin(pixel, scene), QN_STS_SUCCESS);
    QNISceneBuffer buffer(pixel, 10, 16);
    for (uint32_t i = 0; i < f.reader->getNumStrips(); ++i) {
        const QNIScene strip = f.reader->getStripScene(i);
        ASSERT_EQ(f.reader->readStrip(buffer, strip), QN_STS_SUCCESS);
        EXPECT_TRUE(holdsPattern(buffer, strip));
    }
    EXPECT_EQ(f.reader->readEnd(), QN_STS_SUCCESS);
    // 40 rows at height 16 make strips of 16, 16 and 8. readBegin reports 0, each strip reports
    // the share of rows above it (0/40, 16/40, 32/40) and readEnd reports 1, which is why 0 comes
    // twice and the last strip reports 0.8.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.8f, 1.0f}));
    EXPECT_EQ(interrupt.calls, 5u);
    EXPECT_EQ(f.reader->log, (std::vector<std::string>{"begin", "strip", "strip", "strip", "end"}));
    // Once the read has ended, the full scene falls back to an empty one whose magnification of -1
    // marks that no read is under way.
    EXPECT_EQ(f.reader->getFullScene(), QNIScene(0, 0, 0, 0, -1));
}

// A scene of no rows is a valid read with nothing to decode: the decoder still gets its begin and
// end, and progress goes straight from 0 to 1.
TEST(ImageStage, SceneWithoutRowsStillBeginsAndEnds) {
    Fixture f = rgb();
    RecordingProgress progress;
    f.reader->setProgressDelegate(&progress);
    ASSERT_EQ(f.reader->readBegin(f.reader->getPixelProps(), QNIScene(0, 5, 10, 0, 1)),
              QN_STS_SUCCESS);
    EXPECT_EQ(f.reader->getNumStrips(), 0u);
    EXPECT_EQ(f.reader->readEnd(), QN_STS_SUCCESS);
    EXPECT_EQ(f.reader->log, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));
}

// The first check to fail decides the status, so the order settles what a caller sees when a
// request is wrong in several ways.
TEST(ImageStage, ValidatesRequestsInOrder) {
    RC<TestReader> reader;
    reader =
        makeReader(100, 50, QNIColorSpace::RGB, 3, QNIDataType::UINT8, true, nullptr, 0.25, 1.0);
    reader->release();
    const QNIPixel rgb8(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const QNIPixel rgb16(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    const QNISample band3Samples[] = {QNISample(0, QNIColor::RED, QNIDataType::UINT8),
                                      QNISample(1, QNIColor::GREEN, QNIDataType::UINT8),
                                      QNISample(3, QNIColor::BLUE, QNIDataType::UINT8)};
    const QNIPixel badBand(band3Samples, 3, QNIColorSpace::RGB);
    const QNIPixel fourBands(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    struct Case {
        QNIScene scene;
        const QNIPixel* pixel;
        QNStatus expected;
    };
    // Scenes are placed in the coordinates of their own magnification: at 0.5 the 100 by 50 image
    // is 50 by 25, so 50 columns fit and 51 do not. 0.75 lies inside the range but between
    // octaves, which this reader refuses. NaN compares false with every bound, so it has to be
    // caught on purpose.
    const Case cases[] = {
        {QNIScene(0, 0, 100, 50, 1), &rgb8, QN_STS_SUCCESS},
        {QNIScene(0, 0, 101, 1, 1), &rgb8, QN_STS_SCENE_OUT_OF_RANGE},
        {QNIScene(0, 0, 100, 51, 1), &rgb8, QN_STS_SCENE_OUT_OF_RANGE},
        {QNIScene(-1, 0, 10, 1, 1), &rgb8, QN_STS_SCENE_OUT_OF_RANGE},
        {QNIScene(0, 0, 50, 25, 0.5), &rgb8, QN_STS_SUCCESS},
        {QNIScene(0, 0, 51, 25, 0.5), &rgb8, QN_STS_SCENE_OUT_OF_RANGE},
        {QNIScene(0, 0, 10, 10, 0.75), &rgb8, QN_STS_SCENE_MAG_OUT_OF_RANGE},
        {QNIScene(0, 0, 10, 10, 2), &rgb8, QN_STS_SCENE_MAG_OUT_OF_RANGE},
        {QNIScene(0, 0, 10, 10, 0.125), &rgb8, QN_STS_SCENE_MAG_OUT_OF_RANGE},
        {QNIScene(0, 0, 10, 10, std::nan("")), &rgb8, QN_STS_SCENE_MAG_OUT_OF_RANGE},
        // Magnification before position, position before pixel.
        {QNIScene(-5, 0, 10, 10, 2), &rgb16, QN_STS_SCENE_MAG_OUT_OF_RANGE},
        {QNIScene(-5, 0, 10, 10, 1), &rgb16, QN_STS_SCENE_OUT_OF_RANGE},
        {QNIScene(0, 0, 10, 10, 1), &badBand, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS},
        {QNIScene(0, 0, 10, 10, 1), &fourBands, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS},
        {QNIScene(0, 0, 10, 10, 1), &rgb16, QN_STS_IMPEDANCE_MISMATCH_DATATYPE},
        // No rows: the lower-right row is one above the top.
        {QNIScene(0, 50, 10, 0, 1), &rgb8, QN_STS_SUCCESS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader->validateReadRequest(*c.pixel, c.scene), c.expected)
            << c.scene.getX() << " " << c.scene.getWidth() << " " << c.scene.getMag();
    }

    AnyMagReader anyMag;
    anyMag.initialize(100, 50, rgb8, 0.25, 1.0);
    EXPECT_EQ(anyMag.validateReadRequest(rgb8, QNIScene(0, 0, 10, 10, 0.75)), QN_STS_SUCCESS);
}

// This form takes the pixel from the buffer and also compares sizes. One row or one column more
// than the buffer's 10 by 9 is refused, though both scenes lie inside the image.
TEST(ImageStage, BufferFormOfValidationChecksItsSize) {
    Fixture f = rgb();
    QNISceneBuffer buffer(f.reader->getPixelProps(), 10, 9);
    EXPECT_EQ(f.reader->validateReadRequest(buffer, QNIScene(0, 0, 10, 9, 1)), QN_STS_SUCCESS);
    EXPECT_EQ(f.reader->validateReadRequest(buffer, QNIScene(0, 0, 10, 10, 1)),
              QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER);
    EXPECT_EQ(f.reader->validateReadRequest(buffer, QNIScene(0, 0, 11, 9, 1)),
              QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER);
}

// A refused readBegin must not disturb the read already running, so validation has to come before
// any change of state.
TEST(ImageStage, FailedValidationLeavesTheReadUnderWay) {
    Fixture f = rgb();
    const QNIScene scene(0, 0, 10, 20, 1);
    ASSERT_EQ(f.reader->readBegin(f.reader->getPixelProps(), scene), QN_STS_SUCCESS);
    EXPECT_EQ(f.reader->readBegin(f.reader->getPixelProps(), QNIScene(0, 0, 500, 1, 1)),
              QN_STS_SCENE_OUT_OF_RANGE);
    EXPECT_EQ(f.reader->getFullScene(), scene);
    EXPECT_EQ(f.reader->getNumStrips(), 2u);
    // A new read abandons the old one without ending it.
    ASSERT_EQ(f.reader->readBegin(f.reader->getPixelProps(), QNIScene(0, 0, 10, 5, 1)),
              QN_STS_SUCCESS);
    EXPECT_EQ(f.reader->getNumStrips(), 1u);
    // Three calls to readBegin but two entries: the refused one stopped before the decoder, and
    // replacing the first read logged no end.
    EXPECT_EQ(f.reader->log, (std::vector<std::string>{"begin", "begin"}));
    f.reader->readEnd();
}

// After validation, readBegin can fail in the decoder, the progress report or the interrupt check.
// In these cases the read is dropped at once and the decoder gets no end, even if it had begun
// well.
TEST(ImageStage, FailedBeginDropsTheReadWithoutEndingIt) {
    struct Case {
        QNStatus decodeBegin;
        // Index of the delegate call that fails, counted from 0; size_t(-1) is never reached and
        // so means no failure.
        size_t progressFailsAt;
        size_t interruptFailsAt;
        QNStatus expected;
    };
    const Case cases[] = {
        {QN_STS_ERROR_READING_FILE, size_t(-1), size_t(-1), QN_STS_ERROR_READING_FILE},
        {QN_STS_SUCCESS, 0, size_t(-1), QN_STS_FAILURE},
        {QN_STS_SUCCESS, size_t(-1), 0, QN_STS_APPLICATION_INTERRUPT},
    };
    for (const Case& c : cases) {
        Fixture f = rgb();
        RecordingProgress progress;
        progress.failAt = c.progressFailsAt;
        progress.status = QN_STS_FAILURE;
        CountingInterrupt interrupt;
        interrupt.failAt = c.interruptFailsAt;
        interrupt.status = QN_STS_APPLICATION_INTERRUPT;
        f.reader->setProgressDelegate(&progress);
        f.reader->setInterruptDelegate(&interrupt);
        f.reader->beginStatus = c.decodeBegin;
        EXPECT_EQ(f.reader->readBegin(f.reader->getPixelProps(), QNIScene(0, 0, 10, 10, 1)),
                  c.expected);
        EXPECT_EQ(f.reader->getNumStrips(), 0u);
        EXPECT_EQ(f.reader->getFullScene().getMag(), -1);
        EXPECT_EQ(f.reader->log, (std::vector<std::string>{"begin"}));
    }
}

TEST(ImageStage, InterruptAfterSecondStripEndsThatStrip) {
    Fixture f = rgb();
    CountingInterrupt interrupt;
    interrupt.failAt = 2;  // readBegin, strip 0, then strip 1
    interrupt.status = QN_STS_APPLICATION_INTERRUPT;
    f.reader->setInterruptDelegate(&interrupt);
    const QNIPixel& pixel = f.reader->getPixelProps();
    ASSERT_EQ(f.reader->readBegin(pixel, QNIScene(0, 0, 10, 48, 1)), QN_STS_SUCCESS);
    QNISceneBuffer buffer(pixel, 10, 16);
    EXPECT_EQ(f.reader->readStrip(buffer, f.reader->getStripScene(0)), QN_STS_SUCCESS);
    // The delegate is asked after the strip is decoded, so strip 1 is in the log although its call
    // reports the interrupt.
    EXPECT_EQ(f.reader->readStrip(buffer, f.reader->getStripScene(1)),
              QN_STS_APPLICATION_INTERRUPT);
    // readEnd still ends the decoder; the delegate's status becomes its result.
    EXPECT_EQ(f.reader->readEnd(), QN_STS_APPLICATION_INTERRUPT);
    EXPECT_EQ(f.reader->log, (std::vector<std::string>{"begin", "strip", "strip", "end"}));
}

TEST(ImageStage, FailingStripSkipsTheDelegates) {
    Fixture f = rgb();
    RecordingProgress progress;
    f.reader->setProgressDelegate(&progress);
    f.reader->failStrip = 0;
    f.reader->stripStatus = QN_STS_ERROR_READING_FILE;
    const QNIPixel& pixel = f.reader->getPixelProps();
    ASSERT_EQ(f.reader->readBegin(pixel, QNIScene(0, 0, 10, 10, 1)), QN_STS_SUCCESS);
    QNISceneBuffer buffer(pixel, 10, 10);
    EXPECT_EQ(f.reader->readStrip(buffer, f.reader->getStripScene(0)), QN_STS_ERROR_READING_FILE);
    // Just the 0 from readBegin: a strip whose decoding fails returns its status before progress
    // is reported.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f}));
    f.reader->readEnd();
}

// A decoder's exception becomes the status of the read; a failed start leaves no read under way.
TEST(ImageStage, DecoderExceptionsBecomeStatuses) {
    // Raises the case's exception from decodeBegin when inBegin is set, otherwise from
    // decodeStrip. The base decodeBegin must still run in the second case, or the read would not
    // get as far as a strip.
    class ThrowingReader : public TestReader {
    public:
        void (*thrower)() = nullptr;
        bool inBegin = false;

    protected:
        QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override {
            if (inBegin) thrower();
            return TestReader::decodeBegin(pixel, scene);
        }
        QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override {
            thrower();
            return TestReader::decodeStrip(buffer, stripScene);
        }
    };
    // An exception that carries a status passes it on, bad_alloc becomes out of memory and
    // runtime_error a general failure. One that carries QN_STS_SUCCESS must also become a failure,
    // or the caller would take a broken read for a good one.
    const struct {
        const char* name;
        void (*thrower)();
        QNStatus expected;
    } cases[] = {
        {"status", [] { throw QNUtilException(QN_STS_ERROR_READING_FILE); },
         QN_STS_ERROR_READING_FILE},
        {"no status", [] { throw QNUtilException(QN_STS_SUCCESS); }, QN_STS_FAILURE},
        {"out of memory", [] { throw std::bad_alloc(); }, QN_STS_OUT_OF_MEMORY},
        {"other", [] { throw std::runtime_error("x"); }, QN_STS_FAILURE},
    };
    for (const auto& c : cases) {
        for (const bool inBegin : {true, false}) {
            ThrowingReader* created = new ThrowingReader();
            ASSERT_EQ(created->initialize(
                          100, 100, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 1.0, 1.0),
                      QN_STS_SUCCESS);
            Fixture f(created);
            created->thrower = c.thrower;
            created->inBegin = inBegin;
            const QNIPixel& pixel = created->getPixelProps();
            const QNStatus begun = created->readBegin(pixel, QNIScene(0, 0, 10, 10, 1));
            if (inBegin) {
                EXPECT_EQ(begun, c.expected) << c.name;
                EXPECT_EQ(created->getNumStrips(), 0u) << c.name;
                continue;
            }
            ASSERT_EQ(begun, QN_STS_SUCCESS) << c.name;
            QNISceneBuffer buffer(pixel, 10, 10);
            EXPECT_EQ(created->readStrip(buffer, created->getStripScene(0)), c.expected) << c.name;
            // The strip's exception does not stick to the read, so ending it still succeeds.
            EXPECT_EQ(created->readEnd(), QN_STS_SUCCESS) << c.name;
        }
    }
}

TEST(ImageStage, RefusesStripsThatAreNotOfTheRead) {
    Fixture f = rgb();
    f.reader->setStripHeight(8);
    const QNIPixel rgb8 = f.reader->getPixelProps();
    const QNIPixel rgb16(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    const QNIPixel gray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    // A buffer may be larger than its strip: big offers 20 by 20 for strips of 10 by 8. small
    // lacks a single row, and the other two differ from the read in data type or number of bands.
    QNISceneBuffer big(rgb8, 20, 20);
    QNISceneBuffer small(rgb8, 10, 7);
    QNISceneBuffer wide16(rgb16, 20, 20);
    QNISceneBuffer gray(gray8, 20, 20);
    ASSERT_EQ(f.reader->readBegin(rgb8, QNIScene(0, 10, 10, 20, 1)), QN_STS_SUCCESS);
    struct Case {
        QNIScene strip;
        QNISceneBuffer* buffer;
        QNStatus expected;
    };
    // The read covers rows 10 to 29. One valid strip comes first, then cases that change one thing
    // in it or in its buffer: 8 rows from y 26, for example, would reach row 33.
    const Case cases[] = {
        {QNIScene(0, 10, 10, 8, 1), &big, QN_STS_SUCCESS},
        {QNIScene(0, 10, 10, 8, 1), &small, QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER},
        {QNIScene(0, 10, 10, 9, 1), &big, QN_STS_INVALID_SCENE},    // taller than a strip
        {QNIScene(0, 26, 10, 8, 1), &big, QN_STS_INVALID_SCENE},    // past the scene's bottom
        {QNIScene(0, 2, 10, 8, 1), &big, QN_STS_INVALID_SCENE},     // above the scene
        {QNIScene(0, 10, 20, 8, 1), &big, QN_STS_INVALID_SCENE},    // wider than the scene
        {QNIScene(1, 10, 10, 8, 1), &big, QN_STS_INVALID_SCENE},    // shifted
        {QNIScene(0, 10, 10, 8, 0.5), &big, QN_STS_INVALID_SCENE},  // another magnification
        {QNIScene(0, 10, 10, 8, 1), &wide16, QN_STS_IMPEDANCE_MISMATCH_DATATYPE},
        {QNIScene(0, 10, 10, 8, 1), &gray, QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.reader->readStrip(*c.buffer, c.strip), c.expected) << c.strip.getY();
    }
    EXPECT_EQ(f.reader->strips.size(), 1u);  // only the valid strip reached the decoder
    f.reader->readEnd();
    EXPECT_EQ(f.reader->readStrip(big, QNIScene(0, 10, 10, 8, 1)), QN_STS_BAD_CONTEXT);
}

TEST(ImageStage, ReadOfAWholeScene) {
    Fixture f = rgb();
    // At height 3 the 5 rows would take two strips. read() raises the height to 6, the next
    // multiple that covers the scene, so the decoder gets it in one piece, and puts 3 back
    // afterwards.
    f.reader->setStripHeight(3);
    const QNIScene scene(4, 7, 12, 5, 1);
    QNISceneBuffer buffer(f.reader->getPixelProps(), 12, 5);
    ASSERT_EQ(f.reader->read(scene, buffer), QN_STS_SUCCESS);
    EXPECT_TRUE(holdsPattern(buffer, scene));
    ASSERT_EQ(f.reader->strips.size(), 1u);  // one strip of 6 rows' height
    EXPECT_EQ(f.reader->strips[0], scene);
    EXPECT_EQ(f.reader->getStripHeight(), 3u);

    // The strip height comes back after a failing strip too.
    f.reader->failStrip = 1;
    f.reader->stripStatus = QN_STS_ERROR_READING_FILE;
    // The failing index counts strips across reads: the first read decoded strip 0, so the only
    // strip of this one is strip 1.
    EXPECT_EQ(f.reader->read(scene, buffer), QN_STS_ERROR_READING_FILE);
    EXPECT_EQ(f.reader->getStripHeight(), 3u);
    // read() ends the read itself even after a failing strip, so its caller has nothing to close.
    EXPECT_EQ(f.reader->log.back(), "end");
}

// Both requests are turned away before the decoder is called. A scene without rows is an error
// here, although readBegin accepts one.
TEST(ImageStage, ReadRefusesSmallBuffersAndEmptyScenes) {
    Fixture f = rgb();
    QNISceneBuffer buffer(f.reader->getPixelProps(), 10, 9);
    EXPECT_EQ(f.reader->read(QNIScene(0, 0, 10, 10, 1), buffer),
              QN_STS_SCENE_SIZE_DIFFERS_FROM_BUFFER);
    EXPECT_EQ(f.reader->read(QNIScene(0, 0, 10, 0, 1), buffer), QN_STS_INVALID_SCENE);
    EXPECT_TRUE(f.reader->log.empty());
    EXPECT_EQ(f.reader->getStripHeight(), 16u);
}

TEST(ImageStage, StripHeightZeroIsRefused) {
    Fixture f = rgb();
    f.reader->setStripHeight(0);
    // A height of 0 cannot divide the scene into strips, so readBegin refuses it before the
    // decoder is called.
    EXPECT_EQ(f.reader->readBegin(f.reader->getPixelProps(), QNIScene(0, 0, 10, 10, 1)),
              QN_STS_BAD_PARAMETER);
    EXPECT_TRUE(f.reader->log.empty());
}

TEST(ImageStage, BandSelection) {
    Fixture f = rgb();
    const QNIPixel& all = f.reader->getPixelProps();
    const uint16_t reversed[] = {2, 1, 0};
    const uint16_t first[] = {0};
    // Asking for the image's bands in their own order is no selection. Reordering them counts as
    // one even though none is left out, and so does a subset.
    EXPECT_FALSE(f.reader->isBandSelected(all));
    EXPECT_TRUE(f.reader->isBandSelected(QNIPixel(all, reversed, 3)));
    EXPECT_TRUE(f.reader->isBandSelected(QNIPixel(all, first, 1)));
}

// The fill value comes from the background pixel if there is one, else from the no-data pixel,
// else it is 0.
TEST(ImageStage, FillBackgroundFillsTheSceneWindow) {
    Fixture f = rgb();
    QNIPixel noData(f.reader->getPixelProps());
    noData.setSampleValuesUint8(7);
    QNIPixel background(noData);
    background.setSampleValuesUint8(9);
    QNISceneBuffer buffer(f.reader->getPixelProps(), 4, 4);
    struct Case {
        const QNIPixel* noData;
        const QNIPixel* background;
        uint8_t expected;
    };
    // The buffer starts at 1, a value that no case fills with, so a fill that strays outside the
    // window would show.
    QNIPixel ones(noData);
    ones.setSampleValuesUint8(1);
    buffer.fill(ones);
    const Case cases[] = {{nullptr, nullptr, 0}, {&noData, nullptr, 7}, {&noData, &background, 9}};
    for (const Case& c : cases) {
        f.reader->overrideNoDataPixel(c.noData);
        f.reader->overrideBackgroundPixel(c.background);
        // The window is 2 columns by 3 rows, so its last sample is at column 1, row 2; column 2
        // and row 3 are the first ones beyond it.
        ASSERT_EQ(f.reader->fillBackground(QNIScene(0, 0, 2, 3, 1), buffer), QN_STS_SUCCESS);
        EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(1, 2, 2)), c.expected);
        EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(2, 2, 2)), 1);  // outside the window
        EXPECT_EQ(*static_cast<uint8_t*>(buffer.getSample(1, 3, 0)), 1);
    }
    EXPECT_EQ(f.reader->fillBackground(QNIScene(0, 0, 5, 1, 1), buffer), QN_STS_BAD_PARAMETER);
}

TEST(ImageStage, GeoPointOfAnAnchor) {
    // The odd sizes put the centre on a whole pixel, column 50 and row 25. The expected point is
    // thus 1000 + 50 * 2 = 1100 and 2000 - 25 * 2 = 1950.
    Fixture f = rgb(101, 51);
    ASSERT_EQ(f.reader->overrideGeoCoord(QNIGeoCoord(1000, 2000, 2, -2, 0, 0, nullptr)),
              QN_STS_SUCCESS);
    double x = 0, y = 0;
    ASSERT_EQ(f.reader->getGeoPoint(QNIPosition::Center, x, y), QN_STS_SUCCESS);
    EXPECT_DOUBLE_EQ(x, 1100);
    EXPECT_DOUBLE_EQ(y, 1950);
    ASSERT_EQ(f.reader->getGeoPoint(QNIPosition(10), x, y), QN_STS_SUCCESS);
    EXPECT_DOUBLE_EQ(x, 1000);
    EXPECT_DOUBLE_EQ(y, 2000);
}

TEST(ImageStage, CreateBackgroundPixel) {
    struct Case {
        QNIColorSpace space;
        uint16_t bands;
        std::vector<double> expected;
    };
    // The default depends on the colour space: colour bands are 0 for RGB and RGBA, alpha is 255
    // and so opaque, and CMYK gets 255 in its four bands.
    const Case cases[] = {
        {QNIColorSpace::RGBA, 4, {0, 0, 0, 255}},
        {QNIColorSpace::CMYK, 4, {255, 255, 255, 255}},
        {QNIColorSpace::RGB, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Fixture f(makeReader(10, 10, c.space, c.bands, QNIDataType::UINT8));
        // The caller owns the pixel that comes back, hence the unique_ptr.
        std::unique_ptr<QNIPixel> pixel(f.reader->createBackgroundPixel());
        ASSERT_TRUE(pixel);
        ASSERT_EQ(pixel->getNumBands(), c.bands);
        for (uint16_t b = 0; b < c.bands; ++b) {
            EXPECT_EQ(pixel->getSample(b).getValueAsDouble(), c.expected[b]);
        }
    }
    Fixture f = rgb();
    QNIPixel background(f.reader->getPixelProps());
    background.setSampleValuesUint8(42);
    f.reader->overrideBackgroundPixel(&background);
    std::unique_ptr<QNIPixel> pixel(f.reader->createBackgroundPixel());
    EXPECT_EQ(*pixel, background);
}

TEST(ImageStage, MetadataBlobs) {
    Fixture f = rgb();
    const uint8_t profile[] = {1, 2, 3, 4, 5};
    QNIMetadataDatabase db;
    ASSERT_EQ(db.add(QNIMetadataRecord(QNI_TAG_ICC_Profile, QNI_METADATA_UINT8, profile, 5u)),
              QN_STS_SUCCESS);
    ASSERT_EQ(f.reader->overrideMetadata(db), QN_STS_SUCCESS);

    QNIOStreamPtr stream(QNIOStreamUtils::openTempStream());  // must be reset
    ASSERT_EQ(f.reader->getMetadataBlob("iccprofile", stream), QN_STS_SUCCESS);
    ASSERT_NE(stream, nullptr);
    uint8_t bytes[8] = {};
    // Eight bytes are asked for and 5 come back, so the stream arrives open, at its start, and
    // holds nothing after the profile.
    EXPECT_EQ(stream->read(bytes, 8), 5u);
    EXPECT_EQ(bytes[4], 5);
    EXPECT_TRUE(f.reader->hasMetadataBlob("iccprofile"));

    // Names are matched with their case, so the upper-case one finds nothing. A missing blob is no
    // error: the status is success, and a caller must test the stream for null.
    for (const char* type : {"ICCPROFILE", "photoshop", "other"}) {
        // A stream is put in first, so a null pointer afterwards proves that the call cleared it.
        stream.reset(QNIOStreamUtils::openTempStream());
        EXPECT_EQ(f.reader->getMetadataBlob(type, stream), QN_STS_SUCCESS) << type;
        EXPECT_EQ(stream, nullptr) << type;
        EXPECT_FALSE(f.reader->hasMetadataBlob(type)) << type;
    }
}

TEST(ImageUtils, SnapToOctaveWithinTheImagesRange) {
    Fixture f(
        makeReader(10, 10, QNIColorSpace::RGB, 3, QNIDataType::UINT8, true, nullptr, 0.25, 1.0));
    struct Case {
        double mag, bias, expected;
    };
    // 0.3 lies nearer 0.25 than 0.5. 0.7 falls just short of 0.707, the middle of 0.5 and 1 on a
    // log scale, and so goes down to 0.5. 0.01 and 3 lie outside the image's range and are clamped
    // to its ends, 0.25 and 1.
    const Case cases[] = {{0.3, 0.5, 0.25}, {0.7, 0.5, 0.5}, {0.01, 0.5, 0.25}, {3, 0.5, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(QNIImageUtils::snapToOctave(c.mag, *f.reader, c.bias), c.expected) << c.mag;
    }
}

}  // namespace imagestagetest
