/*
 * The tests check which kernels a pixel transform filter keeps, which mask it publishes, and what
 * kernels and the histogram counter do when a strip is taller than announced or memory is refused.
 * A program-wide replacement of the non-throwing array new makes the refusals: it counts down two
 * atomics that a FailAllocations guard sets. Tests call begin() on a kernel first and arm the
 * guard just before the call under test, so the refusal lands there and not in the set-up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "KernelTestSupport.h"
#include "QNIHistogramFilter.h"
#include "QNIModificationFlags.h"
#include "QNIUniformAffineKernel.h"
#include "QNIUniformBoxKernel.h"
#include "QNIUniformPerBandKernel.h"
#include "QNUtilException.h"

namespace pixeltransformfiltertest {

// Non-throwing array allocations can be made to fail: after `gSkip` more successful ones, the
// next `gFail` return null. Only this file arms it.
namespace {
std::atomic<int> gSkip{0};
std::atomic<int> gFail{0};
}  // namespace
}  // namespace pixeltransformfiltertest

// The replacement is the program's own, outside any namespace.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    using namespace pixeltransformfiltertest;
    // While nothing is armed, gSkip is left alone. With skip 1 and fail 1, the first call takes
    // gSkip to 0 and allocates, the second takes gFail to 0 and returns null, and the third
    // allocates again.
    if (gFail.load() > 0) {
        if (gSkip.load() > 0) {
            --gSkip;
        } else {
            --gFail;
            return nullptr;
        }
    }
    // Forwarding to the throwing form keeps the memory compatible with the ordinary delete[]. The
    // function is noexcept, so a bad_alloc that got out would end the program; it becomes null
    // instead.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace pixeltransformfiltertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

const QNIPixel kGray8(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);

// Arms the refusals for one scope. Keep it inside the try block: unwinding then disarms it before
// the handler runs, and allocations made by the checks there are not refused.
struct FailAllocations {
    FailAllocations(int skip, int fail) {
        // The skip count goes first, because operator new[] looks at gFail to decide whether it is
        // armed.
        gSkip = skip;
        gFail = fail;
    }
    // A leftover gSkip does no harm: it is read only while gFail is positive, and the next guard
    // overwrites it.
    ~FailAllocations() { gFail = 0; }
};

// Returns a raw pointer that the caller must hand on, here to setKernel() or to a unique_ptr.
// Saturation 0 leaves the three bands equal, so {255, 0, 0} comes out as 54 in each.
QNIPixelTransformKernel* saturate0(const QNIPixel& p) {
    QNIUniformAffineKernel* k = QNIUniformAffineKernel::create(p);
    k->pushSaturate(0);
    return k;
}

}  // namespace

TEST(PixelTransformFilter, KernelsKeptOrDropped) {
    const QNIScene scene(0, 0, 3, 1, 1);
    struct Case {
        const char* name;
        std::function<void(QNIPixelTransformFilter&)> setUp;
        // Two separate flags, because an identity kernel that is kept is present and yet alters no
        // colour.
        bool hasKernel;
        bool altered;
        PixelValues out;
    };
    const QNIPixel& rgb = rgbOf(QNIDataType::UINT8);
    const Case cases[] = {
        {"no kernel", [](QNIPixelTransformFilter&) {}, false, false, {{255, 0, 0}, {1, 2, 3}}},
        {"identity dropped",
         [&](QNIPixelTransformFilter& f) {
             f.setKernel(QNIUniformAffineKernel::create(rgb), false);
         },
         false,
         false,
         {{255, 0, 0}, {1, 2, 3}}},
        {"identity kept",
         [&](QNIPixelTransformFilter& f) {
             f.setKernel(QNIUniformAffineKernel::create(rgb), true);
         },
         true,
         false,
         {{255, 0, 0}, {1, 2, 3}}},
        {"saturate",
         [&](QNIPixelTransformFilter& f) { f.setKernel(saturate0(rgb), false); },
         true,
         true,
         {{54, 54, 54}, {1, 1, 1}}},
        {"same kernel again",
         [&](QNIPixelTransformFilter& f) {
             f.setKernel(saturate0(rgb), false);
             // The filter is given the pointer it already holds. The read below works only if
             // setKernel() does not destroy the current kernel in favour of itself.
             f.setKernel(f.getKernel(), false);
         },
         true,
         true,
         {{54, 54, 54}, {1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<BufferImageReader> stage = pixelImage(rgb, 2, {{255, 0, 0}, {1, 2, 3}});
        RC<QNIPixelTransformFilter> filter = adopt(QNIPixelTransformFilter::create());
        ASSERT_EQ(filter->initialize(stage.get(), nullptr), QN_STS_SUCCESS);
        c.setUp(*filter);
        EXPECT_EQ(filter->getKernel() != nullptr, c.hasKernel);
        // The filter passes on the flags of its stage and adds the colour flag just for a kernel
        // that changes values.
        EXPECT_EQ(filter->getModifications(scene),
                  stage->getModifications(scene) | (c.altered ? QNI_MOD_ALTERED_COLOR : 0));
        // Starts as a failure, so that success has to be reported by the read itself.
        QNStatus status = QN_STS_FAILURE;
        std::unique_ptr<QNISceneBuffer> out =
            readInStrips(*filter, rgb, QNIScene(0, 0, 2, 1, 1), 16, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(pixelsOf(*out), c.out);
    }
}

TEST(PixelTransformFilter, PublishesOnlyTheSeamMask) {
    RC<BufferImageReader> image = pixelImage(kGray8, 1, {{1}});
    RC<InstrumentedStage> stage = adopt(InstrumentedStage::create(image.get()));
    RC<FakeMaskSource> upstream = adopt(FakeMaskSource::create({0, 0, 0, 0}));
    RC<FakeMaskSource> seam = adopt(FakeMaskSource::create({0, 0, 0, 0}));
    // The stage below gets a mask of its own, so the null expected from the filter shows that this
    // mask is not passed through.
    stage->mask = upstream.get();
    RC<QNIPixelTransformFilter> filter = adopt(QNIPixelTransformFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), nullptr), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getMask(), nullptr);
    EXPECT_EQ(filter->setSeamMask(seam.get()), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getMask(), seam.get());
    // Setting null is accepted and takes the seam mask away again; the filter does not fall back
    // to the upstream mask.
    EXPECT_EQ(filter->setSeamMask(nullptr), QN_STS_SUCCESS);
    EXPECT_EQ(filter->getMask(), nullptr);
}

TEST(PixelTransformKernel, MaskGrowsToTallerStrips) {
    // begin sizes the mask from the strip height of 2; a strip of 10 rows still works.
    RC<BufferImageReader> stage = pixelImage(kGray8, 4, PixelValues(40, {0}), {0});
    ASSERT_EQ(stage->setStripHeight(2), QN_STS_SUCCESS);
    std::unique_ptr<QNIPixelTransformKernel> k(QNIUniformPerBandKernel::create(kGray8));
    ASSERT_EQ(static_cast<QNIUniformPerBandKernel&>(*k).setLinearBrightnessAndContrast(0, 5, 1, 1),
              QN_STS_SUCCESS);
    ASSERT_EQ(k->begin(stage.get(), QNIScene(0, 0, 4, 10, 1), kGray8), QN_STS_SUCCESS);
    QNISceneBuffer buffer(kGray8, 40, 10);
    // Even rows hold 9 and odd rows 0. The kernel adds 5, so row 8 must become 14, while row 9
    // must stay 0, where an unlocked sample would become 5. Both rows lie beyond the two that
    // begin() was told of.
    for (uint32_t r = 0; r < 10; ++r) {
        for (uint32_t c = 0; c < 40; ++c)
            *static_cast<uint8_t*>(buffer.getSample(c, r, 0)) = r & 1 ? 0 : 9;
    }
    // The last column and row are inclusive: 39 and 9 cover 40 by 10 samples. The same rectangle
    // and buffer serve as source and destination, so the kernel works in place.
    const QNIPixelTransformKernel::Rect rect{0, 0, 39, 9};
    k->apply(rect, buffer, rect, buffer);
    EXPECT_EQ(sampleAt(buffer, 39, 9, 0), 0);   // locked
    EXPECT_EQ(sampleAt(buffer, 39, 8, 0), 14);  // transformed
    k->end();
}

TEST(PixelTransformKernel, RowTablesThatCannotBeHadThrow) {
    const QNIPixel& rgb = rgbOf(QNIDataType::UINT8);
    RC<BufferImageReader> stage = pixelImage(rgb, 2, {{1, 2, 3}, {4, 5, 6}});
    const QNIScene scene(0, 0, 2, 1, 1);
    const QNIPixelTransformKernel::Rect rect{0, 0, 1, 0};
    struct Case {
        const char* name;
        // A factory instead of a kernel, so that each case builds its own and the unique_ptr in
        // the loop owns it.
        std::function<QNIPixelTransformKernel*()> make;
    };
    const Case cases[] = {
        {"affine", [&] { return saturate0(rgb); }},
        {"per band",
         [&]() -> QNIPixelTransformKernel* {
             QNIUniformPerBandKernel* k = QNIUniformPerBandKernel::create(rgb);
             k->setLinearBrightnessAndContrast(0, 3, 1, 1);
             return k;
         }},
        {"box",
         [&]() -> QNIPixelTransformKernel* {
             QNIUniformBoxKernel* k = QNIUniformBoxKernel::create(rgb);
             k->setBox(3, 3, -1);
             return k;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNIPixelTransformKernel> k(c.make());
        // begin() and the buffer come before the guard; an allocation of theirs could otherwise
        // use up the single refusal meant for apply().
        ASSERT_EQ(k->begin(stage.get(), scene, rgb), QN_STS_SUCCESS);
        QNISceneBuffer buffer(rgb, 2, 1);
        try {
            FailAllocations fail(0, 1);
            k->apply(rect, buffer, rect, buffer);
            ADD_FAILURE() << "no exception";
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, QN_STS_MEMORY_ALLOCATION_FAILED);
        }
        // end() still follows the failed apply(), which keeps begin() and end() paired.
        k->end();
    }

    // The counter: weights first, then its row tables.
    std::unique_ptr<QNIHistogram> h(QNIHistogram::create(rgb));
    try {
        // One allocation passes, the weights, and the next is refused, so the row tables fail and
        // the counter throws.
        FailAllocations fail(1, 1);
        QNIHistogramFilter::calculateHistogram(stage->image(), 0, 0, 2, 1, stage.get(), *h);
        ADD_FAILURE() << "no exception";
    } catch (const QNUtilException& e) {
        EXPECT_EQ(e.status, QN_STS_MEMORY_ALLOCATION_FAILED);
    }
    // Now the very first allocation, the weights, is refused. This failure comes back as a
    // returned status with a different code, not as an exception, so callers have to handle both
    // ways.
    FailAllocations fail(0, 1);
    EXPECT_EQ(QNIHistogramFilter::calculateHistogram(stage->image(), 0, 0, 2, 1, stage.get(), *h),
              QN_STS_OUT_OF_MEMORY);
}

}  // namespace pixeltransformfiltertest
