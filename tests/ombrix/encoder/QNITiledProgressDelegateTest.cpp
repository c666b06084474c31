/*
 * Checks that progress reported for consecutive parts of a job reaches the wrapped delegate as one
 * rising fraction of the whole, and that the wrapped delegate's status comes back to the caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QNITiledProgressDelegate.h"

namespace Quenlo {
namespace {

struct Recorder : QNIProgressDelegate {
    QNStatus setProgressStatus(float fraction) override {
        seen.push_back(fraction);
        return answer;
    }
    std::vector<float> seen;
    QNStatus answer = QN_STS_SUCCESS;
};

TEST(QNITiledProgressDelegate, MapsEachPartOntoTheWholeJob) {
    Recorder inner;
    QNITiledProgressDelegate tiled(&inner, 4.0);
    tiled.updateScale(1.0);
    EXPECT_EQ(tiled.setProgressStatus(0.0f), QN_STS_SUCCESS);
    EXPECT_EQ(tiled.setProgressStatus(1.0f), QN_STS_SUCCESS);
    // The second part starts where the first ended, at 1 of 4, and spans 3: half of it gives (1 +
    // 0.5 * 3) / 4 = 0.625.
    tiled.updateScale(3.0);
    EXPECT_EQ(tiled.setProgressStatus(0.5f), QN_STS_SUCCESS);
    EXPECT_EQ(tiled.setProgressStatus(1.0f), QN_STS_SUCCESS);
    ASSERT_EQ(inner.seen.size(), 4u);
    const float expected[] = {0.0f, 0.25f, 0.625f, 1.0f};
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(inner.seen[i], expected[i]) << i;
}

TEST(QNITiledProgressDelegate, PassesTheWrappedStatusOn) {
    Recorder inner;
    // Any value other than QN_STS_SUCCESS shows that the status is passed through.
    inner.answer = 42;
    QNITiledProgressDelegate tiled(&inner, 2.0);
    tiled.updateScale(2.0);
    EXPECT_EQ(tiled.setProgressStatus(0.5f), 42u);
}

}  // namespace
}  // namespace Quenlo
