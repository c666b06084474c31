/*
 * Checks that a thread object starts its routine on construction and again on initialize(). done()
 * waits for the current run and returns false when there is none left to join.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "QNUtilThread.h"

namespace qnutilthreadtest {

using namespace Quenlo;

namespace {

struct Runs {
    std::atomic<int> count{0};
    std::atomic<uint32_t> threadID{0};
};

void* record(void* argument) {
    Runs* runs = static_cast<Runs*>(argument);
    runs->threadID = QNUtilThread::getCurrentThreadID();
    ++runs->count;
    return nullptr;
}

}  // namespace

TEST(QNUtilThread, RunsTheRoutineOnNewThreads) {
    Runs runs;
    QNUtilThread thread(record, &runs);
    // The join comes before the reads, so the count and the thread ID are final when they are
    // compared.
    EXPECT_TRUE(thread.done());
    EXPECT_EQ(runs.count, 1);
    EXPECT_NE(runs.threadID, QNUtilThread::getCurrentThreadID());
    EXPECT_NE(runs.threadID, 0u);

    EXPECT_EQ(thread.initialize(), 0);
    EXPECT_TRUE(thread.done());
    EXPECT_EQ(runs.count, 2);
    EXPECT_FALSE(thread.done());  // already joined
}

TEST(QNUtilThread, CurrentThreadIDIsStable) {
    EXPECT_EQ(QNUtilThread::getCurrentThreadID(), QNUtilThread::getCurrentThreadID());
}

}  // namespace qnutilthreadtest
