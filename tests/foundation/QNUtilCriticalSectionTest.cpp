/*
 * Checks a lock that has to be initialized before use, and the scoped monitor that holds it. Until
 * initialize() succeeds, enter() and exit() return the init failure status at once, and a second
 * initialize() gets the same answer. The monitor enters in its constructor and leaves at the end
 * of its scope, which a second thread makes visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QNUtilCriticalSection.h"
#include "QNUtilCriticalSectionMonitor.h"
#include "QNUtilSync.h"

namespace qnutilcriticalsectiontest {

using namespace Quenlo;

TEST(QNUtilCriticalSection, MustBeInitializedOnce) {
    QNUtilCriticalSection section;
    EXPECT_EQ(section.enter(), QN_STS_UTIL_CRITSEC_INIT_FAILURE);  // does not block
    EXPECT_EQ(section.exit(), QN_STS_UTIL_CRITSEC_INIT_FAILURE);
    EXPECT_EQ(section.initialize(), QN_STS_SUCCESS);
    EXPECT_EQ(section.initialize(), QN_STS_UTIL_CRITSEC_INIT_FAILURE);
    EXPECT_EQ(section.enter(), QN_STS_SUCCESS);
    EXPECT_EQ(section.exit(), QN_STS_SUCCESS);
}

TEST(QNUtilCriticalSection, MonitorHoldsTheSectionForItsScope) {
    QNUtilCriticalSection section;
    ASSERT_EQ(section.initialize(), QN_STS_SUCCESS);
    std::atomic<bool> entered{false};
    std::thread other;
    {
        QNUtilCriticalSectionMonitor monitor(section);
        other = std::thread([&] {
            QNUtilCriticalSectionMonitor inner(section);
            entered = true;
        });
        // If the monitor held nothing, 50 ms would be ample for the other thread to set the flag.
        // The join has to wait until this scope ends, because inner cannot enter before that.
        QNUtilSync::sleep(50);
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
}

TEST(QNUtilCriticalSection, MonitorOfUninitializedSectionDoesNothing) {
    QNUtilCriticalSection section;
    {
        QNUtilCriticalSectionMonitor first(section);
        QNUtilCriticalSectionMonitor second(section);  // would deadlock if it locked
    }
    EXPECT_EQ(section.initialize(), QN_STS_SUCCESS);
}

}  // namespace qnutilcriticalsectiontest
