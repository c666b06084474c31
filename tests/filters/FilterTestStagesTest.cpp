/*
 * Checks the test helpers themselves: that the instrumented stage logs reads, strips and rows
 * correctly, and that the fake mask source scales and clips its rectangle.
 */
#include <gtest/gtest.h>

#include "../raster/pipeline/PipelineTestSupport.h"
#include "FilterTestStages.h"
#include "QNIMask.h"
#include "RC.h"

namespace Quenlo::test::filterteststagestest {

TEST(FilterTestStages, InstrumentedStageRecordsReadsAndRows) {
    RC<QNIImageStage> reader;
    reader = makeReader(8, 10, QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    // create hands over a count of 1 and the RC holds its own, so the first one is dropped.
    reader->release();
    RC<InstrumentedStage> stage;
    stage = InstrumentedStage::create(reader);
    stage->release();
    stage->setStripHeight(4);
    const QNIScene scene(0, 1, 8, 9, 1);
    QNISceneBuffer buffer(stage->getPixelProps(), 8, 4);
    ASSERT_EQ(stage->readBegin(stage->getPixelProps(), scene), QN_STS_SUCCESS);
    for (uint32_t s = 0; s < stage->getNumStrips(); ++s) {
        ASSERT_EQ(stage->readStrip(buffer, stage->getStripScene(s)), QN_STS_SUCCESS);
    }
    EXPECT_EQ(stage->openReads(), 1u);
    ASSERT_EQ(stage->readEnd(), QN_STS_SUCCESS);
    ASSERT_EQ(stage->reads.size(), 1u);
    // Nine rows in strips of four make 4 + 4 + 1.
    EXPECT_EQ(stage->reads[0].strips.size(), 3u);
    EXPECT_EQ(stage->rowsDelivered(), 9u);
    const auto counts = stage->rowCounts(1);
    EXPECT_EQ(counts.size(), 9u);
    // Keys are scene rows, so they start at 1, not 0.
    EXPECT_EQ(counts.begin()->first, 1);
    EXPECT_EQ(stage->openReads(), 0u);
    EXPECT_EQ(stage->magnifications(), std::vector<double>{1.0});
}

TEST(FilterTestStages, FakeMaskSourceScalesItsRectangle) {
    RC<FakeMaskSource> source;
    source = FakeMaskSource::create(QNIGeomRect<int, true>{2, 2, 5, 3});
    source->release();
    QNIMask mask;
    ASSERT_EQ(source->getMask(QNIScene(1, 0, 4, 4, 1), mask), QN_STS_SUCCESS);
    // Arguments are row, then column. In this scene the rectangle covers rows 2 to 3 and columns 1
    // to 3.
    EXPECT_FALSE(mask(1, 0));
    EXPECT_TRUE(mask(2, 1));
    EXPECT_TRUE(mask(3, 3));
    EXPECT_FALSE(mask(4, 1));
    ASSERT_EQ(source->getMask(QNIScene(0, 0, 4, 4, 0.5), mask), QN_STS_SUCCESS);
    // At half size the rectangle shrinks to row 1, columns 1 to 2.
    EXPECT_TRUE(mask(1, 1));
    EXPECT_TRUE(mask(1, 2));
    EXPECT_FALSE(mask(1, 3));
    EXPECT_EQ(source->scenes.size(), 2u);
}

}  // namespace Quenlo::test::filterteststagestest
