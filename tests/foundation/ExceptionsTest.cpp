/*
 * Pins down how the exception types carry their data and how qnUtilGuarded turns exceptions into
 * status codes. Error gathers its message through repeated calls on the object, OSError takes its
 * code and text from errno, and QNUtilException carries a status outside the std::exception
 * hierarchy. The guard test throws inside the guarded function and compares the status that comes
 * back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "Error.h"
#include "OSError.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace exceptionstest {

using namespace Quenlo;

TEST(Error, FileNameFromPath) {
    // A path without a slash or backslash gives a null name, not the path itself.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/a/b/worker", "worker"}, {"a\\b", "b"}, {"main", nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        Error e(c.path, "f", 1, 2);
        if (c.name) {
            EXPECT_STREQ(e.filename(), c.name);
        } else {
            EXPECT_EQ(e.filename(), nullptr);
        }
    }
}

TEST(Error, MessageAppendsAndTruncates) {
    Error e("/x/y.cpp", "fn", 7, 50);
    e("%s", "ab")("%d", 12);
    EXPECT_STREQ(e.what(), "ab12");
    // The message stops at 1023 characters: "ab12" takes 4, so 1019 of the 2000 fit and the next
    // append adds nothing.
    e("%s", std::string(2000, 'z').c_str());
    EXPECT_EQ(std::strlen(e.what()), 1023u);
    e("more");
    EXPECT_EQ(std::strlen(e.what()), 1023u);
    Error copy(e);
    EXPECT_STREQ(copy.what(), e.what());
    EXPECT_STREQ(copy.filename(), "y.cpp");
    EXPECT_STREQ(copy.function(), "fn");
    EXPECT_EQ(copy.line(), 7);
    EXPECT_EQ(copy.error(), 50);
}

TEST(OSError, CarriesErrno) {
    FILE* f = std::fopen("/nonexistent/dir/file", "rb");
    ASSERT_EQ(f, nullptr);
    // Must directly follow the failed fopen, as a call in between could change errno.
    OSError e(__FILE__, __func__, __LINE__);
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
}

TEST(QNUtilException, CarriesStatusOnly) {
    // The std::exception handler comes first so that a common base would be caught there and fail
    // the test.
    try {
        throw QNUtilException(8);
    } catch (const std::exception&) {
        FAIL() << "must not be a std::exception";
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, 8u);
    }
}

// Every exception becomes a status of the caller's choosing, and none comes out as success.
TEST(QNUtilGuard, EveryExceptionBecomesAStatus) {
    // The guard's arguments are 7 for other exceptions, 3 for bad_alloc, and unset for a thrown
    // zero status; when unset is 0 as well, 7 is used.
    const struct {
        const char* name;
        void (*thrower)();
        QNStatus unset;
        QNStatus expected;
    } cases[] = {
        {"none", [] {}, 0, 5},
        {"status", [] { throw QNUtilException(42); }, 0, 42},
        {"zero status", [] { throw QNUtilException(QN_STS_SUCCESS); }, 0, 7},
        {"zero status, own code", [] { throw QNUtilException(QN_STS_SUCCESS); }, 9, 9},
        {"out of memory", [] { throw std::bad_alloc(); }, 0, 3},
        {"other", [] { throw std::runtime_error("x"); }, 9, 7},
        {"int", [] { throw 1; }, 0, 7},
    };
    for (const auto& c : cases) {
        const QNStatus status = qnUtilGuarded(
            [&]() -> QNStatus {
                c.thrower();
                return 5;
            },
            7, 3, c.unset);
        EXPECT_EQ(status, c.expected) << c.name;
    }
    EXPECT_EQ(qnUtilGuarded([]() -> QNStatus { throw std::bad_alloc(); }, 7), QN_STS_OUT_OF_MEMORY);
}

}  // namespace exceptionstest
