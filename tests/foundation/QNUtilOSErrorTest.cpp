/*
 * Checks how the last system error is read and turned into text. The length argument works both
 * ways: it gives the buffer size on entry, and returns the size needed, terminator included, when
 * there is no buffer or the length is 0.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QNUtilOSError.h"

namespace qnutiloserrortest {

using namespace Quenlo;

TEST(QNUtilOSError, LastError) {
    errno = 0;
    FILE* f = std::fopen("/nonexistent/dir/file", "rb");
    ASSERT_EQ(f, nullptr);
    EXPECT_EQ(QNUtilOSError::getLastError(), ENOENT);
    char buffer[64];
    size_t length = sizeof buffer;
    EXPECT_EQ(QNUtilOSError::getLastErrMsg(buffer, length), buffer);
    EXPECT_STREQ(buffer, std::strerror(ENOENT));
}

TEST(QNUtilOSError, ErrMsgCutsOrReportsTheNeed) {
    const char* text = std::strerror(ENOENT);
    const size_t need = std::strlen(text) + 1;

    char small[5];
    size_t length = sizeof small;
    EXPECT_EQ(QNUtilOSError::getErrMsg(ENOENT, small, length), small);
    // Five bytes hold four characters and the terminator, so the text is cut after the fourth.
    EXPECT_EQ(std::string(small), std::string(text, 4));
    EXPECT_EQ(length, 5u);  // left unchanged

    length = 0;
    EXPECT_EQ(QNUtilOSError::getErrMsg(ENOENT, nullptr, length), nullptr);
    EXPECT_EQ(length, need);
    // Without a buffer the incoming length does not matter: 7 is overwritten with the need just as
    // 0 is.
    length = 7;
    QNUtilOSError::getErrMsg(ENOENT, nullptr, length);
    EXPECT_EQ(length, need);
    length = 0;
    EXPECT_EQ(QNUtilOSError::getErrMsg(ENOENT, small, length), small);  // length 0: need only
    EXPECT_EQ(length, need);

    char exact[64];
    length = need;  // exactly enough
    QNUtilOSError::getErrMsg(ENOENT, exact, length);
    EXPECT_STREQ(exact, text);
    EXPECT_EQ(length, need);
}

}  // namespace qnutiloserrortest
