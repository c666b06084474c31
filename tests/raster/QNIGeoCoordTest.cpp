/*
 * Checks the mapping between pixel positions and map coordinates, described by an origin, two
 * resolutions, two rotation terms and an optional WKT text. Conversions run in both directions at
 * several magnifications, and scaling or cutting a scene must give a new mapping that fits the
 * smaller or shifted image. Equality tolerates tiny numeric differences, so the expected mappings
 * can be compared directly. The text belongs to each object separately and is compared by content.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "QNIGeoCoord.h"
#include "QNIScene.h"

namespace qnigeocoordtest {

using namespace Quenlo;

TEST(QNIGeoCoordTest, DefaultsAndRotation) {
    QNIGeoCoord a, b;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.hasRotation());
    EXPECT_EQ(a.getXRes(), 1);
    EXPECT_EQ(a.getYRes(), -1);
    EXPECT_EQ(a.getWKT(), nullptr);

    // Rotation here means anything but the usual layout of x growing to the right and y falling
    // with the rows. A flipped axis such as 1, 1 therefore counts as rotated even with both
    // rotation terms at 0.
    struct Case {
        double xRes, yRes, xRot, yRot;
        bool rotated;
    } cases[] = {
        {1, -1, 0, 0, false},  {1, 1, 0, 0, true},     {-1, -1, 0, 0, true},
        {1, -1, 0.1, 0, true}, {1, -1, 0, -0.1, true},
    };
    for (const Case& c : cases) {
        QNIGeoCoord g(0, 0, c.xRes, c.yRes, c.xRot, c.yRot);
        EXPECT_EQ(g.hasRotation(), c.rotated) << c.xRes << " " << c.yRes;
    }
}

TEST(QNIGeoCoordTest, ToleratesSmallDifferences) {
    // The origin's tolerance grows with its size: at 1e12 a shift of 50 is accepted and one of 500
    // is not. For a resolution of 1, a difference of 5e-7 passes and 2e-6 fails. A rotation term
    // gets no such slack against 0, as even 1e-300 makes a difference. A missing text is not equal
    // to a present one.
    struct Case {
        QNIGeoCoord a, b;
        bool equal;
    } cases[] = {
        {{1000000, 0, 1, -1, 0, 0}, {1000000 + 9e-7, 0, 1, -1, 0, 0}, true},
        {{1e12, 0, 1, -1, 0, 0}, {1e12 + 50, 0, 1, -1, 0, 0}, true},
        {{0, 1e12, 1, -1, 0, 0}, {0, 1e12 + 500, 1, -1, 0, 0}, false},
        {{0, 0, 1, -1, 0, 0}, {0, 0, 1.000002, -1, 0, 0}, false},
        {{0, 0, 1, -1, 0, 0}, {0, 0, 1.0000005, -1, 0, 0}, true},
        {{0, 0, 1, -1, 0, 0}, {0, 0, 1, -1, 1e-300, 0}, false},
        {{0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "A"}, true},
        {{0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "B"}, false},
        {{0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.getX() << " " << c.b.getX();
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(QNIGeoCoordTest, OwnsItsWKT) {
    char text[] = "PROJCS[x]";
    QNIGeoCoord a(1, 2, 3, -4, 0, 0, text);
    // Changing the caller's buffer afterwards shows that the constructor took a copy of the text.
    text[0] = 'Q';
    EXPECT_STREQ(a.getWKT(), "PROJCS[x]");
    QNIGeoCoord b(a);
    EXPECT_NE(b.getWKT(), a.getWKT());
    QNIGeoCoord c;
    c = a;
    const QNIGeoCoord& self = c;
    c = self;  // self-assignment keeps the text
    EXPECT_STREQ(c.getWKT(), "PROJCS[x]");
    c.setWKT(nullptr);
    EXPECT_EQ(c.getWKT(), nullptr);
    // c has been changed and its text removed, while a, from which it was assigned, must still
    // have its own text at the end.
    c.set(5, 6, 7, 8, 9, 10);
    double v[6];
    c.get(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(v[5], 10);
    EXPECT_STREQ(a.getWKT(), "PROJCS[x]");
}

TEST(QNIGeoCoordTest, PixelToGeoAndBack) {
    const QNIGeoCoord g(100, 200, 2, -3, 0.5, 0.25);
    for (double mag : {1.0, 0.5, 0.125, 2.0}) {
        double X, Y;
        // Pixel (0, 0) maps to the origin at every magnification, because scaling affects only the
        // distance from it.
        ASSERT_EQ(g.pixelToGeo(0, 0, mag, X, Y), 0u);
        EXPECT_EQ(X, 100);
        EXPECT_EQ(Y, 200);
        ASSERT_EQ(g.pixelToGeo(7, 11, mag, X, Y), 0u);
        double col, row;
        ASSERT_EQ(g.geoToPixel(X, Y, mag, col, row), 0u);
        EXPECT_NEAR(col, 7, 1e-9);
        EXPECT_NEAR(row, 11, 1e-9);
        ASSERT_EQ(g.pixelToGeoEx(7, 11, mag, X, Y), 0u);
        ASSERT_EQ(g.geoToPixelEx(X, Y, mag, col, row), 0u);
        EXPECT_NEAR(col, 7, 1e-9);
        EXPECT_NEAR(row, 11, 1e-9);
    }

    double X, Y;
    // The Ex variant adds half a full-resolution pixel whatever the magnification: 10 + 0.5 =
    // 10.5. Half of the doubled pixel at magnification 0.5 would have given 11.
    QNIGeoCoord(10, 20, 1, -1, 0, 0).pixelToGeoEx(0, 0, 0.5, X, Y);
    EXPECT_EQ(X, 10.5);
    EXPECT_EQ(Y, 19.5);

    // With all terms at 0 the mapping cannot be inverted. The call returns 1 and must leave both
    // outputs untouched, which the -5 values reveal.
    const QNIGeoCoord flat(0, 0, 0, 0, 0, 0);
    double col = -5, row = -5;
    EXPECT_EQ(flat.geoToPixel(1, 1, 1, col, row), 1u);
    EXPECT_EQ(flat.geoToPixelEx(1, 1, 1, col, row), 1u);
    EXPECT_EQ(col, -5);
    EXPECT_EQ(row, -5);
}

TEST(QNIGeoCoordTest, ScalesAndCutsScenes) {
    const QNIGeoCoord g(100, 200, 2, -2, 0, 0, "W");
    const QNIGeoCoord half = g.scaleGeoCoord(0.5, 0.5);
    // Halving the size doubles the resolution from 2 to 4 and moves the origin by half the growth,
    // (4 - 2) / 2 = 1 in each direction.
    EXPECT_EQ(half, QNIGeoCoord(101, 199, 4, -4, 0, 0, "W"));

    // Rotation terms scale with the other direction.
    const QNIGeoCoord r = QNIGeoCoord(0, 0, 1, -1, 0.2, 0.4).scaleGeoCoord(0.5, 0.25);
    // The x rotation is divided by the y scale, 0.2 / 0.25, and the y rotation by the x scale, 0.4
    // / 0.5; both give 0.8. The resolutions use their own direction's scale.
    EXPECT_DOUBLE_EQ(r.getXRot(), 0.8);
    EXPECT_DOUBLE_EQ(r.getYRot(), 0.8);
    EXPECT_DOUBLE_EQ(r.getXRes(), 2);
    EXPECT_DOUBLE_EQ(r.getYRes(), -4);

    // A scene at full resolution moves the origin to its first pixel.
    const QNIGeoCoord cut = g.getGeoCoordForScene(QNIScene(10, 20, 5, 5, 1));
    EXPECT_EQ(cut, QNIGeoCoord(120, 160, 2, -2, 0, 0, "W"));
    // At half size the scene's columns are half-size pixels.
    const QNIGeoCoord cutHalf = g.getGeoCoordForScene(QNIScene(10, 20, 5, 5, 0.5));
    // The origin is scaled first and then moved by whole scaled pixels: 101 + 10 * 4 = 141 and 199
    // - 20 * 4 = 119.
    EXPECT_EQ(cutHalf, QNIGeoCoord(141, 119, 4, -4, 0, 0, "W"));
}

}  // namespace qnigeocoordtest
