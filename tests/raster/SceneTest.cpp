#include <gtest/gtest.h>

#include <cmath>

#include "QNIGeomBBox.h"
#include "QNIPosition.h"
#include "QNIScene.h"

using namespace Quenlo;

TEST(Scene, Rounding) {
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
    QNIScene huge(1e300, -1e300, 1, 1, 1);
    EXPECT_EQ(huge.getUpperLeftCol(), INT32_MAX);
    EXPECT_EQ(huge.getUpperLeftRow(), INT32_MIN);
}

TEST(Scene, RectAndEquality) {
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

    EXPECT_EQ(getAnchorPixel(QNIPosition::Center, 11, 5), (QNIGeomPoint<double>{5, 2}));
    EXPECT_EQ(getAnchorPixel(QNIPosition::LowerRight, 10, 5), (QNIGeomPoint<double>{9, 4}));
    EXPECT_EQ(getAnchorPixel(QNIPosition{0}, 10, 5), (QNIGeomPoint<double>{0, 0}));
    EXPECT_EQ(getAnchorPixel(QNIPosition{10}, 10, 5), (QNIGeomPoint<double>{0, 0}));
}
