#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// A test whose input cannot be had on this machine (a fetched file whose download failed, a
// Debian tool that is not installed, a file such a tool makes) skips where a developer runs it,
// but fails under CI (CI=true, as .ci/run sets), so CI cannot pass without its inputs.

namespace Quenlo::test {

inline bool fixturesRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type missingFixtureResult() {
    return fixturesRequired() ? ::testing::TestPartResult::kFatalFailure
                              : ::testing::TestPartResult::kSkip;
}

}  // namespace Quenlo::test

// Ends the test (or its SetUp) as GTEST_SKIP() does, or with a failure under CI; what is
// missing is streamed after it: `QN_MISSING_FIXTURE() << "vips is not installed";`. One
// statement, as GTEST_SKIP() is, so that it can stand after an `if` and take the text.
#define QN_MISSING_FIXTURE()                                                                 \
    return GTEST_MESSAGE_(::Quenlo::test::fixturesRequired() ? "missing under CI=true" : "", \
                          ::Quenlo::test::missingFixtureResult())
