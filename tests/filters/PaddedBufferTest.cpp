/*
 * Checks that a padded strip buffer holds the right pixels around a strip and fetches rows from
 * its source no more than once. runCase takes the buffer through init, one load per strip from top
 * to bottom, and end, and compares each sample with expectedSample, which works from the synthetic
 * image's formula instead of from a read. An instrumented stage sits between buffer and image, and
 * its record of reads shows which rows and columns were asked for and whether a read was left
 * open. The remaining tests make a read fail at a chosen strip and try the static row and column
 * copies on a small buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "FilterTestStages.h"
#include "QNICoreStatus.h"
#include "QNIPaddedBuffer.h"
#include "RC.h"

namespace Quenlo::test::paddedbuffertest {
namespace {

// Border of a given size; the edges replicate or hold the no-data pixel (zero without one).
template <bool Replicate>
struct TestPadding {
    static constexpr bool ReplicateEdges = Replicate;
    explicit TestPadding(QNIGeomDim<int32_t> p) : pad(p) {}
    QNIGeomDim<int32_t> getPadding() const { return pad; }
    QNIGeomDim<int32_t> pad;
};

// The border is counted per side, width first: {2, 3} adds two columns left and right and three
// rows above and below.
struct Case {
    const char* name;
    uint32_t width, height;
    QNIScene scene;
    QNIGeomDim<int32_t> pad;
};

// The cases differ in how much of the border lies outside the image. "inside" covers columns 3 to
// 12 and rows 4 to 9, so its border of {1, 2} ends at columns 2 and 13 and rows 2 and 11, all real
// pixels. "down to the bottom" ends at row 14, the last one, so only its lower border row falls
// outside.
const Case kCases[] = {
    {"whole image", 20, 15, QNIScene(0, 0, 20, 15, 1), {1, 1}},
    {"whole image, wide border", 20, 15, QNIScene(0, 0, 20, 15, 1), {2, 3}},
    {"inside", 20, 15, QNIScene(3, 4, 10, 6, 1), {1, 2}},
    {"down to the bottom", 20, 15, QNIScene(2, 9, 12, 6, 1), {2, 1}},
    {"one-row image", 20, 1, QNIScene(0, 0, 20, 1, 1), {1, 1}},
};

double expectedSample(int32_t x, int32_t y, const Case& c, bool replicate, double noData) {
    const bool inside = x >= 0 && y >= 0 && x < int32_t(c.width) && y < int32_t(c.height);
    if (!inside && !replicate) return noData;
    // Inside the image the clamp changes nothing. With replicated edges, position (-1, 16) of a 20
    // by 15 image takes the sample at (0, 14).
    x = std::clamp(x, 0, int32_t(c.width) - 1);
    y = std::clamp(y, 0, int32_t(c.height) - 1);
    return QNISyntheticImageReader::getSampleValue(QNIDataType::UINT16, uint32_t(x), uint32_t(y),
                                                   0);
}

// Loads every strip of the case, checks the buffer after each load against the image (its
// border replicated or no-data) and that every row of the padded scene, clipped to the image,
// came from the source exactly once.
template <bool Replicate>
void runCase(const Case& c, uint32_t stripHeight, const QNIPixel* noData) {
    RC<QNIImageStage> source;
    source = makeReader(c.width, c.height, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    // The RC holds its own reference after the assignment, so the one from creation is given up
    // here and the RC alone decides how long the reader lives.
    source->release();
    if (noData) {
        ASSERT_EQ(source->overrideNoDataPixel(noData), QN_STS_SUCCESS);
    }
    RC<InstrumentedStage> stage;
    stage = InstrumentedStage::create(source);
    stage->release();
    ASSERT_EQ(stage->setStripHeight(stripHeight), QN_STS_SUCCESS);
    const double fill = noData ? noData->getSample(0).getValueAsDouble() : 0;

    QNIPaddedBuffer<TestPadding<Replicate>> padded(c.pad);
    ASSERT_EQ(padded.init(stage->getPixelProps(), stage, c.scene), QN_STS_SUCCESS);
    const uint32_t rows = c.scene.getNumRows();
    for (uint32_t top = 0; top < rows; top += stripHeight) {
        // The last strip may be short: 15 rows at height 4 load as 4, 4, 4 and 3.
        const double h = std::min<double>(stripHeight, rows - top);
        const QNIScene strip(c.scene.getX(), c.scene.getY() + top, c.scene.getWidth(), h, 1);
        ASSERT_EQ(padded.load(stage, strip), QN_STS_SUCCESS) << "strip at " << top;
        const auto& r = padded.getBufferRect();
        // The rectangle is in image coordinates, includes both ends and is not clipped to the
        // image. With a border of {2, 3}, the one-row strip at the top of the 20-pixel-wide image
        // gives columns -2 to 21 and rows -3 to 3.
        EXPECT_EQ(r, (QNIGeomRect<int, true>{strip.getUpperLeftCol() - c.pad.width,
                                             strip.getUpperLeftRow() - c.pad.height,
                                             strip.getLowerRightCol() + c.pad.width,
                                             strip.getLowerRightRow() + c.pad.height}));
        const QNISceneBuffer& buffer = *padded.getBuffer();
        QNISample sample = buffer.getPixelProps().getSample(0);
        for (int32_t y = r.y0; y <= r.y1; ++y) {
            for (int32_t x = r.x0; x <= r.x1; ++x) {
                // Buffer positions count from the rectangle's corner, so x0 and y0 are subtracted;
                // with x0 = -2, image column 0 is buffer column 2.
                sample.setValueAddr(buffer.getSample(uint32_t(x - r.x0), uint32_t(y - r.y0), 0));
                ASSERT_EQ(sample.getValueAsDouble(), expectedSample(x, y, c, Replicate, fill))
                    << "strip at " << top << ", image pixel " << x << ", " << y;
            }
        }
    }
    // A streaming read may span several loads, so open reads are counted only after end.
    EXPECT_EQ(padded.end(stage), QN_STS_SUCCESS);
    EXPECT_EQ(stage->openReads(), 0u);

    // For "inside", rows 4 to 9 with two more on either side give first = 2 and last = 11, hence
    // ten entries in the counts.
    const int32_t first = std::max(0, c.scene.getUpperLeftRow() - c.pad.height);
    const int32_t last = std::min(int32_t(c.height) - 1, c.scene.getLowerRightRow() + c.pad.height);
    const auto counts = stage->rowCounts(1);
    ASSERT_EQ(counts.size(), size_t(last - first + 1));
    EXPECT_EQ(counts.begin()->first, first);
    for (const auto& [row, count] : counts) EXPECT_EQ(count, 1u) << "row " << row;
    // Columns outside the image must be filled in by the buffer and not requested: "down to the
    // bottom" reads columns 0 to 15, which are its columns 2 to 13 plus two on each side.
    for (const auto& read : stage->reads) {
        EXPECT_EQ(read.scene.getUpperLeftCol(),
                  std::max(0, c.scene.getUpperLeftCol() - c.pad.width));
        EXPECT_EQ(read.scene.getLowerRightCol(),
                  std::min(int32_t(c.width) - 1, c.scene.getLowerRightCol() + c.pad.width));
    }
}

TEST(PaddedBuffer, ReadsEveryRowOnceAndReplicatesEdges) {
    for (const Case& c : kCases) {
        // Heights 1 and 2 are below the three border rows of the wide case, so a row read once has
        // to serve several strips. Height 16 takes each scene in a single load.
        for (uint32_t stripHeight : {1u, 2u, 4u, 16u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", strip height " << stripHeight);
            // A failed ASSERT in runCase returns from runCase only, so the remaining heights and
            // cases still run.
            runCase<true>(c, stripHeight, nullptr);
        }
    }
}

TEST(PaddedBuffer, BorderOutsideTheImageHoldsNoDataOrZero) {
    QNIPixel noData(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    // The value differs from the zero fill expected without a no-data pixel, so the two runs below
    // cannot pass with the same border.
    noData.setSampleValueUint16(0, 7);
    for (const Case& c : kCases) {
        for (uint32_t stripHeight : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", strip height " << stripHeight);
            runCase<false>(c, stripHeight, nullptr);
            runCase<false>(c, stripHeight, &noData);
        }
    }
}

// The source's failures come back unchanged: in the pre-read, at the start of the streaming
// read, and in a load.
TEST(PaddedBuffer, PassesSourceFailuresOn) {
    for (uint32_t failStrip : {0u, 1u, 2u}) {
        SCOPED_TRACE(failStrip);
        RC<QNIImageStage> source;
        source = makeReader(10, 10, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        source->release();
        RC<InstrumentedStage> stage;
        stage = InstrumentedStage::create(source);
        stage->release();
        stage->setStripHeight(4);
        stage->failStrip = failStrip;
        stage->stripStatus = QN_STS_ERROR_READING_FILE;
        QNIPaddedBuffer<TestPadding<true>> padded(QNIGeomDim<int32_t>{1, 1});
        const QNIScene scene(0, 2, 10, 8, 1);
        QNStatus status = padded.init(stage->getPixelProps(), stage, scene);
        // The loop stops at the first failure, including one from init. Without a failure it would
        // load the strips at rows 2 and 6.
        for (double top = 2; status == QN_STS_SUCCESS && top < 10; top += 4) {
            status = padded.load(stage, QNIScene(0, top, 10, 4, 1));
        }
        EXPECT_EQ(status, QN_STS_ERROR_READING_FILE);
        // end is called after a failure too; its status is not compared, but no read may remain
        // open afterwards.
        padded.end(stage);
        EXPECT_EQ(stage->openReads(), 0u);
    }
    RC<QNIImageStage> source;
    source = makeReader(10, 10, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    source->release();
    QNIPaddedBuffer<TestPadding<true>> padded(QNIGeomDim<int32_t>{1, 1});
    EXPECT_EQ(padded.init(source->getPixelProps(), source, QNIScene(0, 0, 4, 4, 0.5)),
              QN_STS_SCENE_MAG_OUT_OF_RANGE);
}

TEST(PaddedBuffer, CopyRowAndColumnsPerSampleWidth) {
    for (QNIDataType type :
         {QNIDataType::UINT8, QNIDataType::SINT16, QNIDataType::FLOAT32, QNIDataType::FLOAT64}) {
        QNISceneBuffer buffer(QNIPixel(QNIColorSpace::RGB, 3, type), 4, 3);
        for (uint16_t b = 0; b < 3; ++b) {
            for (uint32_t r = 0; r < 3; ++r) {
                for (uint32_t col = 0; col < 4; ++col) {
                    QNISample s = buffer.getPixelProps().getSample(b);
                    // Each sample within the buffer gets a different number, at most 2 * 20 + 2 *
                    // 4 + 3 = 51, which all four types hold exactly.
                    s.setValueFromDouble(double(b * 20 + r * 4 + col));
                    std::memcpy(buffer.getSample(col, r, b), s.getValueAddr(), s.getNumBytes());
                }
            }
        }
        using Buffer = QNIPaddedBuffer<TestPadding<true>>;
        // The end of a range is exclusive. Column 1 goes into columns 2 and 3, turning row 0 of
        // the first band from 0 1 2 3 into 0 1 1 1; row 0 then goes into rows 1 and 2. That is why
        // the expected value below depends on the band and column but not on the row.
        Buffer::copyCols(buffer, 1, 2, 4);
        Buffer::copyRow(buffer, 0, 1, 3);
        Buffer::copyRow(buffer, 2, 2, 2);  // an empty range changes nothing
        for (uint16_t b = 0; b < 3; ++b) {
            QNISample s = buffer.getPixelProps().getSample(b);
            for (uint32_t r = 0; r < 3; ++r) {
                for (uint32_t col = 0; col < 4; ++col) {
                    s.setValueAddr(buffer.getSample(col, r, b));
                    EXPECT_EQ(s.getValueAsDouble(), double(b * 20 + std::min(col, 1u)));
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quenlo::test::paddedbuffertest
