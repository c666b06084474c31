/*
 * Checks QNMath's conversions between magnification and level, its tolerant comparisons, and its
 * integer scaling of sizes and coordinates by powers of two. A level is minus the base-2 logarithm
 * of the magnification, so positive levels shrink and negative ones enlarge. Most tests walk a
 * table and trace the row's input, so a failure names its case. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QNMath.h"

namespace qnmathtest {

using namespace Quenlo;

// magToLevel rounds to the nearest level: 0.7 lies at about 0.51 and gives 1, while 0.75 lies at
// about 0.415 and gives 0.
TEST(QNMath, Levels) {
    const struct {
        double mag;
        int level;
    } cases[] = {{1, 0},    {0.25, 2}, {4, -2}, {0.7, 1},
                 {0.75, 0}, {0.5, 1},  {2, -1}, {1.0 / 1024, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mag);
        EXPECT_EQ(QNMath::magToLevel(c.mag), c.level);
    }
    EXPECT_DOUBLE_EQ(QNMath::magToLevelD(0.25), 2.0);
    EXPECT_NEAR(QNMath::magToLevelD(0.75), 0.415, 1e-3);
    EXPECT_EQ(QNMath::levelToMag(-1), 2.0);
    EXPECT_EQ(QNMath::levelToMag(3), 0.125);
    EXPECT_DOUBLE_EQ(QNMath::levelToMagD(0.5), std::pow(2.0, -0.5));
}

TEST(QNMath, TolerantComparisons) {
    EXPECT_TRUE(QNMath::fequiv(1.0, 1.25, 0.25));  // equality included
    EXPECT_FALSE(QNMath::fequiv(1.0, 1.26, 0.25));
    EXPECT_TRUE(QNMath::fequivRel(0, 0, 0));
    // The tolerance fits a scale of both values summed: 0.005 * 201 = 1.005 admits a difference of
    // 1, but 0.005 * 202 = 1.01 rejects 2.
    EXPECT_TRUE(QNMath::fequivRel(100, 101, 0.005));
    EXPECT_FALSE(QNMath::fequivRel(100, 102, 0.005));
    EXPECT_TRUE(QNMath::intersects(0, 1, 1, 2));
    EXPECT_FALSE(QNMath::intersects(0, 1, 1.5, 2));
    EXPECT_TRUE(QNMath::intersects(0, 10, 2, 3));
    EXPECT_FALSE(QNMath::intersects(2, 3, -1, 1.9));
}

TEST(QNMath, ProjectImageDimension) {
    const struct {
        int dim, level, expected;
    } cases[] = {{5, 1, 3},
                 {4, 2, 1},
                 {1, 5, 1},
                 {0, 3, 0},
                 {-5, 1, -3},
                 {3, -2, 12},
                 {7, 0, 7},
                 {0, -3, 0},
                 {-3, -1, -6},
                 {2147483647, 31, 1},
                 {1 << 30, -0, 1 << 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dim << " at " << c.level);
        EXPECT_EQ(QNMath::projectImageDimension(c.dim, c.level), c.expected);
    }
}

// Points round down, unlike sizes: 5 at level 1 gives 2, and -5 gives -3. That keeps the pixel
// grid even across zero.
TEST(QNMath, ProjectImagePoint) {
    const struct {
        int point, level, expected;
    } cases[] = {{5, 1, 2}, {-5, 1, -3},  {-4, 2, -1},  {3, -1, 6},
                 {0, 4, 0}, {-1, 31, -1}, {-3, -2, -12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point << " at " << c.level);
        EXPECT_EQ(QNMath::projectImagePoint(c.point, c.level), c.expected);
    }
}

// The check goes by magnitude: -(1 << 30) doubled would just fit an int, yet it counts as overflow
// like its positive twin. 65535 * 32768 fits, 65536 * 32768 is 2^31 and does not.
TEST(QNMath, WillProjectionOverflow) {
    const struct {
        int dim, level;
        bool overflows;
    } cases[] = {
        {1 << 30, -1, true},    {(1 << 30) - 1, -1, false}, {-(1 << 30), -1, true},
        {2147483647, 0, false}, {2147483647, 5, false},     {1, -31, true},
        {0, -31, false},        {65535, -15, false},        {65536, -15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dim << " at " << c.level);
        EXPECT_EQ(QNMath::willProjectionOverflow(c.dim, c.level), c.overflows);
    }
}

TEST(QNMath, PowersOfTwo) {
    const struct {
        unsigned value;
        bool power;
    } whole[] = {{0u, false},   {1u, true},          {2u, true},          {3u, false},
                 {1024u, true}, {0x80000000u, true}, {0xFFFFFFFFu, false}};
    for (const auto& c : whole) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QNMath::isPowerOfTwo(c.value), c.power);
    }
    // Negative powers count for doubles, so 0.5 and 0.25 pass; zero, negatives, infinity and NaN
    // do not.
    const struct {
        double value;
        bool power;
    } reals[] = {{0.5, true},   {0.25, true}, {1.0, true},  {1024.0, true},    {0.0, false},
                 {-2.0, false}, {3.0, false}, {0.3, false}, {INFINITY, false}, {NAN, false}};
    for (const auto& c : reals) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QNMath::isPowerOfTwo(c.value), c.power);
    }
}

}  // namespace qnmathtest
