/*
 * Exercises QNIImageFilter as a link in a chain of stages that ends in a test reader. Queries,
 * overrides, strip settings and delegates pass down from the last stage to the reader, while
 * pixels and progress come back up. Ownership runs the same way: a stage holds a reference to the
 * one before it, so letting go of the last stage can free the whole chain. Destruction counters
 * and recorded progress values make these effects visible, and a filter built from mixins shows
 * what changes when a stage keeps its own strip height and delegates.
 */
#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNIImageFilter.h"
#include "QNIModificationFlags.h"
#include "QNIOverrideDelegates.h"
#include "QNIOverrideStripHeight.h"
#include "RC.h"

namespace imagefiltertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// A transparent filter that counts its destruction.
class PlainFilter : public QNIImageFilter {
public:
    explicit PlainFilter(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~PlainFilter() override {
        if (m_destroyed) ++*m_destroyed;
    }
    // Puts a new filter on top of the chain and moves the handle to it. init() must run before the
    // assignment, because the filter's reference keeps the old stage alive once the handle drops
    // it. The final release() gives up the creation reference; after a failed init() that destroys
    // the filter and leaves the handle on the old stage.
    static QNStatus push(RC<QNIImageStage>& stage, int* destroyed = nullptr) {
        PlainFilter* filter = new PlainFilter(destroyed);
        const QNStatus status = filter->init(stage.get());
        if (status == QN_STS_SUCCESS) stage = filter;
        filter->release();
        return status;
    }

private:
    int* m_destroyed;
};

// A 64 by 48 reader with one plain filter above it. The second handle on the reader lets a test
// look beneath the filter.
struct Chain {
    Chain() {
        reader = makeReader(64, 48, QNIColorSpace::RGB, 3, QNIDataType::UINT8);
        reader->release();
        stage = reader.get();
        PlainFilter::push(stage);
    }
    RC<TestReader> reader;
    RC<QNIImageStage> stage;
};

}  // namespace

