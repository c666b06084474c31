/*
 * Checks how QNReusableBuffer keeps its block across resizes: the size follows each request, the
 * capacity stays at the largest one so far, and didRealloc tells whether the latest request got a
 * new block. Steps within a test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "QNReusableBuffer.h"

namespace qnreusablebuffertest {

using namespace Quenlo;

TEST(QNReusableBuffer, StartsEmpty) {
    QNReusableBuffer buffer;
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_FALSE(buffer.didRealloc());
    buffer.memset(1);                    // no block: nothing to fill
    EXPECT_FALSE(buffer.safeResize(0));  // never had a block
    EXPECT_FALSE(buffer.didRealloc());

    QNReusableBuffer zero(0);
    EXPECT_EQ(zero.data(), nullptr);
    EXPECT_FALSE(zero.didRealloc());
}

TEST(QNReusableBuffer, GrowsButNeverShrinks) {
    QNReusableBuffer buffer(100);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_TRUE(buffer.didRealloc());
    EXPECT_EQ(buffer.size(), 100u);
    EXPECT_EQ(buffer.capacity(), 100u);
    // This pattern is read back twice below: after growing, and past the end of a shorter fill.
    buffer.memset(0x5A);

    EXPECT_TRUE(buffer.safeResize(50));
    EXPECT_FALSE(buffer.didRealloc());
    EXPECT_EQ(buffer.size(), 50u);
    EXPECT_EQ(buffer.capacity(), 100u);

    EXPECT_TRUE(buffer.safeResize(200));
    EXPECT_TRUE(buffer.didRealloc());
    EXPECT_EQ(buffer.size(), 200u);
    EXPECT_EQ(buffer.capacity(), 200u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer.data()[i], 0x5A);  // old contents kept

    EXPECT_TRUE(buffer.safeResize(0));  // keeps its block
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 200u);
    EXPECT_FALSE(buffer.didRealloc());

    // Ten bytes fit the kept block of 200, so byte 10 still holds the first fill.
    EXPECT_TRUE(buffer.safeResize(10));
    buffer.memset(0x11);
    EXPECT_EQ(buffer.data()[9], 0x11);
    EXPECT_EQ(buffer.data()[10], 0x5A);  // only the first size bytes
}

}  // namespace qnreusablebuffertest
