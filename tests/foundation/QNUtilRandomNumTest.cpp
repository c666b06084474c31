/*
 * Checks a generator that multiplies its state by 16807 modulo 2^31 - 1 and returns the state
 * reduced by a maximum. Seeding already runs two steps, so known values of the sequence are
 * reached two calls early. The maximum shapes only the returned value, never the state.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "QNUtilRandomNum.h"

namespace qnutilrandomnumtest {

using namespace Quenlo;

namespace {

constexpr long kModulus = 2147483647;

}  // namespace

TEST(QNUtilRandomNum, FollowsThePublishedSequence) {
    QNUtilRandomNum random(0);                // maximum 2^31 - 1
    EXPECT_EQ(random.setSeed(1), 282475249);  // 16807^2 after the two seeding steps
    const int32_t expected[] = {1622650073, 984943658, 1144108930, 470211272, 101027544};
    for (int32_t value : expected) EXPECT_EQ(random.getNext(), value);

    // Park and Miller's check: from 1, the 10000th value is 1043618065.
    random.setSeed(1);
    int32_t value = 0;
    // Counting starts at 3 because setSeed(1) has already produced the second value, so 9998 calls
    // reach the 10000th.
    for (int i = 3; i <= 10000; ++i) value = random.getNext();
    EXPECT_EQ(value, 1043618065);
}

TEST(QNUtilRandomNum, SeedsAreReduced) {
    QNUtilRandomNum random(kModulus);
    const struct {
        long seed;
        long state;
    } cases[] = {
        {0, 282475249}, {kModulus, 282475249}, {-5, 282475249}, {kModulus + 1, 282475249},
        {2, 564950498}, {16807, 1622650073},
    };
    // Seeds 0, 2^31 - 1 and -5 act like seed 1, and 2^31 reduces to 1. Seed 2 gives 2 * 282475249
    // = 564950498.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        EXPECT_EQ(random.setSeed(c.seed), c.state);
    }
}

TEST(QNUtilRandomNum, StaysBelowTheMaximum) {
    QNUtilRandomNum random(255);
    random.setSeed(12345);
    bool sawHigh = false;
    for (int i = 0; i < 10000; ++i) {
        const int32_t v = random.getNext();
        ASSERT_GE(v, 0);
        // The maximum itself is excluded: 255 allows 0 to 254.
        ASSERT_LE(v, 254);
        sawHigh = sawHigh || v > 200;
    }
    EXPECT_TRUE(sawHigh);

    // setMax leaves the state: the same step under two maxima.
    QNUtilRandomNum a(kModulus), b(1000);
    a.setSeed(7);
    b.setSeed(7);
    // With the modulus as maximum, a returns its bare state, so reducing that by 1000 must give
    // b's value.
    EXPECT_EQ(a.getNext() % 1000, b.getNext());
    b.setMax(-3);  // back to 2^31 - 1
    EXPECT_EQ(a.getNext(), b.getNext());
}

TEST(QNUtilRandomNum, SeededFromTheClock) {
    const long before = std::time(nullptr);
    const long now = QNUtilRandomNum::getTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);

    // Two generators made in the same second give the same sequence.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long second = QNUtilRandomNum::getTime();
        QNUtilRandomNum a(0), b(0);
        // If the second changed meanwhile, a and b may have started from different seeds, so the
        // attempt is repeated.
        if (QNUtilRandomNum::getTime() != second) continue;
        QNUtilRandomNum reference(0);
        reference.setSeed(second);
        const int32_t first = reference.getNext();
        EXPECT_EQ(a.getNext(), first);
        EXPECT_EQ(b.getNext(), first);
        return;
    }
}

}  // namespace qnutilrandomnumtest
