/*
 * Checks that QNIPixelLookupTable replaces index samples by table entries. The tests share a small
 * table whose values encode band and entry, so an output sample shows where it came from. apply
 * reads a one-band index buffer, brings the index into the table's range and writes the entry's
 * bands to the output, within the area the two buffers share. The other tests cover refused
 * outputs, access to single entries, and copies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "QNICoreStatus.h"
#include "QNIPixelLookupTable.h"
#include "QNISceneBuffer.h"

namespace lookuptabletest {

using namespace Quenlo;

namespace {

// A ten-entry RGB table whose entry e holds (e, 10 + e, 20 + e).
QNIPixelLookupTable rgbTable() {
    // Entries are stored band after band: band b starts at b * 10, so entry 3 is made of bytes 3,
    // 13 and 23. The table is returned after `block` is gone, so it has to keep its own copy.
    QNIPixelLookupTable table(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 10);
    uint8_t block[30];
    for (int b = 0; b < 3; ++b) {
        for (int e = 0; e < 10; ++e) block[b * 10 + e] = uint8_t(b * 10 + e);
    }
    table.setTableEntries(block);
    return table;
}

}  // namespace

TEST(LookupTable, IndexesClampToTheTable) {
    struct Case {
        QNIDataType type;
        double index;
        uint8_t entry;
    };
    // Indexes below 0 and NaN take entry 0, those past the end take entry 9, and fractions are
    // cut, so 3.9 takes entry 3. The value 4e9 fits UINT32 but would turn negative if handled as a
    // signed 32-bit number.
    const Case cases[] = {
        {QNIDataType::UINT8, 0, 0},       {QNIDataType::UINT8, 5, 5},
        {QNIDataType::UINT8, 255, 9},     {QNIDataType::SINT16, -3, 0},
        {QNIDataType::UINT32, 4e9, 9},    {QNIDataType::FLOAT32, 3.9, 3},
        {QNIDataType::FLOAT32, -0.5, 0},  {QNIDataType::FLOAT64, NAN, 0},
        {QNIDataType::FLOAT64, 1e300, 9}, {QNIDataType::SINT32, 9, 9},
    };
    const QNIPixelLookupTable table = rgbTable();
    for (const Case& c : cases) {
        QNIPixel indexPixel(QNIColorSpace::GRAYSCALE, 1, c.type);
        QNISceneBuffer indexes(indexPixel, 1, 1);
        // The sample converts the double to the index type, and its bytes are then copied into the
        // one-pixel buffer.
        QNISample value(0, QNIColor::GRAY, c.type);
        value.setValueFromDouble(c.index);
        std::memcpy(indexes.getBandData(0), value.getValueAddr(), value.getNumBytes());
        QNISceneBuffer output(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 1, 1);
        ASSERT_EQ(table.apply(indexes, output), 0u);
        for (uint16_t b = 0; b < 3; ++b) {
            EXPECT_EQ(*static_cast<uint8_t*>(output.getSample(0, 0, b)), c.entry + 10 * b)
                << int(c.type) << " " << c.index;
        }
    }
}

TEST(LookupTable, AreaBandsAndRefusals) {
    const QNIPixelLookupTable table = rgbTable();
    QNISceneBuffer indexes(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8), 100, 50);
    // Setting bytes works because an index is one byte wide; every pixel gets index 2.
    std::memset(indexes.getBandData(0), 2, 100 * 50);
    // Output band 0 takes the blue entries (source band 2).
    const uint16_t blueFirst[] = {2, 0};
    QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    // The output pixel keeps the source band numbers 2 and 0, so index 2 gives 20 + 2 = 22 in band
    // 0 and 2 in band 1. Column 79, row 49 is the last pixel both buffers have.
    QNISceneBuffer output(QNIPixel(rgb, blueFirst, 2), 80, 60);
    ASSERT_EQ(table.apply(indexes, output), 0u);
    EXPECT_EQ(*static_cast<uint8_t*>(output.getSample(79, 49, 0)), 22);
    EXPECT_EQ(*static_cast<uint8_t*>(output.getSample(79, 49, 1)), 2);
    EXPECT_EQ(*static_cast<uint8_t*>(output.getSample(79, 50, 0)), 0);  // outside the area

    QNISceneBuffer wide(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 4, 4);
    EXPECT_EQ(table.apply(indexes, wide), QN_STS_DATATYPE_MISMATCH);
    // The refused call leaves the output at its initial zero.
    EXPECT_EQ(*static_cast<uint16_t*>(wide.getSample(0, 0, 0)), 0);

    QNIPixel five(QNIColorSpace::MULTISPECTRAL, 5, QNIDataType::UINT8);
    const uint16_t band4[] = {4};
    // The output asks for source band 4, but the table has bands 0 to 2.
    QNISceneBuffer pastTable(QNIPixel(five, band4, 1), 4, 4);
    EXPECT_EQ(table.apply(indexes, pastTable), QN_STS_BAD_PARAMETER);

    // With no entries there is nothing to clamp an index to, so apply is refused.
    QNIPixelLookupTable empty(rgb, 0);
    EXPECT_EQ(empty.apply(indexes, output), QN_STS_BAD_PARAMETER);
}

TEST(LookupTable, Entries) {
    QNIPixelLookupTable fresh(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 256);
    // getTableEntry hands over a new pixel that the caller has to free, or null when the index is
    // past the table.
    std::unique_ptr<QNIPixel> zero(fresh.getTableEntry(255));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->areSampleValuesMin());
    EXPECT_EQ(fresh.getTableEntry(256), nullptr);

    const QNIPixelLookupTable table = rgbTable();
    std::unique_ptr<QNIPixel> third(table.getTableEntry(3));
    EXPECT_EQ(third->getSampleValueUint8(0), 3);
    EXPECT_EQ(third->getSampleValueUint8(1), 13);
    EXPECT_EQ(third->getSampleValueUint8(2), 23);

    QNIPixelLookupTable copy(table);
    QNIPixel entry(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    entry.setSampleValuesUint8(77);
    EXPECT_EQ(copy.setTableEntry(9, entry), 0u);
    EXPECT_EQ(copy.setTableEntry(10, entry), QN_STS_BAD_PARAMETER);
    // Byte 29 is band 2 of entry 9 (2 * 10 + 9). The copy holds 77 there while the original still
    // holds 29, so they share no storage.
    EXPECT_EQ(static_cast<const uint8_t*>(copy.getTableEntries())[29], 77);
    EXPECT_EQ(static_cast<const uint8_t*>(table.getTableEntries())[29], 29);
    QNIPixelLookupTable assigned = fresh;
    // Assignment replaces the size and sample type as well: a table of 256 UINT16 entries becomes
    // one of ten UINT8 entries.
    assigned = copy;
    EXPECT_EQ(assigned.getTableSize(), 10u);
    EXPECT_EQ(static_cast<const uint8_t*>(assigned.getTableEntries())[29], 77);
}

}  // namespace lookuptabletest
