// Sample data types, checked text copies, reference counts, box overlap and the mutex.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base.h"
#include "LidarTestCases.h"
#include "Mutex.h"

namespace basetest {

using namespace Quenlo;

namespace {

// Shared with the library, so the expected boxes below use the same infinity that Bounds uses.
constexpr double kInf = Bounds::kInf;

// In each row of kTypes the second byte of the code equals the byte width, bit 0 goes with
// isSigned and bit 1 with isFloat. FLOAT64, 0x803, is thus 8 bytes wide, signed and floating. A
// new row should keep this pattern.
struct TypeCase {
    const char* label;
    uint32_t code;
    const char* name;
    size_t bytes;
    bool isSigned;
    bool isFloat;
};
LIDAR_CASE_PRINTS_LABEL(TypeCase)

const TypeCase kTypes[] = {
    {"INVALID", 0x000, "INVALID", 0, false, false}, {"UINT8", 0x100, "UINT8", 1, false, false},
    {"SINT8", 0x101, "SINT8", 1, true, false},      {"UINT16", 0x200, "UINT16", 2, false, false},
    {"SINT16", 0x201, "SINT16", 2, true, false},    {"UINT32", 0x400, "UINT32", 4, false, false},
    {"SINT32", 0x401, "SINT32", 4, true, false},    {"FLOAT32", 0x403, "FLOAT32", 4, true, true},
    {"UINT64", 0x800, "UINT64", 8, false, false},   {"SINT64", 0x801, "SINT64", 8, true, false},
    {"FLOAT64", 0x803, "FLOAT64", 8, true, true},
};

class DataTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DataTypes, CodeNameAndWidthAgree) {
    const TypeCase& c = GetParam();
    const DataType type = DataType(c.code);
    EXPECT_STREQ(DataTypeUtils::toString(type), c.name);
    EXPECT_EQ(DataTypeUtils::toDataType(c.name), c.code);
    EXPECT_EQ(DataTypeUtils::byteWidth(type), c.bytes);
    EXPECT_EQ(DataTypeUtils::bitWidth(type), c.bytes * 8);
    EXPECT_EQ(DataTypeUtils::isSigned(type), c.isSigned);
    EXPECT_EQ(DataTypeUtils::isFloat(type), c.isFloat);
}

INSTANTIATE_TEST_SUITE_P(Lidar, DataTypes, ::testing::ValuesIn(kTypes), lidartest::CaseName());

// Name lookup ignores case, so "Sint16" gives 513 (0x201), but the whole text must match: a
// trailing space is enough to miss. A miss and a null name both give 0, the code of INVALID, so a
// caller can't tell an unknown name from "INVALID".
TEST(DataTypeNames, UnknownCodesAndNames) {
    struct {
        const char* name;
        uint32_t code;
    } names[] = {{"Sint16", 513}, {"float64", 2051}, {"", 0},      {nullptr, 0},
                 {"INT8", 0},     {"INVALID", 0},    {"UINT8 ", 0}};
    for (const auto& c : names)
        EXPECT_EQ(DataTypeUtils::toDataType(c.name), c.code) << (c.name ? c.name : "null");
    // 1026 is 0x402, four bytes wide with the float bit but no sign bit, which matches no row of
    // kTypes.
    EXPECT_STREQ(DataTypeUtils::toString(DataType(1026)), "UNKNOWN");
    EXPECT_STREQ(DataTypeUtils::toString(DataType(0)), "INVALID");
}

// The limit counts characters before the terminator, so "abcdef" with 3 gives "abc" plus its NUL.
// A limit of 0 still gives an allocated empty text, not null.
TEST(Strdup, CopiesAtMostTheLimit) {
    struct {
        const char* text;
        size_t max;
        const char* expected;
    } cases[] = {{"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"", 4, ""}, {"abc", 0, ""}};
    for (const auto& c : cases) {
        char* copy = STRDUP(c.text, c.max);
        EXPECT_STREQ(copy, c.expected) << c.text << " max " << c.max;
        XDEALLOC(copy);
    }
    char* whole = STRDUP("abcdef");
    EXPECT_STREQ(whole, "abcdef");
    XDEALLOC(whole);
    // Null text gives a null result in both forms, and XDEALLOC takes null, so a caller may
    // release the result without testing it.
    EXPECT_EQ(STRDUP(nullptr), nullptr);
    EXPECT_EQ(STRDUP(nullptr, 5), nullptr);
    XDEALLOC(nullptr);
}

// The flag belongs to the test and must outlive the object. It lets the test see the destruction
// without touching freed memory.
class Counted : public Object {
public:
    explicit Counted(bool& destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST(Object, LastReleaseDestroys) {
    bool destroyed = false;
    const Counted* object = new Counted(destroyed);
    // The first retain returns 2 because a new object already holds one reference, its creator's.
    // Both calls work through a const pointer.
    EXPECT_EQ(object->retain(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->release(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(Bounds, DefaultIsEmptyAndHugeIsWholeSpace) {
    const Bounds empty;
    EXPECT_EQ(empty, (Bounds{kInf, -kInf, kInf, -kInf, kInf, -kInf}));
    EXPECT_EQ(Bounds::Huge(), (Bounds{-kInf, kInf, -kInf, kInf, -kInf, kInf}));
    // Comparing addresses shows that Huge hands out one shared object, not a new box for each
    // call.
    EXPECT_EQ(&Bounds::Huge(), &Bounds::Huge());
}

struct OverlapCase {
    const char* label;
    Bounds source;
    Bounds query;
    double expected;
};
LIDAR_CASE_PRINTS_LABEL(OverlapCase)

const Bounds kCube{0, 10, 0, 10, 0, 10};
// Each axis gives the share of the source's extent that the query covers, and the shares are
// multiplied. In HalfOnX the query covers 5 of 10 on x and everything on y and z, giving 0.5;
// ProductOfAxes is 0.5 * 0.5 * 0.5 = 0.125. An axis that is infinite or flat in the source, or
// empty in the query, counts as 1, which is why the default box as a query gives 1 and not 0.
const OverlapCase kOverlaps[] = {
    {"HalfOnX", kCube, {5, 20, 0, 10, -kInf, kInf}, 0.5},
    {"DisjointOnX", kCube, {20, 30, 0, 10, -kInf, kInf}, 0},
    {"TouchingOnX", kCube, {10, 30, 0, 10, 0, 10}, 0},
    {"InfiniteSourceAxis", {-kInf, kInf, 0, 10, 0, 10}, {5, 6, 0, 10, 0, 10}, 1},
    {"EmptyQueryAxisCountsWhole", kCube, {5, 5, 0, 5, 0, 10}, 0.5},
    {"FlatSourceAxisCountsWhole", {3, 3, 0, 10, 0, 10}, {5, 6, 0, 5, 0, 10}, 0.5},
    {"ProductOfAxes", kCube, {0, 5, 0, 5, 0, 5}, 0.125},
    {"HugeQuery", kCube, Bounds::Huge(), 1},
    {"EmptyQuery", kCube, Bounds(), 1},
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, FractionOfSourceInsideQuery) {
    EXPECT_DOUBLE_EQ(Bounds::overlapFraction(GetParam().source, GetParam().query),
                     GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lidar, Overlap, ::testing::ValuesIn(kOverlaps), lidartest::CaseName());

// Threads that add to a plain counter under the mutex lose none of their additions.
TEST(Mutex, ExcludesOtherThreads) {
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<Mutex> hold(mutex);
                ++counter;
            }
        });
    // The threads hold references to the mutex and the counter, so they must end before either is
    // read or destroyed. The total is 4 * 20000 = 80000.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace

}  // namespace basetest
