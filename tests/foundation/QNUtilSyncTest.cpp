/*
 * Checks the sleep and the atomic operations that other code uses to coordinate threads. Sleeps
 * are measured against a clock, and the counters and the pointer swap are checked by their return
 * values and by the memory they leave behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "QNUtilSync.h"

namespace qnutilsynctest {

using namespace Quenlo;

namespace {

double secondsTaken(uint32_t ms) {
    // The steady clock never goes back, so a change of the system time cannot spoil the
    // measurement.
    const auto begin = std::chrono::steady_clock::now();
    QNUtilSync::sleep(ms);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

TEST(QNUtilSync, SleepWaitsSecondsAndMicroseconds) {
    EXPECT_GE(secondsTaken(1100), 1.1);  // 1 s and 100000 µs
    EXPECT_LT(secondsTaken(0), 0.05);
    EXPECT_GE(secondsTaken(30), 0.03);
}

TEST(QNUtilSync, AtomicCounters) {
    int value = 0;
    EXPECT_EQ(QNUtilSync::atomicIncrementAndReturn(value), 1);
    EXPECT_EQ(QNUtilSync::atomicDecrementAndReturn(value), 0);
    EXPECT_EQ(QNUtilSync::atomicDecrementAndReturn(value), -1);
    EXPECT_EQ(value, -1);

    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) QNUtilSync::atomicIncrementAndReturn(counter);
        });
    }
    for (auto& t : threads) t.join();
    // Four threads add 10000 each; a single lost update would leave the sum below 40000.
    EXPECT_EQ(counter, 40000);
}

TEST(QNUtilSync, CompareAndSwap) {
    int a = 0, b = 0;
    void* target = &a;
    EXPECT_FALSE(QNUtilSync::doAtomicCompareAndSwap(&target, &b, nullptr));  // stale expected
    EXPECT_EQ(target, &a);
    EXPECT_TRUE(QNUtilSync::doAtomicCompareAndSwap(&target, &a, &b));
    EXPECT_EQ(target, &b);
    void* empty = nullptr;
    // Null is an ordinary expected value, so an empty slot can be claimed this way.
    EXPECT_TRUE(QNUtilSync::doAtomicCompareAndSwap(&empty, nullptr, &a));
    EXPECT_EQ(empty, &a);
}

}  // namespace qnutilsynctest
