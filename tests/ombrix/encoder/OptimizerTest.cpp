/*
 * Tests the parts that decide which planes fit a size target, each one apart from a full encode.
 * They cover the driver's choice of algorithm, the slope table of the two-pass method, the size
 * and key arithmetic, the priority queue, the distortion weights and the grouping of planes into
 * conglomerations. Inputs are made by hand or by a fixed pseudo-random sequence, and the expected
 * values are worked out by hand or by a plain walk over all the data. Where an algorithm needs a
 * plane writer, a RecordingPlaneWriter fills the place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "EncoderTestSupport.h"
#include "MSEAdjuster.h"
#include "OptComponent.h"
#include "OptConglomeration.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlgLossless.h"
#include "QG3OptAlgTwoPassBase.h"
#include "QG3OptimizationDriver.h"
#include "QG3OptimizerTypes.h"
#include "QG3Status.h"
#include "QNPriorityQueue.h"

namespace Quenlo::test {
namespace {

// Groups come before a file size, and a positive file size comes before quality. Without either, a
// quality strictly between 0 and 1 selects the quality algorithm, while 0, 1 and a negative size
// all end in lossless.
TEST(OptimizerTest, AlgorithmFollowsTheSetting) {
    auto info = makeInfo();
    const uint16_t map[3] = {0, 0, 1};
    const int64_t sizes[2] = {100, 0};
    struct Case {
        int64_t target;
        bool pipeFilter;
        double quality;
        bool groups;
        QG3OptimizerType expected;
    } cases[] = {
        {0, false, 1.0, false, QG3_OPTIMIZER_LOSSLESS},
        {0, false, 0.0, false, QG3_OPTIMIZER_LOSSLESS},
        {0, false, 0.5, false, QG3_OPTIMIZER_QUALITY},
        {1000, false, 1.0, false, QG3_OPTIMIZER_ONE_PASS},
        {1000, true, 0.5, false, QG3_OPTIMIZER_TWO_PASS},
        {-5, true, 1.0, false, QG3_OPTIMIZER_LOSSLESS},
        {1000, false, 1.0, true, QG3_OPTIMIZER_TWO_PASS_PER_BAND},
    };
    for (const Case& c : cases) {
        // A new driver for each case, so that no setting carries over from the one before.
        QG3OptimizationDriver driver(nullptr, nullptr, *info);
        if (c.groups) {
            ASSERT_EQ(driver.setGroupsizeTarget(2, map, sizes), 0);
        } else {
            driver.setFilesizeTarget(c.target, true);
        }
        driver.setUsePipeFilter(c.pipeFilter);
        driver.setTargetQuality(c.quality);
        EXPECT_EQ(driver.getOptType(), c.expected) << c.target << " " << c.quality;
        RecordingPlaneWriter writer;
        std::unique_ptr<QG3OptAlg> alg(
            QG3OptimizationDriver::createOptAlg(driver, nullptr, writer));
        ASSERT_TRUE(alg);
        // Only the two algorithms with a two-pass type ask for a second pass over the image.
        EXPECT_EQ(alg->getNumPasses(), c.expected == QG3_OPTIMIZER_TWO_PASS ||
                                               c.expected == QG3_OPTIMIZER_TWO_PASS_PER_BAND
                                           ? 2
                                           : 1);
    }
}

TEST(OptimizerTest, GroupRefusalKeepsTheOldGroupsAndNegativeRegionWeightIsRefused) {
    auto info = makeInfo();
    QG3OptimizationDriver driver(nullptr, nullptr, *info);
    const uint16_t map[3] = {0, 1, 1};
    const int64_t sizes[2] = {100, 200};
    ASSERT_EQ(driver.setGroupsizeTarget(2, map, sizes), 0);
    // The file target follows from the groups: 100 + 200.
    EXPECT_EQ(driver.getFilesizeTarget(), 300);
    // Names group 2 where only 0 and 1 exist. It also moves band 1 to group 0, so finding band 1
    // still in group 1 afterwards shows that nothing was copied before the refusal.
    const uint16_t bad[3] = {0, 0, 2};
    EXPECT_EQ(driver.setGroupsizeTarget(2, bad, sizes), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(driver.getNumGroups(), 2);
    EXPECT_EQ(driver.getBandMap()[1], 1);
    EXPECT_EQ(driver.setROIWeight(-1.0f), QN_STS_QG3_BAD_ARGUMENT);
    EXPECT_EQ(driver.setROIWeight(2.0f), 0);
}

// The slope table's per-block sums must find the same threshold as a walk over every key in
// slope order, also where a block's later keys take bytes back (the skip runs' corrections) so
// that a running sum passes the budget inside a block and falls again before its end.
struct SlopeTableProbe : QG3OptAlgTwoPassBase {
    using QG3OptAlgTwoPassBase::SlopeBytes;
};

// Fills the table and a plain array with the same entries, then compares the table's answer with a
// walk over the array. The cases range from no negative entries to about three in four, and
// include a budget that is never reached.
TEST(OptimizerTest, SlopeTableThresholdMatchesAWalkOverEveryKey) {
    using SlopeBytes = SlopeTableProbe::SlopeBytes;
    const std::vector<uint16_t>& order = QG3OptAlgTwoPassBase::slopeOrder();
    struct Case {
        const char* name;
        uint32_t seed;
        int negativeShare;  // per 16 entries
        int64_t budget;
    } cases[] = {
        {"positive, small budget", 1, 0, 50},
        {"positive, budget beyond the total", 2, 0, int64_t(1) << 40},
        {"mixed signs", 3, 6, 400},
        {"mostly taken back", 4, 12, 30},
        {"zero budget", 5, 4, 0},
        {"negative budget", 6, 4, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlopeBytes table;
        table.reset();
        std::vector<int64_t> bytes(QG3OptAlgTwoPassBase::kKeys, 0);
        uint32_t x = c.seed;
        auto next = [&x] {
            // Unsigned arithmetic wraps, so a seed gives the same sequence everywhere. The low 8
            // bits are dropped because they repeat after a short period in this kind of generator.
            x = x * 1664525u + 1013904223u;
            return x >> 8;
        };
        for (int i = 0; i < 3000; ++i) {
            // Keys near one another in slope order, so blocks hold several entries.
            const uint32_t rank = next() % 4096 + (i % 3) * 20000;
            // The ranks fall into three clusters of 4096 that start at 0, 20000 and 40000, with
            // wide empty stretches between them.
            const uint16_t key = order[rank];
            // Gives 0 to 39, made negative when a draw from 0 to 15 falls below the share; a share
            // of 6 takes back bytes in about 6 of 16 entries.
            const int64_t value =
                int64_t(next() % 40) * ((next() % 16) < uint32_t(c.negativeShare) ? -1 : 1);
            table.add(key, value);
            // Keys repeat, so values are added up, as in the table.
            bytes[key] += value;
            // Compares after 1000, 2000 and 3000 entries, which also shows that asking for a
            // threshold doesn't disturb later additions.
            if (i % 1000 == 999) {
                int64_t sum = 0, expectedAbove = 0;
                // The answer when the budget is never passed: the last key in slope order.
                uint16_t expected = order.back();
                for (uint16_t k : order) {
                    sum += bytes[k];
                    // A sum equal to the budget still fits. With a budget of 50 and values 30, 20
                    // and 5 the sums are 30, 50 and 55, so the third key is the threshold and the
                    // sum above it is 50.
                    if (c.budget < sum) {
                        expected = k;
                        break;
                    }
                    expectedAbove = sum;
                }
                int64_t above = -1;
                EXPECT_EQ(table.threshold(c.budget, above), expected) << i;
                EXPECT_EQ(above, expectedAbove) << i;
            }
        }
        int64_t total = 0;
        for (int64_t b : bytes) total += b;
        EXPECT_EQ(table.total(), total);
    }
}

TEST(OptimizerTest, FieldSizesAndKeys) {
    using namespace QG3OptMath;
    const std::pair<uint64_t, int> cases[] = {{0, 1},        {31, 1},          {32, 2},
                                              {4095, 2},     {4096, 3},        {(1u << 19) - 1, 3},
                                              {1u << 19, 4}, {~uint64_t(0), 9}};
    // One byte holds 5 bits and each of the next two adds 7, so the limits are 2^5, 2^12 and 2^19.
    // The largest 64-bit value takes 9 bytes.
    for (auto [v, n] : cases) EXPECT_EQ(fieldSize(v), n) << v;
    // A run of no skipped planes is not written at all and so costs nothing.
    EXPECT_EQ(runFieldSize(0), 0);
    // Must stay at the limit and not wrap round, or an unlimited budget would turn into a tiny
    // one.
    EXPECT_EQ(plusOne(kNoLimit), kNoLimit);
    // A key is the upper half of the 32-bit float pattern: 1.0 is 0x3F800000, which gives 0x3F80.
    EXPECT_EQ(keyOf(1.0), 0x3F80);
    EXPECT_EQ(fromKey(0x3F80), 1.0f);
    // The slope order runs from the largest number down, the patterns that are no numbers last.
    const auto& order = QG3OptAlgTwoPassBase::slopeOrder();
    EXPECT_EQ(order.front(), 0x7F80);  // +infinity
    EXPECT_TRUE(std::isnan(fromKey(order.back())));
    // 0x4000 is the key of 2.0, a steeper slope than 1.0, so it has the smaller rank.
    EXPECT_LT(QG3OptAlgTwoPassBase::slopeRank()[0x4000], QG3OptAlgTwoPassBase::slopeRank()[0x3F80]);
}

TEST(OptimizerTest, HeapGivesTheSmallestKeyFirstAndGrows) {
    QNPriorityQueue<int> queue;
    // Sized once and never grown, because the queue keeps pointers to its elements.
    std::vector<int> values(12000);
    for (int i = 0; i < 12000; ++i) {
        values[i] = i;
        // 7919 shares no factor with 12000, so the keys are the numbers 0 to 11999, each once, in
        // scrambled order.
        queue.insert(double((i * 7919) % 12000), &values[i]);
    }
    double last = -1;
    while (!queue.empty()) {
        const int* v = queue.removeMin();
        // Works the key out again from the stored value, as removeMin returns only the pointer.
        const double key = double((*v * 7919) % 12000);
        ASSERT_GE(key, last);
        last = key;
    }
    EXPECT_EQ(queue.removeMin(), nullptr);
}

// The fourth parameter blends measured and nominal distortion: at 0 the measured value counts
// alone, at 1 it is ignored. The subband and component weight applies in both cases.
TEST(OptimizerTest, NominalizationBlendsTowardsTheNominalDistortion) {
    auto info = makeInfo(3, QG3_COLORSPACE_YIQ);
    MSEAdjuster adjuster(*info);
    ASSERT_EQ(adjuster.setCompressionParameters(2.0f, 2.0f, -1.0f, 0.0f, nullptr), 0);
    const QG3PlaneDesc desc(6, 0, 0, 20);
    const float w = adjuster.getSubbandComponentWeight(6, 0);
    EXPECT_FLOAT_EQ(w, 2.0f / 2.0f);  // band 0 weighted, one level finer than the coarsest
    // Band 1 doesn't get the factor 2 of band 0. Its own factor is squared, as distortion is a
    // squared error, which gives about 0.259 / 2 = 0.13.
    EXPECT_FLOAT_EQ(adjuster.getSubbandComponentWeight(6, 1),
                    0.5091170072555542f * 0.5091170072555542f / 2.0f);
    EXPECT_FLOAT_EQ(adjuster.computeWeightedMSE(10.0f, desc), 10.0f * w);
    ASSERT_EQ(adjuster.setCompressionParameters(2.0f, 2.0f, -1.0f, 1.0f, nullptr), 0);
    // The measured 10 no longer shows in the result, only the nominal value for this plane.
    EXPECT_FLOAT_EQ(adjuster.computeWeightedMSE(10.0f, desc), adjuster.nominalMSE(desc) * w);
    EXPECT_FLOAT_EQ(MSEAdjuster::nominalSubbandWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(MSEAdjuster::nominalSubbandWeight(4), 0.0625f);
    EXPECT_FLOAT_EQ(MSEAdjuster::nominalSubbandWeight(6), 0.25f * 0.25f);
}

// A component from hand-made planes: distortion values and lengths given per slot.
struct Planes {
    // The slots point into the byte vectors below, so a Planes object has to outlive the
    // components built on it.
    QG3PlaneData slots[32] = {};
    std::vector<std::vector<uint8_t>> bytes = std::vector<std::vector<uint8_t>>(32);
    void set(int p, float mse, uint32_t length) {
        // Filled before the slot is set, since assigning may move the data. A length of 0 gives a
        // null pointer, which marks a slot without data.
        bytes[p].assign(length, 0x55);
        slots[p].set(length ? bytes[p].data() : nullptr, false, length,
                     QG3PlaneData::mseFromFloat(mse), false);
    }
};

// Planes are joined as long as the next one gains at least as much distortion per byte as the run
// so far, since a cut inside such a run would never pay.
TEST(OptimizerTest, ConglomerationsJoinRunsOfEqualOrBetterSlope) {
    auto info = makeInfo();
    RecordingPlaneWriter writer;
    QG3OptAlgLossless alg(*info, *info, writer);
    {
        Planes planes;
        planes.set(2, 100.0f, 10);   // cost 10 + 2 + 1, and 1 for the slots before it = 14
        planes.set(3, 1000.0f, 10);  // better: joins
        planes.set(4, 1.0f, 10);     // worse: its own
        OptComponent component(*info, QG3PlaneDesc(1, 0, 0, 255), planes.slots, alg);
        EXPECT_EQ(component.getFirstCodedPlane(), 2);
        // The pointer returned belongs to the caller, hence the unique_ptr.
        std::unique_ptr<OptConglomeration> c(component.nextConglomeration(QG3OptMath::kNoLimit));
        ASSERT_TRUE(c);
        EXPECT_EQ(component.getEndPlane(), 3);
        // Plane 2 costs 14 and plane 3 costs 10 + 2 + 1 = 13. Their slopes are about 7 and 77, so
        // they join at 1100 / 27, about 40.7.
        EXPECT_EQ(c->cost, 27);
        // The distortions went through mseFromFloat, so the slope is compared with some tolerance.
        EXPECT_NEAR(c->slope, 1100.0 / 27, 0.5);
        c.reset(component.nextConglomeration(QG3OptMath::kNoLimit));
        ASSERT_TRUE(c);
        EXPECT_EQ(component.getEndPlane(), 4);
        // Still the end of the first conglomeration, although the second one already reaches plane
        // 4.
        EXPECT_EQ(component.getTruncationPlane(), 3);
        c.reset(component.nextConglomeration(QG3OptMath::kNoLimit));
        EXPECT_FALSE(c);
        // Too small a budget for the first plane: none.
        OptComponent again(*info, QG3PlaneDesc(1, 0, 0, 255), planes.slots, alg);
        // A budget of 13 is one byte short of the 14 that plane 2 costs.
        EXPECT_FALSE(std::unique_ptr<OptConglomeration>(again.conglomerationAt(-1, 13)));
    }
    {
        Planes none;
        OptComponent empty(*info, QG3PlaneDesc(1, 0, 0, 255), none.slots, alg);
        // With no coded plane the first one is reported as 32, the number of slots, and no budget
        // yields a conglomeration.
        EXPECT_EQ(empty.getFirstCodedPlane(), 32);
        EXPECT_FALSE(std::unique_ptr<OptConglomeration>(empty.nextConglomeration(1000)));
    }
}

}  // namespace
}  // namespace Quenlo::test
