/*
 * Pins the arithmetic of scenes, bounding boxes, anchor pixels and magnification helpers. Tables
 * of inputs with hand-worked results drive the scene and magnification checks, and the streamed
 * case values identify a failing row. The calls need no shared state or files, so the tests can
 * run in any order. Floating-point results are compared exactly, since the chosen inputs have
 * exact answers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QNICoreStatus.h"
#include "QNIGeomBBox.h"
#include "QNIPosition.h"
#include "QNIScene.h"
#include "QNIUtils.h"

namespace scenetest {

using namespace Quenlo;

TEST(Scene, Rounding) {
    // Edges are rounded, not the size: 2.4 with width 3.2 ends at 5.6, so the columns run from 2
    // to 5 and number 4, although 3.2 alone would round to 3. Halves round upwards, so -0.5 gives
    // column 0 while -0.6 gives -1. A negative width yields a count of 0, not a wrapped unsigned
    // value.
    struct Case {
        double x, width;
        int32_t firstCol, lastCol;
        uint32_t numCols;
        int32_t centerCol;
        uint32_t halfWidth;
    };
    const Case cases[] = {
        {0, 10, 0, 9, 10, 4, 5},  {0, 11, 0, 10, 11, 5, 6},   {2.4, 3.2, 2, 5, 4, 3, 2},
        {-0.5, 2, 0, 1, 2, 0, 1}, {-0.6, 2, -1, 0, 2, -1, 1}, {5, -3, 5, 1, 0, 3, 0},
    };
    for (const Case& c : cases) {
        QNIScene s(c.x, 0, c.width, 1, 1);
        EXPECT_EQ(s.getUpperLeftCol(), c.firstCol) << c.x << "," << c.width;
        EXPECT_EQ(s.getLowerRightCol(), c.lastCol) << c.x << "," << c.width;
        EXPECT_EQ(s.getNumCols(), c.numCols) << c.x << "," << c.width;
        EXPECT_EQ(s.getCenterCol(), c.centerCol) << c.x << "," << c.width;
        EXPECT_EQ(s.getHalfWidth_i(), c.halfWidth) << c.x << "," << c.width;
    }
    QNIScene def;
    EXPECT_EQ(def.getMag(), -1);
    EXPECT_EQ(def.getNumCols(), 0u);
    EXPECT_EQ(def.getLowerRightCol(), -1);
    // Coordinates beyond the 32-bit range saturate at its limits instead of wrapping.
    QNIScene huge(1e300, -1e300, 1, 1, 1);
    EXPECT_EQ(huge.getUpperLeftCol(), INT32_MAX);
    EXPECT_EQ(huge.getUpperLeftRow(), INT32_MIN);
}

TEST(Scene, RectAndEquality) {
    // The corners of this rectangle are inclusive, so equal corners still cover one pixel.
    const QNIGeomRect<int, true> one{0, 0, 0, 0};
    QNIScene s(one, 1);
    EXPECT_EQ(s.getWidth(), 1);
    EXPECT_EQ(s.getHeight(), 1);
    EXPECT_EQ(s.getRect(), one);
    EXPECT_NE(QNIScene(0, 0, 1, 1, 1), QNIScene(0, 0, 1, 1, 0.5));
    QNIScene withNan(0, 0, NAN, 1, 1);
    EXPECT_FALSE(withNan == withNan);
}

TEST(Scene, Clip) {
    struct Case {
        QNIScene in;
        QNIScene out;
    };
    // Clipping moves the edges: x from -10 to 20 becomes 0 to 20. A scene starting past the limit
    // keeps its origin and gets width 0. The limits are not scaled by the magnification: at 0.5,
    // 90 to 120 is still cut at 100.
    const Case cases[] = {
        {{-10, -5, 30, 20, 1}, {0, 0, 20, 15, 1}},
        {{120, 0, 10, 10, 1}, {120, 0, 0, 10, 1}},
        {{90, 45, 30, 20, 0.5}, {90, 45, 10, 5, 0.5}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.in.clip(100, 50), c.out);
}

TEST(Geometry, BBoxAndAnchors) {
    auto box = QNIGeomBBox<double>::fromPoint(1, 1);
    box.grow(3, -1);
    EXPECT_EQ(box, (QNIGeomBBox<double>{1, -1, 3, 1}));
    EXPECT_EQ(box.area(), 4);
    EXPECT_TRUE(box.intersects({3, 1, 5, 5}));  // touching edges intersect
    EXPECT_FALSE(box.intersects({3.5, 1, 5, 5}));
    EXPECT_TRUE(box.contains(3, 1));

    // Anchors are pixel indices, so the centre of 11 columns is (11 - 1) / 2 = 5. The position
    // values 0 and 10 yield the origin.
    EXPECT_EQ(getAnchorPixel(QNIPosition::Center, 11, 5), (QNIGeomPoint<double>{5, 2}));
    EXPECT_EQ(getAnchorPixel(QNIPosition::LowerRight, 10, 5), (QNIGeomPoint<double>{9, 4}));
    EXPECT_EQ(getAnchorPixel(QNIPosition{0}, 10, 5), (QNIGeomPoint<double>{0, 0}));
    EXPECT_EQ(getAnchorPixel(QNIPosition{10}, 10, 5), (QNIGeomPoint<double>{0, 0}));
}

TEST(Levels, MagnificationFunctions) {
    EXPECT_EQ(QNIUtils::magToLevel(0.5), 1);
    EXPECT_EQ(QNIUtils::magToLevel(2), -1);
    EXPECT_EQ(QNIUtils::magToLevel(0.7), 1);
    EXPECT_EQ(QNIUtils::levelToMag(3), 0.125);

    struct Snap {
        double mag, bias, expected;
    };
    // The bias shifts the choice between neighbouring powers of two: 0.3 lies at level 1.74, which
    // bias 0 takes down to level 1 (0.5) and bias 0.5 takes to level 2 (0.25).
    const Snap snaps[] = {
        {0.3, 0.5, 0.25}, {0.3, 0, 0.5}, {0.3, 0.999, 0.25}, {3, 0.5, 4}, {1, 0, 1}};
    for (const Snap& s : snaps) {
        EXPECT_EQ(QNIUtils::snapToOctave(s.mag, s.bias), s.expected) << s.mag << " " << s.bias;
    }

    struct Octave {
        double mag;
        bool octave;
    };
    const Octave octaves[] = {{0.5, true},   {1, true},     {2, true},     {0.995, true},
                              {0.98, false}, {0.75, false}, {1.009, true}, {1.01, false},
                              {0, false},    {-2, false},   {NAN, false}};
    for (const Octave& o : octaves) EXPECT_EQ(QNIUtils::isOctave(o.mag), o.octave) << o.mag;
}

TEST(Levels, DimensionsIconsAndMaxMag) {
    unsigned w = 7, h = 7;
    EXPECT_EQ(QNIUtils::getDimsAtMag(1000, 999, 0.5, w, h), 0u);
    EXPECT_EQ(w, 500u);
    EXPECT_EQ(h, 500u);
    // This width fits an unsigned int but is still refused, and the outputs keep their earlier
    // values.
    EXPECT_EQ(QNIUtils::getDimsAtMag(3000000000u, 10, 1, w, h), QN_STS_INTEGER_OVERFLOW);
    EXPECT_EQ(w, 500u);
    EXPECT_EQ(QNIUtils::getDimsAtMag(10, 10, NAN, w, h), QN_STS_INTEGER_OVERFLOW);
    EXPECT_EQ(QNIUtils::getDimsAtMag(10, 10, -2, w, h), QN_STS_BAD_PARAMETER);

    // The smaller side decides: 1000 / 8 = 125 fits in 128, although 3000 / 8 does not.
    EXPECT_EQ(QNIUtils::getNumLevelsForIcon(1000, 3000, 128), 3);
    EXPECT_EQ(QNIUtils::getNumLevelsForIcon(1000, 3000, 1000), 0);
    EXPECT_EQ(QNIUtils::getNumLevelsForIcon(4294967295u, 4294967295u, 1), 32);
    EXPECT_EQ(QNIUtils::getMagForIcon(1000, 3000, 128), 0.125);

    EXPECT_EQ(QNIUtils::getMaxMag(1, 5), std::ldexp(1.0, 30));
    // The smaller side must stay below 2^31 pixels: 1000 * 2^21 does, while 1024 * 2^21 reaches it
    // exactly, so 1024 gets only 2^20.
    EXPECT_EQ(QNIUtils::getMaxMag(1000, 5000), std::ldexp(1.0, 21));
    EXPECT_EQ(QNIUtils::getMaxMag(1024, 1024), std::ldexp(1.0, 20));
    EXPECT_EQ(QNIUtils::getMaxMag(0, 10), INFINITY);
    EXPECT_STREQ(QNIUtils::getVersionString(), "SDK Version 9.5.4.5158.default");
}

}  // namespace scenetest
