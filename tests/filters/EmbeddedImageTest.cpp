/*
 * Checks a stage that places a child image on a canvas of another size, filling the uncovered part
 * with a background or cutting off what sticks out. Most tests put a synthetic child, whose
 * samples can be computed from their position, behind an instrumented stage; they then compare the
 * canvas pixel by pixel and look at which reads the child received. The others cover alpha and
 * no-data handling, argument checks, the rounding of positions, the embedded flag, and push, which
 * widens a stage when a scene leaves it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "FilterTestStages.h"
#include "MosaicTestSupport.h"
#include "QNICoreStatus.h"
#include "QNIEmbeddedImage.h"
#include "QNIFilterStatus.h"
#include "QNIGeoCoord.h"
#include "QNIModificationFlags.h"

namespace embeddedimagetest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

const QNIPixel kGray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);

QNIPixel grayValue(double v) {
    QNIPixel p(kGray);
    p.getSample(0).setValueFromDouble(v);
    return p;
}

// A synthetic child of the given size behind an instrumented stage.
RC<InstrumentedStage> child(uint32_t width, uint32_t height, double minMag = 1.0,
                            const QNIPixel& pixel = kGray) {
    // `minMag` is the smallest magnification the reader offers; tests that read at half size pass
    // 0.5. The local handle goes away on return, so the instrumented stage has to keep the reader
    // alive.
    RC<QNISyntheticImageReader> reader = adopt(QNISyntheticImageReader::create());
    reader->initialize(width, height, pixel, minMag, 1.0);
    return adopt(InstrumentedStage::create(reader));
}

RC<QNIEmbeddedImage> canvas(QNIImageStage* stage, uint32_t width, uint32_t height, double x,
                            double y, const QNIPixel* background,
                            QNIEmbeddedImage::AlphaMode mode = QNIEmbeddedImage::NoAlpha) {
    RC<QNIEmbeddedImage> image = adopt(QNIEmbeddedImage::create());
    // EXPECT is needed here because an ASSERT returns without a value, which a function returning
    // a handle does not allow.
    EXPECT_EQ(image->initialize(stage, width, height, x, y, background, nullptr, mode),
              QN_STS_SUCCESS);
    return image;
}

// Takes its value from the generator behind the child images, for band 0, so an expected canvas
// pixel depends only on the child position it should come from.
double pattern(uint32_t col, uint32_t row) {
    return QNISyntheticImageReader::getSampleValue(QNIDataType::UINT8, col, row, 0);
}

}  // namespace

TEST(EmbeddedImage, PlacesTheChildAndFillsTheRest) {
    struct Case {
        const char* name;
        uint32_t canvasW, canvasH;
        double x, y;
        QNIScene scene;
        uint32_t stripHeight;
        // Canvas pixels at the scene's magnification where child pixel (0, 0) lands, and the
        // child's size there.
        int32_t childCol, childRow;
        uint32_t childW, childH;
        double childStep;  // full-resolution child pixels per canvas pixel
        uint32_t sourceW, sourceH;
    };
    // At half size the offset 100 and the child's 100 pixels both become 50, and one canvas step
    // is two child pixels. With offset (-10, -20) canvas pixel (0, 0) shows child pixel (10, 20),
    // and columns 90 to 99 lie past the child's right edge. In the last row the scene starts at
    // (90, 95), so the child begins at (100 - 90, 100 - 95) = (10, 5). Strip heights of 7 and 5
    // make the child's edges fall inside strips.
    const Case cases[] = {
        {"centred, full resolution", 300, 300, 100, 100, QNIScene(0, 0, 300, 300, 1), 16, 100, 100,
         100, 100, 1, 100, 100},
        {"centred, half size", 300, 300, 100, 100, QNIScene(0, 0, 150, 150, 0.5), 16, 50, 50, 50,
         50, 2, 100, 100},
        {"cropped by a negative offset", 100, 200, -10, -20, QNIScene(0, 0, 100, 200, 1), 7, -10,
         -20, 100, 250, 1, 100, 250},
        {"part of the canvas, odd strips", 300, 300, 100, 100, QNIScene(90, 95, 30, 40, 1), 5, 10,
         5, 100, 100, 1, 100, 100},
    };
    const QNIPixel background = grayValue(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<InstrumentedStage> source = child(c.sourceW, c.sourceH, 0.5);
        RC<QNIEmbeddedImage> image = canvas(source, c.canvasW, c.canvasH, c.x, c.y, &background);
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*image, kGray, c.scene, out, c.stripHeight), QN_STS_SUCCESS);
        for (uint32_t r = 0; r < c.scene.getNumRows(); ++r) {
            for (uint32_t col = 0; col < c.scene.getNumCols(); ++col) {
                // Signed 64-bit values are needed: childCol and childRow can be negative, and left
                // of or above the child the difference is negative too, where unsigned arithmetic
                // would wrap to a large position.
                const int64_t cc = int64_t(col) - c.childCol;
                const int64_t cr = int64_t(r) - c.childRow;
                const bool inside = cc >= 0 && cr >= 0 && cc < c.childW && cr < c.childH;
                const double expected =
                    inside ? pattern(uint32_t(cc * c.childStep), uint32_t(cr * c.childStep)) : 7;
                ASSERT_EQ(sampleAt(out, col, r, 0), expected) << col << ", " << r;
            }
        }
        // Reading the whole scene must leave no read open on the child.
        EXPECT_EQ(source->openReads(), 0u);
    }
}

TEST(EmbeddedImage, CropFormStartsAtTheRectangle) {
    RC<InstrumentedStage> source = child(200, 300);
    RC<QNIEmbeddedImage> image = adopt(QNIEmbeddedImage::create());
    // The rectangle includes its right and bottom edges, so 10 to 109 is 100 columns and 20 to 219
    // is 200 rows.
    ASSERT_EQ(image->initialize(source, QNIGeomRect<int, true>{10, 20, 109, 219}, nullptr, nullptr,
                                QNIEmbeddedImage::NoAlpha),
              QN_STS_SUCCESS);
    EXPECT_EQ(image->getWidth(), 100u);
    EXPECT_EQ(image->getHeight(), 200u);
    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*image, kGray, QNIScene(0, 0, 100, 200, 1), out), QN_STS_SUCCESS);
    EXPECT_EQ(sampleAt(out, 0, 0, 0), pattern(10, 20));
    EXPECT_EQ(sampleAt(out, 99, 199, 0), pattern(109, 219));
    // The canvas's georeference names its own upper-left pixel.
    double x = 0, y = 0;
    // Canvas pixel (0, 0) and child pixel (10, 20) are the same spot, so both must give the same
    // coordinates. Copying the child's georeference without shifting it would fail here.
    image->getGeoCoord().pixelToGeo(0, 0, 1, x, y);
    double cx = 0, cy = 0;
    source->getGeoCoord().pixelToGeo(10, 20, 1, cx, cy);
    EXPECT_DOUBLE_EQ(x, cx);
    EXPECT_DOUBLE_EQ(y, cy);
}

TEST(EmbeddedImage, ASceneMissingTheChildNeverReadsIt) {
    RC<InstrumentedStage> source = child(100, 100, 0.5);
    const QNIPixel background = grayValue(7);
    RC<QNIEmbeddedImage> image = canvas(source, 300, 300, 100, 100, &background);
    // The child covers 100 to 199 in both directions. The third scene starts at row 200, just
    // below it and to its left, and the half-size scene ends at 49 where the child starts at 50,
    // so an edge test that is off by one would cause a read.
    const QNIScene misses[] = {QNIScene(0, 0, 300, 50, 1), QNIScene(250, 0, 50, 300, 1),
                               QNIScene(0, 200, 100, 100, 1), QNIScene(0, 0, 50, 50, 0.5)};
    for (const QNIScene& scene : misses) {
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*image, kGray, scene, out), QN_STS_SUCCESS);
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                ASSERT_EQ(sampleAt(out, c, r, 0), 7);
            }
        }
        // A scene made of background alone costs nothing to encode and has no counterpart in the
        // child.
        EXPECT_EQ(image->getEncodingCost(scene), 0);
        QNIScene reader;
        EXPECT_FALSE(image->getReaderScene(scene, reader));
    }
    // The record was not cleared between the scenes, so this covers all of them.
    EXPECT_TRUE(source->reads.empty());
}

TEST(EmbeddedImage, AChildStartingInsideAStripIsReadAlignedAfterIt) {
    struct Case {
        const char* name;
        double y;
        uint32_t childRows;
        std::vector<QNIScene> reads;  // the child's reads, in order
    };
    // Strips are 16 rows high. A child at row 20 has 12 rows left in the strip of rows 16 to 31,
    // and these are read on their own. The next read starts at canvas row 32, on a strip boundary,
    // and can serve the remaining 28 rows strip by strip. A child that starts on a boundary needs
    // one read, and so does one that ends within its first strip.
    const Case cases[] = {
        {"10 rows from row 8", 8, 10, {QNIScene(0, 0, 20, 8, 1), QNIScene(0, 8, 20, 2, 1)}},
        {"10 rows from row 3, one strip", 3, 10, {QNIScene(0, 0, 20, 10, 1)}},
        {"40 rows from row 0, one read", 0, 40, {QNIScene(0, 0, 20, 40, 1)}},
        {"40 rows from row 20", 20, 40, {QNIScene(0, 0, 20, 12, 1), QNIScene(0, 12, 20, 28, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<InstrumentedStage> source = child(20, c.childRows);
        RC<QNIEmbeddedImage> image = canvas(source, 20, 64, 0, c.y, nullptr);
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*image, kGray, QNIScene(0, 0, 20, 64, 1), out, 16), QN_STS_SUCCESS);
        // The sizes have to agree before the loop indexes both lists.
        ASSERT_EQ(source->reads.size(), c.reads.size());
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(source->reads[i].scene, c.reads[i]) << "read " << i;
            // The short first read must be ended as well, not just the last one.
            EXPECT_TRUE(source->reads[i].ended);
        }
        for (uint32_t r = 0; r < c.childRows; ++r) {
            ASSERT_EQ(sampleAt(out, 5, uint32_t(c.y) + r, 0), pattern(5, r)) << r;
        }
    }
}

TEST(EmbeddedImage, AReadEndedEarlyEndsTheChildsRead) {
    RC<InstrumentedStage> source = child(20, 40);
    RC<QNIEmbeddedImage> image = canvas(source, 20, 64, 0, 0, nullptr);
    // Set before readBegin, since the strips asked for afterwards follow from it.
    image->setStripHeight(16);
    ASSERT_EQ(image->readBegin(kGray, QNIScene(0, 0, 20, 64, 1)), QN_STS_SUCCESS);
    QNISceneBuffer strip(kGray, 20, 16);
    // One of four strips is read. The child has 40 rows and needs more than that strip, so its
    // read is still open at this point, and ending the canvas read has to close it too.
    ASSERT_EQ(image->readStrip(strip, image->getStripScene(0)), QN_STS_SUCCESS);
    EXPECT_EQ(source->openReads(), 1u);
    ASSERT_EQ(image->readEnd(), QN_STS_SUCCESS);
    EXPECT_EQ(source->openReads(), 0u);
}

TEST(EmbeddedImage, AlphaModes) {
    const QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    {
        SCOPED_TRACE("a child with alpha keeps its pixel");
        RC<InstrumentedStage> source = child(10, 10, 1.0, rgba);
        RC<QNIEmbeddedImage> image =
            canvas(source, 20, 20, 5, 5, nullptr, QNIEmbeddedImage::AddOpaqueAlpha);
        // The requested mode is dropped when the child brings its own alpha; a second alpha band
        // would change the pixel layout.
        EXPECT_EQ(image->getAlphaMode(), QNIEmbeddedImage::NoAlpha);
        EXPECT_EQ(image->getPixelProps(), source->getPixelProps());
    }
    {
        SCOPED_TRACE("opaque child area on a transparent canvas");
        RC<InstrumentedStage> source = child(10, 10, 1.0, rgb);
        RC<QNIEmbeddedImage> image =
            canvas(source, 20, 20, 5, 5, nullptr, QNIEmbeddedImage::AddOpaqueAlpha);
        ASSERT_EQ(image->getNumBands(), 4);
        EXPECT_TRUE(image->getPixelProps().hasAlphaBand());
        // The added band has no range in the child, so the canvas has to supply one that reaches
        // the full 255.
        EXPECT_TRUE(image->getMaxDynamicRange().getSample(3).isValueMax());
        QNISceneBuffer out;
        ASSERT_EQ(readInStrips(*image, image->getPixelProps(), QNIScene(0, 0, 20, 20, 1), out, 8),
                  QN_STS_SUCCESS);
        for (uint32_t r = 0; r < 20; ++r) {
            for (uint32_t c = 0; c < 20; ++c) {
                const bool inside = c >= 5 && c < 15 && r >= 5 && r < 15;
                // Band 3 is the added alpha. The child covers columns and rows 5 to 14; there it
                // is opaque, and elsewhere it is 0 because no background was given.
                ASSERT_EQ(sampleAt(out, c, r, 3), inside ? 255 : 0) << c << ", " << r;
                if (inside) {
                    // `pattern` describes band 0; in the synthetic image band 1 lies 64 above it.
                    // This shows that the colour bands keep their places when alpha is added.
                    ASSERT_EQ(sampleAt(out, c, r, 1), pattern(c - 5, r - 5) + 64);
                }
            }
        }
    }
}

TEST(EmbeddedImage, ChildPixelsAtTheNoDataValueLeaveTheBackground) {
    TileCounters counters;
    RC<TestTileStage> source = adopt(makeTile(4, 4, kGray, QNIGeoCoord(), {9}, &counters));
    const QNIPixel nine = grayValue(9);
    // The child's samples equal its no-data value, so under the default fill method they count as
    // holes. Pixel (3, 3) lies within the child, which covers 2 to 5, yet shows the background 7.
    ASSERT_EQ(source->overrideNoDataPixel(&nine), QN_STS_SUCCESS);
    const QNIPixel background = grayValue(7);
    RC<QNIEmbeddedImage> image = canvas(source, 8, 8, 2, 2, &background);
    QNISceneBuffer out;
    ASSERT_EQ(readInStrips(*image, kGray, QNIScene(0, 0, 8, 8, 1), out), QN_STS_SUCCESS);
    EXPECT_EQ(sampleAt(out, 3, 3, 0), 7);
    // The child is read all the same, because the holes are known only from its samples.
    EXPECT_EQ(counters.begins, 1);
    // With an unconditional fill the samples are copied without looking at the no-data value, and
    // the 9 appears.
    ASSERT_EQ(image->setFillMethod(QNIPixelFillMethod::UNCONDITIONAL, 16), QN_STS_SUCCESS);
    ASSERT_EQ(readInStrips(*image, kGray, QNIScene(0, 0, 8, 8, 1), out), QN_STS_SUCCESS);
    EXPECT_EQ(sampleAt(out, 3, 3, 0), 9);
}

TEST(EmbeddedImage, ArgumentsAndSettings) {
    RC<InstrumentedStage> source = child(10, 10);
    RC<QNIEmbeddedImage> image = adopt(QNIEmbeddedImage::create());
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    // Background and no-data pixels must match the child in band count and data type; each kind of
    // mismatch has its own status.
    EXPECT_EQ(image->initialize(source, 20, 20, 0, 0, &rgb, nullptr, QNIEmbeddedImage::NoAlpha),
              QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    const QNIPixel gray16(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
    RC<QNIEmbeddedImage> other = adopt(QNIEmbeddedImage::create());
    EXPECT_EQ(other->initialize(source, 20, 20, 0, 0, nullptr, &gray16, QNIEmbeddedImage::NoAlpha),
              QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    RC<QNIEmbeddedImage> none = adopt(QNIEmbeddedImage::create());
    EXPECT_EQ(none->initialize(nullptr, 20, 20, 0, 0, nullptr, nullptr, QNIEmbeddedImage::NoAlpha),
              QN_STS_BAD_PARAMETER);

    struct Transparency {
        double value;
        QNStatus status;
    };
    // The accepted interval is above 0 and up to 1 inclusive. NaN needs its own row, as it
    // compares false with both limits.
    const Transparency values[] = {{0, QN_STS_FILTER_INVALID_ARGUMENT},
                                   {1.5, QN_STS_FILTER_INVALID_ARGUMENT},
                                   {-0.5, QN_STS_FILTER_INVALID_ARGUMENT},
                                   {std::nan(""), QN_STS_FILTER_INVALID_ARGUMENT},
                                   {1, QN_STS_SUCCESS},
                                   {0.25, QN_STS_SUCCESS}};
    RC<QNIEmbeddedImage> placed = canvas(source, 20, 20, 0, 0, nullptr);
    for (const Transparency& t : values) EXPECT_EQ(placed->setTransparency(t.value), t.status);
    EXPECT_TRUE(placed->getFillingBackground());
    EXPECT_EQ(placed->getFuzzyThreshold(), 16.0);
    EXPECT_EQ(placed->getChildXPosAtMag(0.5), 0);
    RC<QNIEmbeddedImage> offset = canvas(source, 40, 40, 13, 7, nullptr);
    // Positions round halves upwards: 13 * 0.5 = 6.5 gives 7 and 7 * 0.5 = 3.5 gives 4.
    EXPECT_EQ(offset->getChildXPosAtMag(0.5), 7);
    EXPECT_EQ(offset->getChildYPosAtMag(0.5), 4);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(offset->getDimsAtMag(0.25, w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 10u);
}

TEST(EmbeddedImage, EmbeddedWhereTheSceneReachesPastTheChild) {
    RC<InstrumentedStage> source = child(100, 100, 0.5);
    RC<QNIEmbeddedImage> wide = canvas(source, 300, 300, 100, 100, nullptr);
    RC<QNIEmbeddedImage> crop = canvas(source, 50, 50, -10, -10, nullptr);
    struct Case {
        QNIEmbeddedImage* image;
        QNIScene scene;
        bool embedded;
    };
    // What counts is whether the scene reaches past the child, not past the canvas. On `wide` the
    // child covers 100 to 199, so columns 50 to 149 reach outside it. On `crop` it covers -10 to
    // 89, so a scene starting at canvas column -5 still lies on child pixels and is not embedded.
    const Case cases[] = {
        {wide, QNIScene(0, 0, 300, 300, 1), true},   {wide, QNIScene(120, 120, 50, 50, 1), false},
        {wide, QNIScene(50, 120, 100, 50, 1), true}, {wide, QNIScene(0, 0, 150, 150, 0.5), true},
        {crop, QNIScene(0, 0, 50, 50, 1), false},    {crop, QNIScene(-5, 0, 20, 20, 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((c.image->getModifications(c.scene) & QNI_MOD_EMBEDDED) != 0, c.embedded)
            << c.scene.getX() << ", " << c.scene.getY() << " at " << c.scene.getMag();
    }
}

TEST(EmbeddedImage, PushWidensOnlyWhenTheSceneLeavesTheStage) {
    RC<InstrumentedStage> source = child(100, 80);
    QNIImageStage* stage = source.get();
    // push may replace `stage` and then leaves its reference on the new one, so the test needs a
    // reference besides the one held by `source`.
    stage->retain();
    QNIScene inside(10, 10, 50, 50, 1);
    ASSERT_EQ(QNIEmbeddedImage::push(stage, inside, nullptr), QN_STS_SUCCESS);
    EXPECT_EQ(stage, source.get());
    EXPECT_EQ(inside, QNIScene(10, 10, 50, 50, 1));

    // The scene is an in-out argument. Ten columns to the left of the stage are missing, so the
    // canvas becomes 100 + 10 wide with the child at 10, and the scene moves to 0 in the new
    // coordinates. The height stays 80, as rows 0 to 49 fit.
    QNIScene left(-10, 0, 50, 50, 1);
    ASSERT_EQ(QNIEmbeddedImage::push(stage, left, nullptr), QN_STS_SUCCESS);
    ASSERT_NE(stage, source.get());
    // The cast is valid only because the check above has shown that push put its own stage on top.
    auto* widened = static_cast<QNIEmbeddedImage*>(stage);
    EXPECT_EQ(widened->getWidth(), 110u);
    EXPECT_EQ(widened->getHeight(), 80u);
    EXPECT_EQ(widened->getChildXPosAtMag(1), 10);
    EXPECT_EQ(left, QNIScene(0, 0, 50, 50, 1));
    // Drops the reference taken at the start, which now belongs to the widened canvas.
    stage->release();
}

}  // namespace embeddedimagetest
