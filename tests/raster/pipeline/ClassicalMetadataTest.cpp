/*
 * Checks which records setClassicalMetadata puts into a metadata database for the image of a test
 * reader. The reader is changed through its override calls, written into a fresh database, and the
 * result is examined with has() or read back through QNIMetadataAcc. Overrides have to come before
 * the write, which records the reader as it stands at that moment. The first test writes one
 * reader before and after its overrides, and the second varies pixel layout and colour table
 * together.
 */
#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataTag.h"
#include "QNIPixelLookupTable.h"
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

    // The origin, the resolution of 2 by -2 and the zero rotation all differ from or complete the
    // implicit coordinate, so equality after the round trip shows that the written records carry
    // the whole georeference.
    const QNIGeoCoord geo(500, 900, 2, -2, 0, 0, nullptr);
    ASSERT_EQ(reader->overrideGeoCoord(geo), QN_STS_SUCCESS);
    QNIPixel background(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    // Only the middle band gets a value, so reading 7 back from band 1 also shows that samples
    // keep their band position.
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

// A colour table is written for pixels that are its indices; pixels it has been applied to
// (a palette read as RGB with alpha, or as gray) are written without it.
TEST(ClassicalMetadata, WritesAColourTableForItsIndicesOnly) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    const QNIPixel gray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    const struct {
        const char* name;
        QNIColorSpace space;
        uint16_t bands;
        // A reference to one of the pixels above, which therefore have to outlive the table of
        // cases.
        const QNIPixel& entry;
        bool written;
    } cases[] = {
        {"indices_of_rgb", QNIColorSpace::GRAYSCALE, 1, rgb, true},
        {"indices_with_alpha", QNIColorSpace::GRAYSCALEA, 2, rgb, true},
        {"applied_rgba", QNIColorSpace::RGBA, 4, rgba, false},
        {"applied_rgb", QNIColorSpace::RGB, 3, rgb, false},
        {"applied_gray", QNIColorSpace::GRAYSCALE, 1, gray, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RC<TestReader> reader(makeReader(8, 4, c.space, c.bands, QNIDataType::UINT8));
        reader->release();
        QNIPixelLookupTable table(c.entry, 4);
        // One byte per band for each of the 4 entries: 12 for rgb, 16 for rgba and 4 for gray. The
        // value 7 is arbitrary, as only the presence of the record is tested.
        const std::vector<uint8_t> entries(size_t(c.entry.getNumBands()) * 4, 7);
        table.setTableEntries(entries.data());
        ASSERT_EQ(reader->overridePixelLookupTable(&table), QN_STS_SUCCESS);
        QNIMetadataDatabase db;
        ASSERT_EQ(QNIMetadataEditor(db).setClassicalMetadata(*reader), QN_STS_SUCCESS);
        EXPECT_EQ(db.has(QNI_TAG_IMAGE_INPUT_LUT), c.written);
    }
}

}  // namespace classicalmetadatatest
