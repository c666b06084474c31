/*
 * Checks the blending import of QNISceneBuffer against worked-out pixel values. A test writes
 * samples into a source and a destination, calls importData on the destination and reads the
 * result back with get, whose arguments after the buffer are column, row and band. The destination
 * is both input and output of a blend, so its old colour and alpha have to be in place before the
 * call. Later tests cover buffers without alpha, masks, unequal sizes and the status codes of
 * refused calls, where 0 means success.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QNICoreStatus.h"
#include "QNIMask.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "RasterTestSupport.h"

namespace compositetest {

using namespace Quenlo;
using Quenlo::test::get;
using Quenlo::test::put;
using Quenlo::test::putPixel;
using CS = QNIColorSpace;
using DT = QNIDataType;

namespace {

// The band count has to agree with the colour space, so a space with alpha gets a second band, at
// index 1. The default size is a single pixel, which is why the tests address column 0, row 0.
QNISceneBuffer gray(CS space, DT type, uint32_t cols = 1, uint32_t rows = 1) {
    return QNISceneBuffer(QNIPixel(space, QNIUtils::hasAlphaBand(space) ? 2 : 1, type), cols, rows);
}

}  // namespace

// A fully opaque source replaces the colour and gives the type's full alpha, for every type and
// every combination of straight and premultiplied alpha.
TEST(Composite, OpaqueSourceEveryType) {
    // The float values are sums of powers of two, stored without rounding, so EXPECT_EQ can
    // compare them exactly.
    struct Type {
        DT type;
        double colour, other;
    };
    const Type types[] = {{DT::UINT8, 200, 10},          {DT::SINT8, -100, 50},
                          {DT::UINT16, 60000, 7},        {DT::SINT16, -30000, 9},
                          {DT::UINT32, 4000000000.0, 3}, {DT::SINT32, -2000000000.0, 5},
                          {DT::FLOAT32, 0.25, 0.75},     {DT::FLOAT64, 0.125, 0.5}};
    for (const Type& t : types) {
        const double opaque = QNIUtils::getMaxValue(t.type);
        for (CS srcSpace : {CS::GRAYSCALEA, CS::GRAYSCALEA_PM}) {
            for (CS dstSpace : {CS::GRAYSCALEA, CS::GRAYSCALEA_PM}) {
                QNISceneBuffer src = gray(srcSpace, t.type), dst = gray(dstSpace, t.type);
                putPixel(src, 0, 0, {t.colour, opaque});
                // For the integer types the old alpha is one above the minimum, so reading
                // `opaque` back shows that the alpha was replaced. The old colour drops out
                // because its weight, 1 minus the source fraction, is 0.
                putPixel(dst, 0, 0, {t.other, QNIUtils::getMinValue(t.type) + 1});
                ASSERT_EQ(dst.importData(nullptr, src, true, 1.0f), 0u) << int(t.type);
                EXPECT_EQ(get(dst, 0, 0, 0), t.colour) << int(t.type);
                EXPECT_EQ(get(dst, 0, 0, 1), opaque) << int(t.type);
            }
        }
    }
}

TEST(Composite, PartialAlpha) {
    struct Case {
        const char* name;
        DT type;
        CS src, dst;
        double s, sa, d, da;
        float opacity;
        double colour, alpha;
    };
    // A FLOAT32 band holds 0.003 rounded to single precision, so the expected values are built
    // from the rounded number; the plain double 0.003 would not compare equal.
    const double f3 = double(float(0.003));
    // With as (after opacity) and ad as alpha fractions, the new alpha is ad x (1 - as) + as.
    // Source alpha 255 at opacity 0.5 over 128 gives 0.502 x 0.5 + 0.5 = 0.751, stored as 191.
    // Over premultiplied, the colour is 200 x 0.5 + 100 x 0.5 = 150; over straight it is 100 + 100
    // x 0.502 x 0.5 = 125, divided by 0.751 to give 166. In SINT8, -128 is fraction 0 and -125 is
    // 3/255: the sum 0 is held down to the new alpha -125, and its quotient, -10625, stops at
    // -128.
    const Case cases[] = {
        {"straight over opaque at half opacity", DT::UINT8, CS::GRAYSCALEA, CS::GRAYSCALEA, 200,
         255, 100, 255, 0.5f, 150, 255},
        {"over premultiplied: not divided", DT::UINT8, CS::GRAYSCALEA, CS::GRAYSCALEA_PM, 200, 255,
         100, 128, 0.5f, 150, 191},
        {"over straight: divided", DT::UINT8, CS::GRAYSCALEA, CS::GRAYSCALEA, 200, 255, 100, 128,
         0.5f, 166, 191},
        {"premultiplied source", DT::UINT8, CS::GRAYSCALEA_PM, CS::GRAYSCALEA, 100, 128, 50, 255,
         1.0f, 124, 255},
        {"opacity 0 keeps the destination", DT::UINT16, CS::GRAYSCALEA, CS::GRAYSCALEA, 9, 65535,
         1234, 65535, 0.0f, 1234, 65535},
        {"signed offsets", DT::SINT8, CS::GRAYSCALEA, CS::GRAYSCALEA_PM, 50, 127, -100, -128, 0.5f,
         -25, 0},
        {"signed quotient stays in range", DT::SINT8, CS::GRAYSCALEA, CS::GRAYSCALEA, 0, -125, 0,
         -128, 1.0f, -128, -125},
        {"at the cut-off: not divided", DT::FLOAT32, CS::GRAYSCALEA, CS::GRAYSCALEA, 0.9, 0, 0.5,
         f3, 1.0f, double(float(0.5 * f3)), f3},
        {"float alpha above 1 counts as 1", DT::FLOAT32, CS::GRAYSCALEA, CS::GRAYSCALEA, 0.25, 2,
         0.5, 1, 1.0f, 0.25, 1},
        {"float alpha below 0 counts as 0", DT::FLOAT64, CS::GRAYSCALEA, CS::GRAYSCALEA, 0.25, -1,
         0.5, 1, 1.0f, 0.5, 1},
    };
    for (const Case& c : cases) {
        QNISceneBuffer src = gray(c.src, c.type), dst = gray(c.dst, c.type);
        putPixel(src, 0, 0, {c.s, c.sa});
        putPixel(dst, 0, 0, {c.d, c.da});
        ASSERT_EQ(dst.importData(nullptr, src, true, c.opacity), 0u) << c.name;
        EXPECT_EQ(get(dst, 0, 0, 0), c.colour) << c.name;
        EXPECT_EQ(get(dst, 0, 0, 1), c.alpha) << c.name;
    }
}

TEST(Composite, MissingAlphaBands) {
    // A straight source over a destination without alpha: S x As + D x (1 - As), not divided.
    QNISceneBuffer src = gray(CS::GRAYSCALEA, DT::UINT8), dst = gray(CS::GRAYSCALE, DT::UINT8);
    // 128 / 255 is 0.502, so the sum is 200 x 0.502 + 100 x 0.498 = 150.2, cut to 150.
    putPixel(src, 0, 0, {200, 128});
    putPixel(dst, 0, 0, {100});
    ASSERT_EQ(dst.importData(nullptr, src, true, 1.0f), 0u);
    EXPECT_EQ(get(dst, 0, 0, 0), 150);

    // A source without alpha over an alpha destination at opacity 0 changes nothing.
    QNISceneBuffer plain = gray(CS::GRAYSCALE, DT::UINT8),
                   withAlpha = gray(CS::GRAYSCALEA, DT::UINT8);
    putPixel(plain, 0, 0, {9});
    putPixel(withAlpha, 0, 0, {77, 255});
    ASSERT_EQ(withAlpha.importData(nullptr, plain, true, 0.0f), 0u);
    EXPECT_EQ(get(withAlpha, 0, 0, 0), 77);
    EXPECT_EQ(get(withAlpha, 0, 0, 1), 255);

    // Neither buffer has alpha: a plain copy whatever blend and opacity say.
    QNISceneBuffer a = gray(CS::GRAYSCALE, DT::UINT8), b = gray(CS::GRAYSCALE, DT::UINT8);
    putPixel(a, 0, 0, {42});
    ASSERT_EQ(b.importData(nullptr, a, true, 0.0f), 0u);
    EXPECT_EQ(get(b, 0, 0, 0), 42);

    // Without blending the alpha band is copied like the colour bands.
    QNISceneBuffer sa = gray(CS::GRAYSCALEA, DT::UINT8), da = gray(CS::GRAYSCALEA, DT::UINT8);
    putPixel(sa, 0, 0, {200, 3});
    // With the blend flag false the opacity of 0.5 has no effect: 200 and 3 arrive unscaled.
    ASSERT_EQ(da.importData(nullptr, sa, false, 0.5f), 0u);
    EXPECT_EQ(get(da, 0, 0, 0), 200);
    EXPECT_EQ(get(da, 0, 0, 1), 3);
}

TEST(Composite, MasksOverlapAndRefusals) {
    const QNIPixel rgba(CS::RGBA, 4, DT::UINT8);
    // The buffers share columns 0 to 3 and rows 0 and 1. The checks for 0 further down rely on new
    // buffers starting out zeroed.
    QNISceneBuffer src(rgba, 6, 2), dst(rgba, 4, 3);
    QNIPixel red(CS::RGBA, 4, DT::UINT8);
    red.setSampleValuesUint8(255);
    ASSERT_EQ(src.fill(red), 0u);
    QNIMask mask;
    mask.init(1);  // shorter than the overlap: the rows past it are outside
    QNIMask::Row* row = QNIMask::Row::alloc(2);
    // Run ends are inclusive and may lie outside the buffer. Clipped to four columns, {-5, 0}
    // covers column 0 and {2, 40} covers columns 2 and 3, which leaves column 1 untouched. The
    // mask takes the row over in setRow, so the test does not free it.
    row->runs()[0] = {-5, 0};
    row->runs()[1] = {2, 40};
    mask.setRow(0, row);
    ASSERT_EQ(dst.importData(&mask, src, true, 1.0f), 0u);
    const double expected[] = {255, 0, 255, 255};
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(get(dst, c, 0, 3), expected[c]) << c;
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(get(dst, c, 1, 0), 0) << c;

    QNISceneBuffer copy(rgba, 4, 3);
    ASSERT_EQ(copy.importData(src), 0u);
    EXPECT_EQ(get(copy, 3, 1, 2), 255);
    EXPECT_EQ(get(copy, 3, 2, 2), 0);  // outside the overlap

    // Each refused call breaks one rule: equal data types, matching band counts, opacity of at
    // most 1, and a band index below the band count (4 is one past the last).
    QNISceneBuffer rgb16(QNIPixel(CS::RGB, 3, DT::UINT16), 2, 2);
    EXPECT_EQ(dst.importData(nullptr, rgb16, true, 1.0f), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    QNISceneBuffer grayBuf = gray(CS::GRAYSCALE, DT::UINT8);
    EXPECT_EQ(dst.importData(grayBuf), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(dst.importData(nullptr, src, true, 1.5f), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(dst.importDataBand(4, src, 0), QN_STS_BAD_PARAMETER);

    // Mixed data types on the alpha path.
    const QNISample mixed[] = {QNISample(0, QNIColor::GRAY, DT::UINT8),
                               QNISample(1, QNIColor::ALPHA, DT::UINT16)};
    QNISceneBuffer m(QNIPixel(mixed, 2, CS::GRAYSCALEA), 1, 1);
    QNISceneBuffer g8 = gray(CS::GRAYSCALE, DT::UINT8);
    // The status depends on which side is mixed: a mixed source is unsupported, while a mixed
    // destination is reported as a mismatch with the uniform source.
    EXPECT_EQ(g8.importData(nullptr, m, true, 1.0f), QN_STS_UNSUPPORTED_DATATYPE);
    EXPECT_EQ(m.importData(nullptr, g8, true, 1.0f), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
}

}  // namespace compositetest
