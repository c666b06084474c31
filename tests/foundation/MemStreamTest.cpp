/*
 * Checks two streams over memory: one with a block of fixed size, borrowed or owned, and one whose
 * block grows as bytes are written. The tests follow the order the streams ask for: initialize
 * while closed, open, then seek, read and write, and at last close or detach. They compare status,
 * position, length, capacity and bytes at the edges, such as the block's end, the 2^31 limit and
 * failed allocations. The allocation hooks share two global counters, which a test must set before
 * it relies on them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStatus.h"

namespace memstreamtest {

using namespace Quenlo;

// Without an open stream the position is 4294967295, which is 2^32 - 1 and not -1, so a test for a
// negative value would miss it. With no block there is nothing to duplicate.
TEST(MemStream, NewStreamIsClosedWithoutBlock) {
    QNIOMemStream s;
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.isEOF());
    EXPECT_EQ(s.tell(), 4294967295);
    EXPECT_EQ(s.duplicate(), nullptr);
}

// From position 95 of 100 only 5 of the 10 bytes fit. The write stores those, returns the short
// count and leaves the stream at its end, where a read gives nothing.
TEST(MemStream, WriteIsCutAtBlockEnd) {
    uint8_t block[100] = {};
    QNIOMemStream s;
    ASSERT_EQ(s.initialize(block, sizeof(block)), 0u);
    s.open();
    s.seek(95, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(s.write("0123456789", 10), 5u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(std::memcmp(block + 95, "01234", 5), 0);
    char c;
    EXPECT_EQ(s.read(&c, 1), 0u);
}

// The fixed stream accepts a position past its end and reports the end of file there. An unknown
// direction is refused and leaves the position at 10.
TEST(MemStream, SeekPastEndAndBadDirection) {
    uint8_t block[100] = {};
    QNIOMemStream s;
    s.initialize(block, sizeof(block));
    s.open();
    EXPECT_EQ(s.seek(200, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_TRUE(s.isEOF());
    char c;
    EXPECT_EQ(s.read(&c, 1), 0u);
    EXPECT_EQ(s.seek(10, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(s.seek(1, static_cast<QNIOSeekDir>(7)), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(s.tell(), 10);
    // A negative target wraps far past the end, where nothing can be read.
    EXPECT_EQ(s.seek(-20, QN_IO_SEEK_DIR_CUR), 0u);
    EXPECT_EQ(s.read(&c, 1), 0u);
}

// The stream may be initialized again and again while closed, but not while open. A block of size
// 0 is accepted, yet the stream is at its end at once and cannot be duplicated.
TEST(MemStream, InitializeRules) {
    uint8_t block[4] = {1, 2, 3, 4};
    QNIOMemStream s;
    EXPECT_EQ(s.initialize(block, 0), 0u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(s.duplicate(), nullptr);
    s.open();
    EXPECT_EQ(s.initialize(block, 4), QN_STS_IO_INVALID_STATE);
    EXPECT_EQ(s.initialize(8), QN_STS_IO_INVALID_STATE);
    s.close();
    EXPECT_EQ(s.initialize(nullptr, 8), 0u);  // owns a new block of 8
    EXPECT_NE(s.getBuffer(), nullptr);
    EXPECT_EQ(s.getSize(), 8u);
    EXPECT_EQ(s.initialize(16), 0u);  // the owned block of 8 is released
    EXPECT_EQ(s.getSize(), 16u);
    EXPECT_EQ(s.initialize(block, 4), 0u);  // the owned block of 16 too; the stream ends borrowing
    EXPECT_EQ(s.getBuffer(), block);
}

// The duplicate of a borrowing stream shares the block and has its own open state, so it must be
// opened separately. Both streams are gone when the block is checked, and neither may have freed
// it.
TEST(MemStream, BorrowedBlockOutlivesStreamAndDuplicate) {
    std::vector<uint8_t> block{'a', 'b', 'c'};
    {
        QNIOMemStream s;
        s.initialize(block.data(), block.size());
        std::unique_ptr<QNIOStreamInf> dup(s.duplicate());
        ASSERT_NE(dup, nullptr);
        EXPECT_FALSE(dup->isOpen());
        dup->open();
        dup->write("z", 1);
    }
    EXPECT_EQ(block[0], 'z');  // the duplicate wrote through to the shared block
}

namespace {

// Allocation hooks that fail once a budget of bytes is spent.
size_t g_budget = 0;
// Counts the blocks given back through countingFree; a test that reads it resets it first.
int g_releases = 0;
// Freeing gives nothing back to the budget, so it limits the sum of all requests, not the memory
// in use. With a budget of 16, one request for 16 succeeds and the next one for 32 gets null.
void* budgetAlloc(size_t n) {
    if (n > g_budget) return nullptr;
    g_budget -= n;
    return malloc(n);
}
void countingFree(void* p) {
    ++g_releases;
    free(p);
}

// Goes by length, because the contents may hold zero bytes, as in the gap test.
std::string contentsOf(QNIODynamicMemStream& s) {
    return std::string(reinterpret_cast<const char*>(s.getBuffer()), s.getLength());
}

}  // namespace

// Factors 1.01 and 2.0 are accepted, 1.0 and 2.5 refused. A factor of 1 or less could never
// enlarge the block.
TEST(DynamicMemStream, InitializeChecksFactorAndState) {
    const struct {
        float factor;
        QNStatus status;
    } cases[] = {{1.0f, QN_STS_IO_INVALID_ARGUMENTS},
                 {2.5f, QN_STS_IO_INVALID_ARGUMENTS},
                 {0.0f, QN_STS_IO_INVALID_ARGUMENTS},
                 {2.0f, 0},
                 {1.01f, 0}};
    for (const auto& c : cases) {
        QNIODynamicMemStream s;
        EXPECT_EQ(s.initialize(64, c.factor), c.status) << c.factor;
        EXPECT_FALSE(s.isOpen());
    }
    QNIODynamicMemStream s;
    // 1 stands for no recorded error; it comes back after a successful call.
    EXPECT_EQ(s.getLastError(), 1u);
    s.initialize(64, 2.0f);
    s.open();
    EXPECT_EQ(s.initialize(64, 2.0f), QN_STS_IO_INVALID_STATE);
}

// The new capacity is the old one times the factor, rounded down, or the needed length if that is
// larger. 4096 * 1.6 gives 6553, and the 6554th byte raises it to 10484. With factor 2.0, 20000
// bytes exceed 8192 and get exactly 20000. Multiplying 0 would not help, so there the needed 10
// decides. In the last case 10 bytes just fill the block and nothing grows.
TEST(DynamicMemStream, GrowthFactorsAndLimits) {
    const struct {
        uint32_t initial;
        float factor;
        std::vector<uint32_t> writes;
        uint32_t capacity;
    } cases[] = {
        {4096, 1.6f, {4097}, 6553}, {4096, 1.6f, {4097, 6553 - 4097 + 1}, 10484},
        {4096, 2.0f, {4097}, 8192}, {4096, 2.0f, {20000}, 20000},
        {0, 1.5f, {10}, 10},        {10, 1.5f, {10}, 10},
    };
    for (const auto& c : cases) {
        QNIODynamicMemStream s;
        ASSERT_EQ(s.initialize(c.initial, c.factor), 0u);
        s.open();
        uint32_t total = 0;
        for (uint32_t n : c.writes) {
            std::vector<uint8_t> bytes(n, static_cast<uint8_t>(n));
            EXPECT_EQ(s.write(bytes.data(), n), n);
            total += n;
        }
        EXPECT_EQ(s.getCapacity(), c.capacity) << c.initial << " " << c.factor;
        EXPECT_EQ(s.getLength(), total);
    }
}

// The seek goes to 5 + 10 = 15, and the byte written there makes the length 16. Bytes 5 to 14 were
// never written and must be zero, not whatever the memory held.
TEST(DynamicMemStream, SeekPastEndZeroFillsGap) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    s.open();
    s.write("abcde", 5);
    EXPECT_EQ(s.seek(10, QN_IO_SEEK_DIR_END), 0u);
    EXPECT_EQ(s.write("z", 1), 1u);
    EXPECT_EQ(s.getLength(), 16u);
    EXPECT_EQ(contentsOf(s), std::string("abcde") + std::string(10, '\0') + "z");
}

// A read that starts past the length gives 0 bytes and pulls the position back from 7 to 3. From
// position 1 a request for 4 bytes gets the 2 that remain.
TEST(DynamicMemStream, ReadPastEndReturnsToLength) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    s.open();
    s.write("abc", 3);
    s.seek(7, QN_IO_SEEK_DIR_BEG);
    char buf[4];
    EXPECT_EQ(s.read(buf, 4), 0u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(s.tell(), 3);
    s.seek(1, QN_IO_SEEK_DIR_BEG);
    EXPECT_FALSE(s.isEOF());
    EXPECT_EQ(s.read(buf, 4), 2u);
    EXPECT_TRUE(s.isEOF());
}

// The cases run in order on one stream, so their order matters: the refused seeks leave position
// 3, from which -1 leads to 2. The highest position accepted is 2^31 - 1; one more is refused.
TEST(DynamicMemStream, SeekAndWriteLimits) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    s.open();
    s.write("abc", 3);
    const struct {
        int64_t offset;
        QNIOSeekDir dir;
        QNStatus status;
        int64_t position;
    } cases[] = {
        {int64_t{1} << 31, QN_IO_SEEK_DIR_BEG, QN_STS_IO_INVALID_ARGUMENTS, 3},
        {-1, QN_IO_SEEK_DIR_BEG, QN_STS_FAILURE, 3},
        {-4, QN_IO_SEEK_DIR_END, QN_STS_FAILURE, 3},
        {1, static_cast<QNIOSeekDir>(1), QN_STS_FAILURE, 3},
        {-1, QN_IO_SEEK_DIR_CUR, 0, 2},
        {INT32_MAX, QN_IO_SEEK_DIR_BEG, 0, INT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.seek(c.offset, c.dir), c.status) << c.offset;
        EXPECT_EQ(s.tell(), c.position) << c.offset;
    }
    // Position 2^31 - 1: even one more byte would pass the length limit.
    EXPECT_EQ(s.write("x", 1), 0u);
    EXPECT_EQ(s.getLastError(), QN_STS_IO_OUT_OF_MEMORY);
    EXPECT_EQ(s.getLength(), 3u);
    // Zero bytes fit anywhere below the limit and change neither length nor block.
    EXPECT_EQ(s.write("x", 0), 0u);
    EXPECT_EQ(s.getLastError(), 1u);
    EXPECT_EQ(s.getLength(), 3u);
    // The far seek reserved nothing, so the block still has its initial size.
    EXPECT_EQ(s.getCapacity(), 8u);
}

// The budget covers only the first block. When growth to 32 fails, the second write stores
// nothing, although 6 more bytes would fit, and the old block and its data stay as they were.
TEST(DynamicMemStream, OutOfMemoryKeepsData) {
    g_budget = 16;
    QNIODynamicMemStream s;
    ASSERT_EQ(s.initialize(16, budgetAlloc, free, nullptr, 2.0f), 0u);
    s.open();
    EXPECT_EQ(s.write("0123456789", 10), 10u);
    EXPECT_EQ(s.write("0123456789", 10), 0u);  // needs 32 bytes, none left
    EXPECT_EQ(s.getLastError(), QN_STS_IO_OUT_OF_MEMORY);
    EXPECT_EQ(contentsOf(s), "0123456789");
    EXPECT_EQ(s.getCapacity(), 16u);
    // A duplicate needs a block of its own, which the hook now refuses.
    g_budget = 0;
    EXPECT_EQ(s.duplicate(), nullptr);

    g_budget = 0;
    QNIODynamicMemStream t;
    EXPECT_EQ(t.initialize(16, budgetAlloc, free, nullptr, 2.0f), QN_STS_IO_OUT_OF_MEMORY);
}

// The null argument means that there is no reallocation hook. The sixth byte does not fit in 4, so
// a block of 8 is allocated, the data is copied and the old block released. Destroying the stream
// makes the second release.
TEST(DynamicMemStream, GrowthWithoutReallocCopiesOldBlock) {
    g_budget = 1 << 20;
    g_releases = 0;
    {
        QNIODynamicMemStream s;
        ASSERT_EQ(s.initialize(4, budgetAlloc, countingFree, nullptr, 2.0f), 0u);
        s.open();
        s.write("abcdef", 6);
        EXPECT_EQ(s.getCapacity(), 8u);
        EXPECT_EQ(g_releases, 1);
        EXPECT_EQ(contentsOf(s), "abcdef");
    }
    EXPECT_EQ(g_releases, 2);
}

// The string is returned in a block of its own, which the caller frees, and the position moves
// behind the NUL: "ab" ends at 2, so reading goes on at 3.
TEST(DynamicMemStream, ReadStringOverride) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    EXPECT_EQ(s.readString(0), nullptr);  // closed
    s.open();
    s.write("ab\0cd", 5);
    s.seek(0, QN_IO_SEEK_DIR_BEG);
    char* text = s.readString(0);
    ASSERT_NE(text, nullptr);
    // Comparing three bytes includes the terminating NUL.
    EXPECT_EQ(std::memcmp(text, "ab", 3), 0);
    free(text);
    EXPECT_EQ(s.tell(), 3);
    EXPECT_EQ(s.readString(0), nullptr);  // no NUL in the rest: everything consumed
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(s.tell(), 5);
}

// The block passes to the caller, who must free it, and the stream is left closed with capacity 0.
// It can be opened again without initialize; the next write then gets a new block.
TEST(DynamicMemStream, DetachAndClose) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    s.open();
    s.write("abc", 3);
    void* block = nullptr;
    EXPECT_EQ(s.detachAndClose(block), 0u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
    free(block);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.tell(), 4294967295);
    EXPECT_EQ(s.getCapacity(), 0u);
    s.open();
    EXPECT_EQ(s.write("xyz", 3), 3u);
    EXPECT_EQ(contentsOf(s), "xyz");
}

// Unlike the borrowing fixed stream, this one copies its data, capacity and factor. The duplicate
// starts at position 0, so X replaces the "a", while the original still stands at 3 and appends
// its Y.
TEST(DynamicMemStream, DuplicateIsIndependentCopy) {
    QNIODynamicMemStream s;
    s.initialize(8, 1.5f);
    s.open();
    s.write("abc", 3);
    std::unique_ptr<QNIODynamicMemStream> d(static_cast<QNIODynamicMemStream*>(s.duplicate()));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->getCapacity(), 8u);
    EXPECT_EQ(d->getGrowthFactor(), 1.5f);
    d->open();
    d->write("X", 1);
    s.write("Y", 1);
    EXPECT_EQ(contentsOf(*d), "Xbc");
    EXPECT_EQ(contentsOf(s), "abcY");
}

// A closed stream moves no bytes in either direction and reports the same position as one never
// opened.
TEST(DynamicMemStream, ClosedStreamTransfersNothing) {
    QNIODynamicMemStream s;
    s.initialize(8, 2.0f);
    s.open();
    s.close();
    char c = 'x';
    EXPECT_EQ(s.write(&c, 1), 0u);
    EXPECT_EQ(s.read(&c, 1), 0u);
    EXPECT_EQ(s.tell(), 4294967295);
}

}  // namespace memstreamtest
