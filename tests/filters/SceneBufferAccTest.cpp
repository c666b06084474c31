#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNISceneBuffer.h"
#include "QNISceneBufferAcc.h"
#include "QNUtilException.h"

namespace Quenlo::test::scenebufferacctest {
namespace {

// A heap that refuses its n-th allocation (counted from 1; 0 never) and counts live blocks, so a
// failed alloc() can be seen to give back what it took.
struct FailingHeap {
    static inline int failAt = 0;
    static inline int calls = 0;
    static inline int live = 0;
    template <typename P>
    static P* allocate(size_t count) {
        if (++calls == failAt) return nullptr;
        ++live;
        return new P[count];
    }
    template <typename P>
    static void free(P* block) {
        --live;
        delete[] block;
    }
    static void reset(int n) {
        failAt = n;
        calls = 0;
        live = 0;
    }
};

// A buffer to view: owned planes, or a window of a wider parent.
struct Shape {
    const char* name;
    uint16_t bands;
    uint32_t cols, rows;
    // Window of a parent this much wider and taller, at this offset; 0 for an owning buffer.
    uint32_t extraCols, extraRows, colOffset, rowOffset;
};

const Shape kShapes[] = {
    {"owned_3x4x2", 2, 3, 4, 0, 0, 0, 0},
    {"one_row", 3, 5, 1, 0, 0, 0, 0},
    {"no_rows", 2, 4, 0, 0, 0, 0, 0},
    {"window_stride_exceeds_columns", 3, 4, 3, 5, 2, 2, 1},
    {"window_of_one_column", 1, 1, 4, 6, 0, 3, 0},
};

template <typename T>
class SceneBufferAccTest : public testing::Test {};
using SampleTypes = testing::Types<uint8_t, int8_t, uint16_t, int16_t, float, double>;
TYPED_TEST_SUITE(SceneBufferAccTest, SampleTypes);

// Every row pointer lies where the invariant puts it, and a write through the accessor lands on
// the buffer's own sample (and nowhere outside the window).
TYPED_TEST(SceneBufferAccTest, RowsFollowTheBufferStride) {
    using T = TypeParam;
    const QNIDataType type = dataTypeOf<T>();
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        const QNIPixel pixel(QNIColorSpace::MULTISPECTRAL, s.bands, type);
        QNISceneBuffer parent(pixel, s.cols + s.extraCols, s.rows + s.extraRows);
        std::unique_ptr<QNISceneBuffer> window;
        if (s.extraCols || s.extraRows)
            window =
                std::make_unique<QNISceneBuffer>(parent, s.colOffset, s.rowOffset, s.cols, s.rows);
        const QNISceneBuffer& buffer = window ? *window : parent;

        QNISceneBufferAcc<T> acc(buffer);
        EXPECT_FALSE(acc.isReady());
        ASSERT_EQ(acc.alloc(), QN_STS_SUCCESS);
        ASSERT_TRUE(acc.isReady());
        for (uint16_t b = 0; b < s.bands; ++b) {
            for (uint32_t r = 0; r < s.rows; ++r) {
                EXPECT_EQ(acc[b][r], static_cast<T*>(buffer.getBandData(b)) +
                                         size_t(r) * buffer.getTotalNumCols());
                for (uint32_t c = 0; c < s.cols; ++c) acc[b][r][c] = T(1 + b + r + c);
            }
        }
        for (uint16_t b = 0; b < s.bands; ++b) {
            for (uint32_t r = 0; r < parent.getNumRows(); ++r) {
                for (uint32_t c = 0; c < parent.getNumCols(); ++c) {
                    const bool inside = c >= s.colOffset && c < s.colOffset + s.cols &&
                                        r >= s.rowOffset && r < s.rowOffset + s.rows;
                    const T expected =
                        inside ? T(1 + b + (r - s.rowOffset) + (c - s.colOffset)) : T(0);
                    EXPECT_EQ(*static_cast<T*>(parent.getSample(c, r, b)), expected)
                        << "band " << b << " row " << r << " col " << c;
                }
            }
        }
        const QNISceneBufferAcc<T>& reader = acc;
        if (s.rows && s.cols) {
            EXPECT_EQ(reader[0][0][0], T(1));
        }
    }
}

TYPED_TEST(SceneBufferAccTest, BufferWithoutBandsGivesAnEmptyTable) {
    const QNISceneBuffer empty;
    FailingHeap::reset(0);
    {
        QNISceneBufferAcc<TypeParam, FailingHeap> acc(empty);
        EXPECT_EQ(acc.alloc(), QN_STS_SUCCESS);
        EXPECT_TRUE(acc.isReady());
        EXPECT_EQ(FailingHeap::live, 1);
    }
    EXPECT_EQ(FailingHeap::live, 0);
}

// A refused allocation at any step gives 50008, leaves the accessor empty and nothing allocated;
// the user's throw carries the status.
TYPED_TEST(SceneBufferAccTest, AllocationFailureFreesWhatWasMade) {
    const QNIPixel pixel(QNIColorSpace::MULTISPECTRAL, 4, dataTypeOf<TypeParam>());
    const QNISceneBuffer buffer(pixel, 3, 2);
    for (int failAt = 1; failAt <= 5; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        FailingHeap::reset(failAt);
        {
            QNISceneBufferAcc<TypeParam, FailingHeap> acc(buffer);
            EXPECT_EQ(acc.alloc(), QN_STS_MEMORY_ALLOCATION_FAILED);
            EXPECT_FALSE(acc.isReady());
            EXPECT_EQ(FailingHeap::live, 0);
        }
        EXPECT_EQ(FailingHeap::live, 0);
    }
    FailingHeap::reset(4);  // the third band of four
    try {
        QNISceneBufferAcc<TypeParam, FailingHeap> acc(buffer);
        if (QNStatus sts = acc.alloc()) throw QNUtilException(sts);
        FAIL() << "no failure";
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, QN_STS_MEMORY_ALLOCATION_FAILED);
    }
    EXPECT_EQ(FailingHeap::live, 0);
}

}  // namespace
}  // namespace Quenlo::test::scenebufferacctest
