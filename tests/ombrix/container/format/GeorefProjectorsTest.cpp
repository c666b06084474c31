/*
 * Checks a binary georeferencing block and the integer arithmetic that moves rectangles between
 * image scales. The block tests fill data through setters, write it to memory with writeBlock,
 * read it with readBlock and compare bytes, values and statuses. The projector tests run tables of
 * rectangles through static functions. Rectangles are x0, y0, x1, y1 with the last column and row
 * included, so 0..99 is 100 columns. A positive scale shrinks by that power of two, a negative one
 * enlarges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FormatTestSupport.h"
#include "QG3GeorefData.h"
#include "QG3ImageInfo.h"
#include "QG3Projectors.h"
#include "QG3Status.h"
#include "QNIGeoCoord.h"
#include "QNIPixel.h"

namespace georefprojectorstest {

using namespace Quenlo;

namespace {

using Rect = QG3Projectors::Rect;

Bytes writeBlock(const QG3GeorefData& data, QNStatus expected = 0) {
    auto out = openOutput();
    EXPECT_EQ(data.write(*out), expected);
    return contents(*out);
}

// The colour space comes as an argument because the block stores a band count and a sample type
// but no colour space.
QNStatus readBlock(const Bytes& bytes, QG3GeorefData& data,
                   QG3ColorSpace space = QG3_COLORSPACE_RGB) {
    CountingStream stream(bytes);
    return data.read(stream, space);
}

// Band b gets first + 10 * b, so swapped bands show up. Signed types are negated and 16-bit ones
// multiplied by 300, which needs both bytes and exposes a wrong byte order or a lost sign: first =
// 10 with SINT16 gives -3000, -6000 and -9000. Types without a case take the float setter.
QNIPixel makePixel(QNIDataType type, uint16_t bands, int first) {
    QNIPixel pixel(bands == 3 ? QNIColorSpace::RGB : QNIColorSpace::GRAYSCALE, bands, type);
    for (uint16_t b = 0; b < bands; ++b) {
        const int v = first + 10 * b;
        switch (type) {
            case QNIDataType::UINT8:
                pixel.setSampleValueUint8(b, uint8_t(v));
                break;
            case QNIDataType::SINT8:
                pixel.setSampleValueSint8(b, int8_t(-v));
                break;
            case QNIDataType::UINT16:
                pixel.setSampleValueUint16(b, uint16_t(v * 300));
                break;
            case QNIDataType::SINT16:
                pixel.setSampleValueSint16(b, int16_t(-v * 300));
                break;
            default:
                pixel.setSampleValueFloat32(b, float(v));
                break;
        }
    }
    return pixel;
}

TEST(QG3GeorefDataTest, RoundTripsEveryFlagCombination) {
    const QNIDataType types[] = {QNIDataType::UINT8, QNIDataType::SINT8, QNIDataType::UINT16,
                                 QNIDataType::SINT16};
    // The bits stand for corners (1), Z number (2), no-data pixel (4) and background pixel (8),
    // the same values the block keeps in its first byte.
    for (uint8_t flags = 0; flags < 16; ++flags) {
        for (QNIDataType type : types) {
            QG3GeorefData data;
            if (flags & 1) data.setCorners(500000.5, 4.25e6, 502000.5, 4.249e6, 2.0, -2.0);
            if (flags & 2) data.setZNumber(17);
            const QNIPixel noData = makePixel(type, 3, 10);
            const QNIPixel background = makePixel(type, 3, 7);
            if (flags & 4) {
                ASSERT_EQ(data.setNoDataPixel(&noData), 0);
            }
            if (flags & 8) {
                ASSERT_EQ(data.setBackgroundPixel(&background), 0);
            }
            const Bytes block = writeBlock(data);
            const size_t sampleBytes =
                (type == QNIDataType::UINT8 || type == QNIDataType::SINT8) ? 1 : 2;
            // A pixel takes two bytes of band count, one of type and its samples. With flags 15
            // and UINT16 the block has 1 + 48 + 4 + 2 * (3 + 6) = 71 bytes.
            EXPECT_EQ(block.size(),
                      1 + (flags & 1 ? 48 : 0) + (flags & 2 ? 4 : 0) +
                          ((flags & 4 ? 1 : 0) + (flags & 8 ? 1 : 0)) * (3 + 3 * sampleBytes));
            EXPECT_EQ(block[0], flags);

            QG3GeorefData read;
            ASSERT_EQ(readBlock(block, read), 0);
            EXPECT_EQ(read.hasGeoData(), (flags & 1) != 0);
            EXPECT_EQ(read.hasZNumber(), (flags & 2) != 0);
            if (flags & 2) {
                EXPECT_EQ(read.getZNumber(), 17u);
            }
            ASSERT_EQ(read.getNoDataPixel() != nullptr, (flags & 4) != 0);
            ASSERT_EQ(read.getBackgroundPixel() != nullptr, (flags & 8) != 0);
            if (flags & 4) {
                EXPECT_EQ(*read.getNoDataPixel(), noData);
            }
            if (flags & 8) {
                EXPECT_EQ(*read.getBackgroundPixel(), background);
            }
            // Writing the copies again compares them byte for byte, so a stored field that copying
            // or assignment leaves out shows up.
            QG3GeorefData copy(read);
            EXPECT_EQ(writeBlock(copy), block);
            QG3GeorefData assigned;
            assigned = copy;
            EXPECT_EQ(writeBlock(assigned), block);
        }
    }
}

TEST(QG3GeorefDataTest, StoredFormAndRefusals) {
    QG3GeorefData data;
    QNIPixel rgb = makePixel(QNIDataType::UINT8, 3, 10);
    ASSERT_EQ(data.setNoDataPixel(&rgb), 0);
    EXPECT_EQ(writeBlock(data), (Bytes{0x04, 0x00, 0x03, 0x05, 0x0A, 0x14, 0x1E}));

    // The setter accepts a float pixel; it is the write that refuses it. Setting null removes the
    // pixel again.
    QNIPixel floats = makePixel(QNIDataType::FLOAT32, 1, 1);
    ASSERT_EQ(data.setBackgroundPixel(&floats), 0);
    writeBlock(data, QN_STS_QG3_WRITE);
    ASSERT_EQ(data.setBackgroundPixel(nullptr), 0);
    EXPECT_EQ(data.getBackgroundPixel(), nullptr);

    struct Case {
        Bytes bytes;
        QNStatus status;
    };
    // An unknown flag bit is a format error, while data that ends before the announced fields is a
    // read error, empty input included. The no-data pixel must stay null even when its bytes break
    // off half way.
    const Case cases[] = {
        {{0x00}, 0},
        {{0x10}, QN_STS_QG3_FORMAT},
        {{}, QN_STS_QG3_READ},
        {{0x01, 0, 0, 0}, QN_STS_QG3_READ},
        {{0x02, 0, 0, 0}, QN_STS_QG3_READ},
        {{0x04, 0x00, 0x03, 0x05, 0x0A, 0x14}, QN_STS_QG3_READ},
        {{0x04, 0xFF, 0xFF, 0x07, 0x00}, QN_STS_QG3_READ},  // 65535 bands: never allocated
        {{0x04, 0x00, 0x03, 0x0D}, 0},                      // float samples: no pixel
        {{0x04, 0x00}, QN_STS_QG3_READ},
    };
    for (const Case& c : cases) {
        QG3GeorefData read;
        EXPECT_EQ(readBlock(c.bytes, read), c.status) << testing::PrintToString(c.bytes);
        EXPECT_EQ(read.getNoDataPixel(), nullptr);
    }
    QG3GeorefData gray;
    // One band of type 0x08, which is SINT16, and 0xFF38 is -200 as a signed 16-bit value.
    ASSERT_EQ(readBlock({0x08, 0x00, 0x01, 0x08, 0xFF, 0x38}, gray, QG3_COLORSPACE_GRAYSCALE), 0);
    ASSERT_NE(gray.getBackgroundPixel(), nullptr);
    EXPECT_EQ(gray.getBackgroundPixel()->getColorSpace(), QNIColorSpace::GRAYSCALE);
    EXPECT_EQ(gray.getBackgroundPixel()->getSampleValueSint16(0), -200);
}

// The block has room for two corners and two resolutions but no rotation. setupGeoCoord must
// recover it from how far the lower right corner lies from where the resolutions alone would put
// it.
TEST(QG3GeorefDataTest, CornersGiveTheirRotationBack) {
    struct Case {
        QNIGeoCoord coord;
        uint32_t width, height;
    };
    const Case cases[] = {
        {QNIGeoCoord(1000.0, 5000.0, 2.0, -2.0, 0.0, 0.0), 1000, 500},
        {QNIGeoCoord(1000.0, 5000.0, 2.0, -2.0, 0.5, 0.25), 1000, 500},
        {QNIGeoCoord(-10.0, 20.0, 0.001, -0.001, -0.0004, 0.0002), 300, 700},
        {QNIGeoCoord(0.0, 0.0, 1.0, 1.0, 0.0, 0.0), 1, 1},
    };
    for (const Case& c : cases) {
        QG3GeorefData data;
        data.setGeoData(c.coord, c.width, c.height);
        double ulx, uly, lrx, lry, xRes, yRes;
        data.getCorners(ulx, uly, lrx, lry, xRes, yRes);
        EXPECT_DOUBLE_EQ(ulx, c.coord.getX());
        QNIGeoCoord back;
        data.setupGeoCoord(c.width, c.height, back);
        EXPECT_TRUE(back == c.coord) << back.getXRot() << " " << back.getYRot();
    }
    QG3GeorefData plain;
    plain.setGeoData(cases[0].coord, 1000, 500);
    double ulx, uly, lrx, lry, xRes, yRes;
    plain.getCorners(ulx, uly, lrx, lry, xRes, yRes);
    // Corners refer to the first and last pixel, so the span is 999 steps of 2.0, not 1000.
    EXPECT_DOUBLE_EQ(lrx, 1000.0 + 1998.0);
    EXPECT_DOUBLE_EQ(lry, 5000.0 - 998.0);

    // One percent too long in x exceeds the tolerance of a 1000-pixel image.
    QG3GeorefData longer;
    // Unrotated, the last column would lie at 999.0; the corner is at 1008.99, and the 9.99 left
    // over must become a rotation.
    longer.setCorners(0.0, 0.0, 999.0 * 1.01, 499.0, 1.0, 1.0);
    QNIGeoCoord rotated;
    longer.setupGeoCoord(1000, 500, rotated);
    EXPECT_NE(rotated.getXRot(), 0.0);
    // One-pixel axes and zero resolutions give no rotation and no division by zero.
    struct Degenerate {
        uint32_t width, height;
        double lrx, lry, xRes, yRes;
        bool xRot, yRot;
    };
    // The first two rows leave 5.0 unexplained along an axis of one pixel, where the step count is
    // zero, and expect no rotation. In the third, x leaves 99 over because its resolution is 0,
    // and y leaves 120 - 99 = 21, so both rotations are set.
    const Degenerate degenerate[] = {
        {1, 100, 5.0, 99.0, 1.0, 1.0, false, false},   {100, 1, 99.0, 5.0, 1.0, 1.0, false, false},
        {100, 100, 99.0, 120.0, 0.0, 1.0, true, true}, {100, 100, 0.0, 0.0, 0.0, 0.0, false, false},
        {1, 1, 3.0, 3.0, 0.0, 0.0, false, false},
    };
    for (const Degenerate& d : degenerate) {
        QG3GeorefData g;
        g.setCorners(0.0, 0.0, d.lrx, d.lry, d.xRes, d.yRes);
        QNIGeoCoord coord;
        g.setupGeoCoord(d.width, d.height, coord);
        EXPECT_TRUE(std::isfinite(coord.getXRot()) && std::isfinite(coord.getYRot()));
        EXPECT_EQ(coord.getXRot() != 0.0, d.xRot) << d.width << "x" << d.height;
        EXPECT_EQ(coord.getYRot() != 0.0, d.yRot) << d.width << "x" << d.height;
    }
}

TEST(QG3GeorefDataTest, ShiftsAndTransforms) {
    QG3GeorefData data;
    data.setGeoData(QNIGeoCoord(100.0, 200.0, 2.0, -2.0, 0.0, 0.0), 64, 32);
    data.shiftGeoData(10.0, -5.0);
    double ulx, uly, lrx, lry, xRes, yRes;
    data.getCorners(ulx, uly, lrx, lry, xRes, yRes);
    EXPECT_DOUBLE_EQ(ulx, 110.0);
    EXPECT_DOUBLE_EQ(lry, 200.0 - 62.0 - 5.0);

    // The data of tile (64..127, 32..63) re-expressed for the whole image one scale down.
    QG3GeorefData tile;
    tile.setGeoData(QNIGeoCoord(100.0, 200.0, 2.0, -2.0, 0.0, 0.0), 64, 32);
    // The origin steps back 64 columns and 32 rows at the old resolution of 2, from (100, 200) to
    // (-28, 264). One scale down doubles the resolution, and the last column lies 63 * 4 further,
    // at 224.
    tile.shiftGeoData(Rect{64, 32, 127, 63}, 0, Rect{0, 0, 63, 31}, 1);
    tile.getCorners(ulx, uly, lrx, lry, xRes, yRes);
    EXPECT_DOUBLE_EQ(xRes, 4.0);
    EXPECT_DOUBLE_EQ(yRes, -4.0);
    EXPECT_DOUBLE_EQ(ulx, 100.0 - 128.0);
    EXPECT_DOUBLE_EQ(uly, 200.0 + 64.0);
    EXPECT_DOUBLE_EQ(lrx, 100.0 - 128.0 + 63 * 4.0);

    const double m[2][3] = {{2.0, 0.0, 1.0}, {0.0, 3.0, -1.0}};
    // This gives x' = 2x + 1 and y' = 3y - 1, so the shifted corner (110, 195) becomes (221, 584).
    // Resolutions take the factors without the offsets.
    data.transformBounds(m);
    data.getCorners(ulx, uly, lrx, lry, xRes, yRes);
    EXPECT_DOUBLE_EQ(ulx, 221.0);
    EXPECT_DOUBLE_EQ(uly, 584.0);
    EXPECT_DOUBLE_EQ(xRes, 4.0);
    EXPECT_DOUBLE_EQ(yRes, -6.0);
}

TEST(QG3ProjectorsTest, RectanglesAndDimensions) {
    struct RectCase {
        Rect rect;
        int8_t scale;
        Rect out;
    };
    // At scale 1 the start of -3..4 rounds down to -2 and its eight columns become four, ending at
    // 1, not at 4 / 2 = 2. Scale 100 exceeds the bits of an int and must still give a single
    // pixel.
    const RectCase rects[] = {
        {{0, 0, 99, 49}, 1, {0, 0, 49, 24}},     {{-3, 0, 4, 0}, 1, {-2, 0, 1, 0}},
        {{1, 1, 2, 2}, -1, {2, 2, 5, 5}},        {{5, 6, 7, 8}, 0, {5, 6, 7, 8}},
        {{0, 0, 1023, 767}, 3, {0, 0, 127, 95}}, {{100, 0, 100, 0}, 100, {0, 0, 0, 0}},
    };
    for (const RectCase& c : rects) {
        Rect out;
        QG3Projectors::projectRect(c.rect, c.scale, out);
        EXPECT_EQ(out, c.out) << int(c.scale);
    }
    QNIGeomDim<int> dims;
    // Sizes round up when shrinking, so 101 / 4 gives 26. Enlarging 2^20 by 2^11 gives 2^31, one
    // more than a 32-bit int holds.
    ASSERT_EQ(QG3Projectors::projectImageDims({101, 50}, 2, dims), 0);
    EXPECT_EQ(dims, (QNIGeomDim<int>{26, 13}));
    ASSERT_EQ(QG3Projectors::projectImageDims({101, 50}, -2, dims), 0);
    EXPECT_EQ(dims, (QNIGeomDim<int>{404, 200}));
    EXPECT_EQ(QG3Projectors::projectImageDims({1 << 20, 1}, -11, dims),
              QN_STS_QG3_INTEGER_OVERFLOW);

    // The rectangle is in pixels of the scaled image, here 50 x 50, and is changed in place. Lying
    // outside, it becomes empty, with its last column and row before the first.
    Rect clip{120, 0, 130, 10};
    ASSERT_EQ(QG3Projectors::clipAtScale(100, 100, clip, 1), 0);
    EXPECT_EQ(clip, (Rect{0, 1, -1, 0}));
    clip = {-5, -5, 300, 20};
    ASSERT_EQ(QG3Projectors::clipAtScale(100, 100, clip, 1), 0);
    EXPECT_EQ(clip, (Rect{0, 0, 49, 20}));
    EXPECT_EQ(QG3Projectors::clipAtScale(1 << 30, 1, clip, -2), QN_STS_QG3_INTEGER_OVERFLOW);
    Rect negative{-1, 2, -3, 4};
    QG3Projectors::clampToZero(negative);
    EXPECT_EQ(negative, (Rect{0, 2, 0, 4}));

    struct Valid {
        int32_t width, height;
        Rect rect;
        int8_t scale;
        bool valid;
    };
    // At scale 1 the image is 50 x 25, so column 49 is the last one allowed. An image too large
    // for the scale counts as invalid.
    const Valid valid[] = {
        {100, 50, {0, 0, 49, 24}, 1, true},    {100, 50, {0, 0, 50, 24}, 1, false},
        {100, 50, {-1, 0, 4, 4}, 0, false},    {100, 50, {0, 0, 199, 99}, -1, true},
        {1 << 30, 1, {0, 0, 1, 0}, -2, false},
    };
    for (const Valid& v : valid) {
        EXPECT_EQ(QG3Projectors::isValidSupport(v.width, v.height, v.rect, v.scale), v.valid);
    }
}

TEST(QG3ProjectorsTest, VirtualSupports) {
    Rect out;
    // The two rectangles must be equal; one column of difference fails. Columns 10..50 are 41,
    // which halve to 21 when rounded up, hence 5..25.
    EXPECT_EQ(
        QG3Projectors::projectVirtualSupportNew({10, 10, 50, 50}, 1, {10, 10, 50, 50}, 7, out), 0);
    EXPECT_EQ(out, (Rect{5, 5, 25, 25}));
    EXPECT_EQ(
        QG3Projectors::projectVirtualSupportNew({10, 10, 51, 50}, 1, {10, 10, 50, 50}, 0, out),
        QN_STS_FAILURE);

    struct Case {
        Rect rect;
        int32_t scale;
        QNIGeomDim<int> dims;
        int32_t target;
        QNStatus status;
        Rect out;
    };
    // An inner last column is simply doubled, 30 to 60, where projectRect would give 61. Shrinking
    // rounds down: 5, 99 and 49 over 4 give 1, 24 and 12.
    const Case cases[] = {
        {{0, 0, 49, 24}, 0, {100, 50}, 0, 0, {0, 0, 49, 24}},
        {{-1, 0, 4, 4}, 0, {100, 50}, 0, QN_STS_QG3_BAD_ARGUMENT, {}},
        {{0, 0, 100, 4}, 0, {100, 50}, 0, QN_STS_QG3_BAD_ARGUMENT, {}},
        // The last column of the source stays the last column of the target.
        {{10, 5, 49, 24}, -1, {100, 50}, 0, 0, {20, 10, 99, 49}},
        {{10, 5, 30, 20}, -1, {100, 50}, 0, 0, {20, 10, 60, 40}},
        {{10, 5, 99, 49}, 1, {100, 50}, 1, 0, {5, 2, 49, 24}},
        {{10, 5, 99, 49}, 2, {100, 50}, 2, 0, {2, 1, 24, 12}},
        {{0, 0, 1, 1}, -2, {1 << 30, 4}, -2, QN_STS_QG3_INTEGER_OVERFLOW, {}},
        {{0, 0, 1, 1}, 0, {1 << 30, 4}, -2, QN_STS_QG3_BAD_ARGUMENT, {}},
    };
    for (const Case& c : cases) {
        out = {};
        EXPECT_EQ(QG3Projectors::projectVirtualSupportOld(c.rect, c.scale, c.dims, c.target, out),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(QG3ProjectorsTest, SupportForDecode) {
    QG3ImageInfo info;
    info.setWidth(200);
    info.setHeight(100);
    info.setNumLevels(2);
    info.setSubblockSize(64);
    ASSERT_EQ(info.setup_subbands(), 0);
    struct Case {
        Rect rect;
        int8_t scale, supportScale;
        Rect support;
        bool clip;
        QNStatus status;
        Rect out;
    };
    // The request is in pixels before scaling and the result in pixels after it, so 20..119 at
    // scale 1 gives 10..59. A request beyond the support is cut to it with clip set and refused
    // without.
    const Case cases[] = {
        {{0, 0, 99, 49}, 1, 0, {0, 0, 199, 99}, false, 0, {0, 0, 49, 24}},
        {{0, 0, 199, 99}, 0, 0, {20, 10, 119, 59}, true, 0, {20, 10, 119, 59}},
        {{0, 0, 199, 99}, 0, 0, {20, 10, 119, 59}, false, QN_STS_QG3_BAD_ARGUMENT, {}},
        {{40, 20, 239, 119}, 1, 0, {20, 10, 119, 59}, false, QN_STS_QG3_BAD_ARGUMENT, {}},
        {{20, 10, 119, 59}, 1, 0, {20, 10, 119, 59}, false, 0, {10, 5, 59, 29}},
        {{0, 0, 99, 49}, 0, 1, {0, 0, 99, 49}, false, 0, {0, 0, 99, 49}},
        {{0, 0, 399, 199}, 0, 1, {0, 0, 99, 49}, true, 0, {0, 0, 99, 49}},
        {{0, 0, 1, 1}, -31, 0, {0, 0, 199, 99}, true, QN_STS_QG3_INTEGER_OVERFLOW, {}},
    };
    for (const Case& c : cases) {
        Rect out{};
        EXPECT_EQ(QG3Projectors::projectSupportForDecode(c.rect, c.scale, c.supportScale, c.support,
                                                         200, 100, c.clip, out),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
    Rect out;
    // This overload takes the size and support from the info. Without a support the limit is the
    // whole image; once one is set, asking for the whole image unclipped is refused.
    ASSERT_EQ(QG3Projectors::projectSupportForDecode({0, 0, 199, 99}, 1, info, false, out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 99, 49}));
    info.setSupport({20, 10, 119, 59}, 0);
    EXPECT_EQ(QG3Projectors::projectSupportForDecode({0, 0, 199, 99}, 0, info, false, out),
              QN_STS_QG3_BAD_ARGUMENT);
}

}  // namespace

}  // namespace georefprojectorstest
