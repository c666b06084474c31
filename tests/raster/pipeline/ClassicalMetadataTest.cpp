#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataTag.h"
#include "RC.h"

namespace classicalmetadatatest {

using namespace Quenlo;
using namespace Quenlo::test;

TEST(ClassicalMetadata, WritesWhatTheImageHas) {
    RC<TestReader> reader(makeReader(30, 20, QNIColorSpace::RGB, 3, QNIDataType::UINT8));
    reader->release();  // the handle keeps the only reference

    QNIMetadataDatabase plain;
    ASSERT_EQ(QNIMetadataEditor(plain).setClassicalMetadata(*reader), QN_STS_SUCCESS);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(QNIMetadataAcc(plain).getDimensions(w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 20u);
    // Natural dynamic range, implicit geo coordinate, no background: none of their records.
    EXPECT_FALSE(plain.has(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW));
    EXPECT_FALSE(plain.has(QNI_TAG_IMAGE_XY_ORIGIN));
    EXPECT_FALSE(plain.has(QNI_TAG_IMAGE_DEFAULT_DATA_VALUE));

    const QNIGeoCoord geo(500, 900, 2, -2, 0, 0, nullptr);
    ASSERT_EQ(reader->overrideGeoCoord(geo), QN_STS_SUCCESS);
    QNIPixel background(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    background.getSample(1).setValueFromDouble(7);
    ASSERT_EQ(reader->overrideBackgroundPixel(&background), QN_STS_SUCCESS);

    QNIMetadataDatabase full;
    ASSERT_EQ(QNIMetadataEditor(full).setClassicalMetadata(*reader), QN_STS_SUCCESS);
    QNIGeoCoord read;
    ASSERT_EQ(QNIMetadataAcc(full).getGeoCoord(read), QN_STS_SUCCESS);
    EXPECT_EQ(read, geo);
    QNIPixel readBackground(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    ASSERT_EQ(QNIMetadataAcc(full).getBackgroundPixel(readBackground), QN_STS_SUCCESS);
    EXPECT_EQ(readBackground.getSample(1).getValueAsDouble(), 7.0);
}

}  // namespace classicalmetadatatest
