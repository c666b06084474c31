/*
 * Checks a stopwatch that alternates between stopped and running and adds up its completed runs. A
 * start or stop in the wrong state is refused. Elapsed times and the count change only when a run
 * is stopped, while getSeconds() also includes the run in progress. The dumps are compared as
 * whole texts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QNUtilSync.h"
#include "QNUtilTimer.h"

namespace qnutiltimertest {

using namespace Quenlo;

namespace {

// What a dump writes.
template <typename Dump>
std::string captured(Dump dump) {
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return "";
    dump(file);
    // Writing leaves the position at the end, so without this nothing would be read back.
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from every byte value. The cast comes only after that
    // test.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

}  // namespace

TEST(QNUtilTimer, StartAndStopFollowTheStates) {
    QNUtilTimer timer("t");
    EXPECT_EQ(timer.stop(), QN_STS_BAD_CONTEXT);
    EXPECT_EQ(timer.start(), QN_STS_SUCCESS);
    EXPECT_EQ(timer.getStatus(), QNUtilTimer::RUNNING);
    EXPECT_EQ(timer.start(), QN_STS_BAD_CONTEXT);
    EXPECT_EQ(timer.stop(), QN_STS_SUCCESS);
    EXPECT_EQ(timer.getStatus(), QNUtilTimer::STOPPED);
    EXPECT_EQ(timer.stop(), QN_STS_BAD_CONTEXT);
    // The refused calls leave no trace: one accepted start and stop make one run.
    EXPECT_EQ(timer.getCount(), 1u);
}

TEST(QNUtilTimer, AccumulatesCompletedRuns) {
    QNUtilTimer timer;
    ASSERT_EQ(timer.start(), QN_STS_SUCCESS);
    QNUtilSync::sleep(30);
    ASSERT_EQ(timer.stop(), QN_STS_SUCCESS);
    const double first = timer.getElapsedRealTime();
    EXPECT_GE(first, 0.03);
    ASSERT_EQ(timer.start(), QN_STS_SUCCESS);
    QNUtilSync::sleep(20);
    EXPECT_DOUBLE_EQ(timer.getElapsedRealTime(), first);  // a run in progress does not count
    EXPECT_GE(timer.getSeconds(), first + 0.02);          // getSeconds includes it
    ASSERT_EQ(timer.stop(), QN_STS_SUCCESS);
    EXPECT_EQ(timer.getCount(), 2u);
    EXPECT_GE(timer.getElapsedRealTime(), first + 0.02);
    // With no run in progress there is nothing extra to include, so the two must agree.
    EXPECT_DOUBLE_EQ(timer.getSeconds(), timer.getElapsedRealTime());
    // Sleeping uses hardly any processor time, so no higher bound could be expected here.
    EXPECT_GE(timer.getElapsedSystemTime(), 0.0);
    EXPECT_GE(timer.getElapsedUserTime(), 0.0);

    EXPECT_EQ(timer.reset(), QN_STS_SUCCESS);
    EXPECT_EQ(timer.getCount(), 0u);
    EXPECT_EQ(timer.getElapsedRealTime(), 0.0);
    EXPECT_EQ(timer.getSeconds(), 0.0);
}

TEST(QNUtilTimer, StatusTexts) {
    const struct {
        uint32_t status;
        const char* text;
    } cases[] = {{0, "stopped"}, {1, "running"}, {2, "ERROR"}, {3, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        if (c.text) {
            EXPECT_STREQ(QNUtilTimer::getString(c.status), c.text);
        } else {
            EXPECT_EQ(QNUtilTimer::getString(c.status), nullptr);
        }
    }
}

TEST(QNUtilTimer, Dumps) {
    QNUtilTimer named("decode");
    EXPECT_STREQ(named.getName(), "decode");
    // The timer has never run, so the output is fixed and can be compared exactly.
    EXPECT_EQ(captured([&](FILE* f) { named.dump(f); }), "Timer decode: 0.00 seconds [0]\n");
    QNUtilTimer unnamed;
    EXPECT_EQ(unnamed.getName(), nullptr);
    EXPECT_EQ(captured([&](FILE* f) { unnamed.dump(f); }), "Timer: 0.00 seconds [0]\n");
    EXPECT_EQ(captured([&](FILE* f) { named.dumpFull(f); }),
              "Timer decode: 0.00 seconds [0]\n"
              "  status: stopped\n"
              "  real=0.00  sys=0.00  user=0.00\n");
}

}  // namespace qnutiltimertest