TEST(ImageFilter, ForwardsQueriesAndAddsUnknown) {
    Chain c;
    EXPECT_EQ(c.stage->getPreviousStage(), c.reader.get());
    EXPECT_EQ(c.stage->getWidth(), 64u);
    EXPECT_EQ(c.stage->getHeight(), 48u);
    // Comparing addresses shows that the filter hands out the reader's own objects, not equal
    // copies.
    EXPECT_EQ(&c.stage->getPixelProps(), &c.reader->getPixelProps());
    EXPECT_EQ(&c.stage->getMetadata(), &c.reader->getMetadata());
    // A scene covering the whole image at magnification 1 adds nothing in the reader, so the
    // filter's own flag stands alone; the 10 by 10 scene below also brings up the reader's crop
    // flag.
    EXPECT_EQ(c.stage->getModifications(QNIScene(0, 0, 64, 48, 1)), QNI_MOD_UNKNOWN);
    EXPECT_EQ(c.stage->getModifications(QNIScene(0, 0, 10, 10, 1)),
              QNI_MOD_UNKNOWN | QNI_MOD_CROPPED);
    // Overrides land on the reader below.
    QNIPixel background(c.reader->getPixelProps());
    background.setSampleValuesUint8(5);
    ASSERT_EQ(c.stage->overrideBackgroundPixel(&background), QN_STS_SUCCESS);
    ASSERT_NE(c.reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(*c.reader->getBackgroundPixel(), background);
}

TEST(ImageFilter, StripHeightAndDelegatesBelongToThePreviousStage) {
    Chain c;
    EXPECT_EQ(c.stage->setStripHeight(5), QN_STS_SUCCESS);
    EXPECT_EQ(c.reader->getStripHeight(), 5u);
    EXPECT_EQ(c.stage->getStripHeight(), 5u);

    // Reader and filter share this delegate. Each reports 0 at begin, 0/2 and 1/2 for the two
    // strips and 1 at end, which gives eight values in pairs.
    RecordingProgress progress;
    c.stage->setProgressDelegate(&progress);
    EXPECT_EQ(c.reader->getProgressDelegate(), &progress);
    const QNIPixel& pixel = c.stage->getPixelProps();
    const QNIScene scene(0, 0, 64, 10, 1);
    ASSERT_EQ(c.stage->readBegin(pixel, scene), QN_STS_SUCCESS);
    // Room for one strip only; it is refilled for the two strips that 10 rows make at a strip
    // height of 5.
    QNISceneBuffer buffer(pixel, 64, 5);
    for (uint32_t i = 0; i < c.stage->getNumStrips(); ++i) {
        const QNIScene strip = c.stage->getStripScene(i);
        ASSERT_EQ(c.stage->readStrip(buffer, strip), QN_STS_SUCCESS);
        EXPECT_TRUE(holdsPattern(buffer, strip));
    }
    ASSERT_EQ(c.stage->readEnd(), QN_STS_SUCCESS);
    // Each step is reported by the reader, then by the filter.
    EXPECT_EQ(progress.values,
              (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(c.reader->log, (std::vector<std::string>{"begin", "strip", "strip", "end"}));
    // The strip count belongs to a read in progress and drops back to 0 after readEnd().
    EXPECT_EQ(c.reader->getNumStrips(), 0u);
}

TEST(ImageFilter, ChangePreviousStage) {
    int destroyed = 0;
    TestReader* reader =
        makeReader(8, 8, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, true, &destroyed);
    PlainFilter* filter = new PlainFilter();
    filter->init(reader);
    reader->release();  // the filter holds the only reference now
    // Passing the stage already held must not release it before taking the new reference: the
    // filter has the only one, so the reader would be destroyed in between.
    filter->changePreviousStage(reader);
    EXPECT_EQ(destroyed, 0);

    TestReader* other =
        makeReader(8, 8, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, true, &destroyed);
    filter->changePreviousStage(other);
    // The filter took its own reference to the new stage, so the creation reference can go. From
    // here on the first reader is gone and its pointer must not be used.
    other->release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(filter->getPreviousStage(), other);

    filter->releasePreviousStageNow();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(filter->getPreviousStage(), nullptr);
    filter->release();
    // The filter was made without a counter and had already let go of its stage, so a third count
    // here would mean a second release of the same reader.
    EXPECT_EQ(destroyed, 2);
}

TEST(ImageFilter, ReleasingTheLastStageFreesTheChain) {
    int destroyed = 0;
    RC<QNIImageStage> stage;
    stage = makeReader(8, 8, QNIColorSpace::RGB, 3, QNIDataType::UINT16, true, &destroyed);
    // The handle added a reference to the one from creation; dropping the latter leaves the chain
    // owned by the handle alone.
    stage->release();
    ASSERT_EQ(PlainFilter::push(stage, &destroyed), QN_STS_SUCCESS);
    ASSERT_EQ(PlainFilter::push(stage, &destroyed), QN_STS_SUCCESS);
    EXPECT_EQ(destroyed, 0);
    stage.reset();
    // One reader and two filters: the top filter goes first and each stage releases the one before
    // it.
    EXPECT_EQ(destroyed, 3);
}

namespace {

// A filter that keeps its own strip height and delegates.
class OwnStripFilter : public QNIOverrideStripHeight<QNIOverrideDelegates<QNIImageFilter>> {};

}  // namespace

TEST(ImageFilter, MixinsKeepTheirOwnStripHeightAndDelegates) {
    Chain c;
    OwnStripFilter* own = new OwnStripFilter();
    own->init(c.stage.get());
    // Safe only after init(), since the handle gives up the plain filter here and the new filter
    // must already hold it. The chain is now reader, plain filter, own filter.
    c.stage = own;
    own->release();
    RecordingProgress filterProgress;
    RecordingProgress readerProgress;
    own->setProgressDelegate(&filterProgress);
    c.reader->setProgressDelegate(&readerProgress);
    ASSERT_EQ(own->setStripHeight(5), QN_STS_SUCCESS);
    // The reader still has its default of 16, so the new height stopped at the mixin.
    EXPECT_EQ(c.reader->getStripHeight(), 16u);
    EXPECT_EQ(own->getStripHeight(), 5u);

    const QNIPixel& pixel = own->getPixelProps();
    ASSERT_EQ(own->readBegin(pixel, QNIScene(0, 0, 64, 10, 1)), QN_STS_SUCCESS);
    // Ten rows make two strips at a height of 5, but a single one at the reader's height of 16.
    EXPECT_EQ(own->getNumStrips(), 2u);
    EXPECT_EQ(c.reader->getNumStrips(), 1u);  // the reader's strips are its own
    // No strip was read in between, so each stage reports only the 0 of begin and the 1 of end.
    ASSERT_EQ(own->readEnd(), QN_STS_SUCCESS);
    EXPECT_EQ(filterProgress.values, (std::vector<float>{0.0f, 1.0f}));
    // The plain filter between them reports to the reader's delegate too.
    EXPECT_EQ(readerProgress.values, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
}

}  // namespace imagefiltertest
