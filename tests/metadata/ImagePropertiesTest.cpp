/*
 * Checks how image-level values such as the georeference, pixel layout, value range, lookup table
 * and statistics become tagged database records and are read back. Each test makes its own
 * database, writes through a QNIMetadataEditor bound to it, and then looks at the raw records, at
 * what the getters return, or at both. Records that the high-level setters would not write are put
 * in with db.replace or the typed setters, to see how the getters refuse or tolerate them. Many
 * statuses are compared as plain numbers, with 0 for success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIPixel.h"
#include "QNIPixelLookupTable.h"

namespace imagepropertiestest {

using namespace Quenlo;

namespace {

// PixelPropsRoundTripForEveryTypeAndScheme walks this list in step with its own typeCodes and a
// literal 8, so a change of order or length here must be made there too.
constexpr QNIDataType kAllTypes[] = {
    QNIDataType::UINT8,  QNIDataType::SINT8,  QNIDataType::UINT16,  QNIDataType::SINT16,
    QNIDataType::UINT32, QNIDataType::SINT32, QNIDataType::FLOAT32, QNIDataType::FLOAT64,
};

// Reads the record as it is stored, without the sign and range conversions of getters such as
// getGeoCoord and getDynamicRange. A failed read is a non-fatal failure that names the tag.
double storedDouble(const QNIMetadataDatabase& db, QNIMetadataTag tag) {
    double v = 0;
    EXPECT_EQ(QNIMetadataAcc(db).get_double(tag, v), 0u) << tag;
    return v;
}

}  // namespace

TEST(ImageProperties, GeoCoordYResolutionSignAndDefaults) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.setGeoCoord(QNIGeoCoord(10, 20, 0.5, -0.5, 0, 0)), 0u);
    // The y resolution went in as -0.5 and is stored as 0.5: for an unrotated coordinate with rows
    // running downward the sign is dropped on writing and put back on reading.
    EXPECT_EQ(storedDouble(db, QNI_TAG_IMAGE_Y_RESOLUTION), 0.5);
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_X_ROTATION));
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_WKT));

    // Without rotation records the reader makes the y resolution negative whatever sign is stored,
    // so 0.5 and -0.5 both read as -0.5 and 3 reads as -3. Two zeros are replaced by the defaults
    // 1 and -1. The x resolution keeps its sign, as -2 shows.
    struct Case {
        double storedX, storedY, readX, readY;
    } cases[] = {{0.5, 0.5, 0.5, -0.5}, {0.5, -0.5, 0.5, -0.5}, {0, 0, 1, -1}, {-2, 3, -2, -3}};
    for (const Case& c : cases) {
        // Only the two resolution records change from case to case; the origin written above has
        // to survive every pass.
        ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_X_RESOLUTION, c.storedX), 0u);
        ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_Y_RESOLUTION, c.storedY), 0u);
        QNIGeoCoord g;
        ASSERT_EQ(ed.getGeoCoord(g), 0u);
        EXPECT_EQ(g.getXRes(), c.readX);
        EXPECT_EQ(g.getYRes(), c.readY);
        EXPECT_EQ(g.getX(), 10);
        EXPECT_EQ(g.getY(), 20);
    }
}

TEST(ImageProperties, GeoCoordRotationAndWKTFollowTheCoordinate) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    // One non-zero rotation term, here 0.1 beside a 0, is enough for both rotation records to be
    // written.
    const QNIGeoCoord rotated(1, 2, 3, -4, 0.1, 0, "PROJCS[\"a\"]");
    ASSERT_EQ(ed.setGeoCoord(rotated), 0u);
    EXPECT_TRUE(db.has(QNI_TAG_IMAGE_X_ROTATION));
    EXPECT_TRUE(db.has(QNI_TAG_IMAGE_Y_ROTATION));
    QNIGeoCoord back;
    ASSERT_EQ(ed.getGeoCoord(back), 0u);
    EXPECT_EQ(back, rotated);

    // A plain coordinate written over it leaves no stale rotation or WKT behind.
    const QNIGeoCoord plain(5, 6, 1, -1, 0, 0);
    ASSERT_EQ(ed.setGeoCoord(plain), 0u);
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_X_ROTATION));
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_WKT));
    QNIGeoCoord again;
    ASSERT_EQ(ed.getGeoCoord(again), 0u);
    EXPECT_EQ(again, plain);

    // One rotation record alone is ignored.
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_X_ROTATION, 0.3), 0u);
    ASSERT_EQ(ed.getGeoCoord(again), 0u);
    EXPECT_EQ(again.getXRot(), 0);
    EXPECT_EQ(again.getYRot(), 0);

    // Without a WKT record the caller's WKT is kept.
    QNIGeoCoord keeps(0, 0, 1, -1, 0, 0, "mine");
    ASSERT_EQ(ed.getGeoCoord(keeps), 0u);
    EXPECT_STREQ(keeps.getWKT(), "mine");
}

// A turned, mirrored or south-up coordinate comes back with every term and sign it had: a
// quarter turn has zero resolutions, a half turn a positive y resolution.
TEST(ImageProperties, GeoCoordTurnedOrMirroredKeepsItsTerms) {
    const QNIGeoCoord cases[] = {
        QNIGeoCoord(100, 200, 0, 0, 2, 3),         // quarter turn
        QNIGeoCoord(100, 200, 0, 0, -2, -3),       // the other quarter turn
        QNIGeoCoord(100, 200, -2, 3, 0, 0),        // half turn: south-up
        QNIGeoCoord(100, 200, 2, 3, 0, 0),         // mirrored rows
        QNIGeoCoord(100, 200, -2, -3, 0, 0),       // mirrored columns
        QNIGeoCoord(100, 200, -2, 3, -0.5, 0.25),  // rotated grid, half turn
        QNIGeoCoord(100, 200, 0.25, -0.5, 3, 2),   // rotated grid, quarter turn
    };
    for (const QNIGeoCoord& geo : cases) {
        SCOPED_TRACE(testing::Message() << geo.getXRes() << " " << geo.getYRes() << " "
                                        << geo.getXRot() << " " << geo.getYRot());
        // A fresh database for each case, so that a rotation pair left by an earlier case cannot
        // make a later one pass.
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        ASSERT_EQ(ed.setGeoCoord(geo), 0u);
        // The pair is written even when both rotations are 0, as in (-2, 3, 0, 0). Its presence
        // tells the reader to take the resolutions as stored; without it the 3 would come back as
        // -3, as in GeoCoordYResolutionSignAndDefaults.
        EXPECT_TRUE(db.has(QNI_TAG_IMAGE_X_ROTATION));
        EXPECT_TRUE(db.has(QNI_TAG_IMAGE_Y_ROTATION));
        QNIGeoCoord back;
        ASSERT_EQ(ed.getGeoCoord(back), 0u);
        EXPECT_EQ(back.getXRes(), geo.getXRes());
        EXPECT_EQ(back.getYRes(), geo.getYRes());
        EXPECT_EQ(back.getXRot(), geo.getXRot());
        EXPECT_EQ(back.getYRot(), geo.getYRot());
    }
    // A rotation pair of zeros over zero resolutions is no transform: the defaults, as without
    // the pair.
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.setGeoCoord(QNIGeoCoord(1, 2, 0, 0, 0, 0)), 0u);
    // Set by hand so that both records surely exist, whatever setGeoCoord wrote for an all-zero
    // coordinate.
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_X_ROTATION, 0.0), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_Y_ROTATION, 0.0), 0u);
    QNIGeoCoord back;
    ASSERT_EQ(ed.getGeoCoord(back), 0u);
    EXPECT_EQ(back, QNIGeoCoord(1, 2, 1, -1, 0, 0));
}

TEST(ImageProperties, GeoCoordRefusals) {
    const double three[3] = {1, 2, 3};
    const float twoFloats[2] = {1, 2};
    // Laid out as 1 by 2, the two values have the right count and type for an origin, so only the
    // number of dimensions can cause the refusal.
    const uint32_t dims[2] = {1, 2};
    const double two[2] = {1, 2};
    // `changed` says whether the origin had already reached the caller's object when the read
    // failed. The origin and resolution faults leave the object alone, but a bad WKT is noticed
    // after the numbers were assigned, so a caller must not count on an untouched coordinate after
    // every error.
    struct Case {
        const char* what;
        QNIMetadataRecord bad;
        QNStatus status;
        bool changed;
    } cases[] = {
        {"origin of 3", {QNI_TAG_IMAGE_XY_ORIGIN, QNI_METADATA_FLOAT64, three, 3u}, 50028, false},
        {"float origin",
         {QNI_TAG_IMAGE_XY_ORIGIN, QNI_METADATA_FLOAT32, twoFloats, 2u},
         50021,
         false},
        {"2-D origin",
         {QNI_TAG_IMAGE_XY_ORIGIN, QNI_METADATA_FLOAT64, two, 2u, dims},
         50029,
         false},
        {"vector x res", {QNI_TAG_IMAGE_X_RESOLUTION, QNI_METADATA_FLOAT64, two, 2u}, 50029, false},
        {"float y res",
         {QNI_TAG_IMAGE_Y_RESOLUTION, QNI_METADATA_FLOAT32, twoFloats, 1u},
         50021,
         false},
        {"numeric WKT", {QNI_TAG_IMAGE_WKT, QNI_METADATA_FLOAT64, two, 1u}, 50021, true},
    };
    for (const Case& c : cases) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        ASSERT_EQ(ed.setGeoCoord(QNIGeoCoord(7, 8, 2, -2, 0, 0)), 0u);
        // One good record is swapped for a bad one in an otherwise complete georeference, so the
        // status can only come from that record.
        ASSERT_EQ(db.replace(c.bad), 0u);
        QNIGeoCoord g(0, 0, 1, -1, 0, 0, "keep");
        EXPECT_EQ(ed.getGeoCoord(g), c.status) << c.what;
        // The object starts with x 0 and the database holds 7, so x tells which of the two it now
        // has.
        EXPECT_EQ(g.getX() == 7, c.changed) << c.what;
        EXPECT_STREQ(g.getWKT(), "keep") << c.what;
    }

    // A missing record: 50503 from the accessor, no georeference for the coordinate itself.
    QNIMetadataDatabase empty;
    QNIGeoCoord g(3, 4, 1, -1, 0, 0);
    EXPECT_EQ(QNIMetadataAcc(empty).getGeoCoord(g), 50503u);
    // Starts as true so that the false expected below has to come from the call.
    bool found = true;
    EXPECT_EQ(g.readMetadata(empty, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(g, QNIGeoCoord(3, 4, 1, -1, 0, 0));

    // From here on the database named empty holds a georeference.
    ASSERT_EQ(QNIGeoCoord(9, 9, 1, -1, 0, 0, "W").writeMetadata(empty), 0u);
    ASSERT_EQ(g.readMetadata(empty, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(g, QNIGeoCoord(9, 9, 1, -1, 0, 0, "W"));
}

TEST(ImageProperties, PixelPropsRoundTripForEveryTypeAndScheme) {
    struct Scheme {
        QNIColorSpace space;
        uint16_t bands;
        uint32_t code;
    } schemes[] = {
        {QNIColorSpace::RGB, 3, 0},         {QNIColorSpace::CMYK, 4, 2},
        {QNIColorSpace::GRAYSCALE, 1, 3},   {QNIColorSpace::MULTISPECTRAL, 5, 10},
        {QNIColorSpace::GRAYSCALEA, 2, 11}, {QNIColorSpace::GRAYSCALEA_PM, 2, 12},
        {QNIColorSpace::RGBA, 4, 13},       {QNIColorSpace::RGBA_PM, 4, 14},
        {QNIColorSpace::CMYKA, 5, 15},      {QNIColorSpace::CMYKA_PM, 5, 16},
    };
    // Stored type numbers in the order of kAllTypes, which is not their numeric order: UINT32 at
    // index 4 is stored as 14 and FLOAT32 at index 6 as 1.
    const uint32_t typeCodes[] = {0, 10, 2, 11, 14, 12, 1, 16};
    for (const Scheme& s : schemes) {
        for (unsigned t = 0; t < 8; ++t) {
            QNIMetadataDatabase db;
            QNIMetadataEditor ed(db);
            const QNIPixel written(s.space, s.bands, kAllTypes[t]);
            ASSERT_EQ(ed.setPixelProps(written, false), 0u);
            // 99 is in neither code table, whereas 0 is a valid code in both and would hide a
            // getter that wrote nothing.
            uint32_t code = 99;
            ASSERT_EQ(ed.get_uint32(QNI_TAG_IMAGE_COLOR_SCHEME, code), 0u);
            EXPECT_EQ(code, s.code);
            ASSERT_EQ(ed.get_uint32(QNI_TAG_IMAGE_DATA_TYPE, code), 0u);
            EXPECT_EQ(code, typeCodes[t]);
            EXPECT_FALSE(db.has(QNI_TAG_IMAGE_BITS_PER_SAMPLE));

            // The colour space and type given here are placeholders to be overwritten from the
            // records; the band count is already that of the written pixel.
            QNIPixel read(QNIColorSpace::MULTISPECTRAL, s.bands, QNIDataType::UINT8);
            ASSERT_EQ(ed.getPixelProps(read), 0u);
            EXPECT_EQ(read, written) << colorSpaceCode(s.space) << " type " << t;
        }
    }
}

TEST(ImageProperties, PixelPropsCodesAndPrecision) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    QNIPixel twelve(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    // 12 bits is less than the 16 the type can hold, so the precision has to be recorded even
    // without forcing it.
    for (uint16_t b = 0; b < 3; ++b) twelve.getSample(b).setPrecision(12);
    ASSERT_EQ(ed.setPixelProps(twelve, false), 0u);
    uint16_t bits = 0;
    ASSERT_EQ(ed.get_uint16(QNI_TAG_IMAGE_BITS_PER_SAMPLE, bits), 0u);
    EXPECT_EQ(bits, 12);
    // Full precision writes no record unless one exists already or it is forced.
    const QNIPixel full(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    // The record holding 12 is still there and must be updated to 16, or the next reader would
    // apply the old precision to this pixel.
    ASSERT_EQ(ed.setPixelProps(full, false), 0u);
    ASSERT_EQ(ed.get_uint16(QNI_TAG_IMAGE_BITS_PER_SAMPLE, bits), 0u);
    EXPECT_EQ(bits, 16);
    // With the old record gone, the same unforced call writes none.
    ASSERT_EQ(ed.removePixelProps(), 0u);
    ASSERT_EQ(ed.setPixelProps(full, false), 0u);
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_BITS_PER_SAMPLE));
    ASSERT_EQ(ed.setPixelProps(full, true), 0u);
    EXPECT_TRUE(db.has(QNI_TAG_IMAGE_BITS_PER_SAMPLE));

    // Palette has no code; an unknown stored code leaves the caller's colour space.
    QNIMetadataDatabase db2;
    QNIMetadataEditor ed2(db2);
    ASSERT_EQ(ed2.setPixelProps(QNIPixel(QNIColorSpace::PALETTE, 1, QNIDataType::UINT8), false),
              0u);
    EXPECT_FALSE(db2.has(QNI_TAG_IMAGE_COLOR_SCHEME));
    // 5 and 13 are in neither code table of the previous test. The read still succeeds, and both
    // the colour space and the data type of the caller's pixel stay as they were.
    ASSERT_EQ(ed2.set_uint32(QNI_TAG_IMAGE_COLOR_SCHEME, 5u), 0u);
    ASSERT_EQ(ed2.set_uint32(QNI_TAG_IMAGE_DATA_TYPE, 13u), 0u);
    QNIPixel p(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16);
    ASSERT_EQ(ed2.getPixelProps(p), 0u);
    EXPECT_EQ(p.getColorSpace(), QNIColorSpace::GRAYSCALE);
    EXPECT_EQ(p.getDataType(), QNIDataType::SINT16);

    // An unknown number is tolerated but a wrong record type is not: 0 is a valid scheme code, yet
    // stored as 16 bits it is refused.
    ASSERT_EQ(ed2.set_uint16(QNI_TAG_IMAGE_COLOR_SCHEME, uint16_t(0)), 0u);
    EXPECT_EQ(ed2.getPixelProps(p), 50021u);
}

TEST(ImageProperties, DynamicRangeSharedAndPerBand) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    QNIPixel min(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    QNIPixel max(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    min.setSampleValuesFromDouble(0);
    max.setSampleValuesFromDouble(255);
    ASSERT_EQ(ed.setDynamicRange(min, max), 0u);
    // The window counts both ends, 255 - 0 + 1 = 256, and the level is the midpoint, (0 + 255) / 2
    // = 127.5. Reading turns this round: 127.5 minus and plus 255 / 2 gives 0 and 255 again.
    EXPECT_EQ(storedDouble(db, QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW), 256);
    EXPECT_EQ(storedDouble(db, QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL), 127.5);

    // The range was written from 8-bit pixels and is read into 16-bit ones as well, with the same
    // limits.
    for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
        QNIPixel lo(QNIColorSpace::RGB, 3, type);
        QNIPixel hi(QNIColorSpace::RGB, 3, type);
        ASSERT_EQ(ed.getDynamicRange(lo, hi), 0u);
        for (uint16_t b = 0; b < 3; ++b) {
            EXPECT_EQ(lo.getSample(b).getValueAsDouble(), 0);
            EXPECT_EQ(hi.getSample(b).getValueAsDouble(), 255);
        }
        // getPixelProps takes the precision from the stored range: a maximum of 255 needs 8 bits,
        // so even a UINT16 pixel gets 8 instead of 16.
        QNIPixel props(QNIColorSpace::RGB, 3, type);
        ASSERT_EQ(ed.getPixelProps(props), 0u);
        for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(props.getSample(b).getPrecision(), 8u);
    }

    // Bands with their own ranges are stored per band.
    QNIPixel lo(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    QNIPixel hi(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    const uint16_t los[3] = {0, 10, 100};
    const uint16_t his[3] = {4095, 255, 256};
    lo.setSampleValuesUint16(los);
    hi.setSampleValuesUint16(his);
    ASSERT_EQ(ed.setDynamicRange(lo, hi), 0u);
    QNIPixel lo2(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    QNIPixel hi2(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    ASSERT_EQ(ed.getDynamicRange(lo2, hi2), 0u);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
    QNIPixel props(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    ASSERT_EQ(ed.getPixelProps(props), 0u);
    // The precision follows the band's maximum, not the width of its range: 4095 takes 12 bits,
    // 255 takes 8 and 256 takes 9. Band 2 spans only 256 - 100 + 1 = 157 values, which 8 bits
    // could count.
    EXPECT_EQ(props.getSample(0).getPrecision(), 12u);
    EXPECT_EQ(props.getSample(1).getPrecision(), 8u);
    EXPECT_EQ(props.getSample(2).getPrecision(), 9u);

    // Refusals.
    QNIPixel two(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::UINT8);
    // Both pixels must have the same number of bands; here it is three against two.
    EXPECT_EQ(ed.getDynamicRange(lo2, two), 3u);
    EXPECT_EQ(ed.setDynamicRange(lo, two), 3u);
    // Default-made pixels are refused too, although the two match each other.
    EXPECT_EQ(ed.setDynamicRange(QNIPixel(), QNIPixel()), 3u);
    // The window now has one value while the level still has three, so the records no longer
    // belong together. getPixelProps reads the range as well and fails with the same status.
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, 256.0), 0u);
    EXPECT_EQ(ed.getDynamicRange(lo2, hi2), 50029u);
    EXPECT_EQ(ed.getPixelProps(props), 50029u);
    ASSERT_EQ(ed.removeDynamicRange(), 0u);
    EXPECT_EQ(ed.getDynamicRange(lo2, hi2), 50503u);

    // An infinite range read from a file is bounded, not looped over.
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, 1e308 * 10), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 0.0), 0u);
    ASSERT_EQ(ed.getPixelProps(props), 0u);
    // The precision stops at the 16 bits of the sample type.
    EXPECT_EQ(props.getSample(0).getPrecision(), 16u);
}

TEST(ImageProperties, BackgroundAndNoDataRoundTripForEveryType) {
    for (QNIDataType type : kAllTypes) {
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        QNIPixel written(QNIColorSpace::RGB, 3, type);
        written.setSampleValuesFromDouble(1);
        // The bands hold 1, 1 and 0, so storing a single value for the whole pixel would be
        // noticed.
        written.getSample(2).setValueFromDouble(0);
        QNIPixel noData(QNIColorSpace::RGB, 3, type);
        noData.setSampleValuesToMax();
        ASSERT_EQ(ed.setBackgroundPixel(written), 0u);
        ASSERT_EQ(ed.setNoDataPixel(noData), 0u);
        // The background goes to one of two tags: NO_DATA_VALUE for UINT8 pixels and
        // DEFAULT_DATA_VALUE for the other types. In spite of the tag's name, the no-data pixel is
        // not kept under NO_DATA_VALUE.
        const bool uint8 = type == QNIDataType::UINT8;
        EXPECT_EQ(db.has(QNI_TAG_IMAGE_NO_DATA_VALUE), uint8);
        EXPECT_EQ(db.has(QNI_TAG_IMAGE_DEFAULT_DATA_VALUE), !uint8);

        QNIPixel back(QNIColorSpace::RGB, 3, type);
        ASSERT_EQ(ed.getBackgroundPixel(back), 0u);
        EXPECT_EQ(back, written);
        QNIPixel nd(QNIColorSpace::RGB, 3, type);
        ASSERT_EQ(ed.getNoDataPixel(nd), 0u);
        EXPECT_EQ(nd, noData);
    }
}

TEST(ImageProperties, PerBandRecordReading) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const uint8_t zeros[3] = {0, 0, 0};
    const uint8_t sevens[2] = {7, 7};
    ASSERT_EQ(ed.set_uint8(QNI_TAG_IMAGE_NO_DATA_VALUE, zeros, 3), 0u);
    ASSERT_EQ(ed.set_uint8(QNI_TAG_IMAGE_DEFAULT_DATA_VALUE, sevens, 2), 0u);
    // The default-data record wins whenever it exists, and fills only the bands it holds.
    QNIPixel p(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    // 9 is in neither record, so finding it in band 2 afterwards shows that the band was left
    // alone and not filled from the zeros of the other record.
    p.setSampleValuesUint8(9);
    ASSERT_EQ(ed.getBackgroundPixel(p), 0u);
    EXPECT_EQ(p.getSampleValueUint8(0), 7);
    EXPECT_EQ(p.getSampleValueUint8(1), 7);
    EXPECT_EQ(p.getSampleValueUint8(2), 9);

    struct Case {
        const char* what;
        QNIDataType pixelType;
        QNStatus status;
    } cases[] = {
        {"record of another type", QNIDataType::UINT32, 50021},
        {"matching type", QNIDataType::UINT8, 0},
    };
    for (const Case& c : cases) {
        // Nothing is converted between sample types: the UINT8 sevens would fit a UINT32 pixel,
        // but the read is refused.
        QNIPixel q(QNIColorSpace::RGB, 3, c.pixelType);
        EXPECT_EQ(ed.getBackgroundPixel(q), c.status) << c.what;
    }
    // Three values of the right type, but laid out as 1 by 3, which the no-data reader refuses.
    const uint32_t flatDims[2] = {1, 3};
    ASSERT_EQ(db.replace(QNIMetadataRecord(QNI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, QNI_METADATA_UINT8,
                                           zeros, 2u, flatDims)),
              0u);
    EXPECT_EQ(ed.getNoDataPixel(p), 50507u);
    ASSERT_EQ(ed.removeNoDataPixel(), 0u);
    EXPECT_EQ(ed.getNoDataPixel(p), 50503u);
    // Both background records exist and either could serve a UINT8 pixel, so the 50503 below shows
    // that one call removes the two together.
    ASSERT_EQ(ed.removeBackgroundPixel(), 0u);
    EXPECT_EQ(ed.getBackgroundPixel(p), 50503u);

    // A pixel whose bands differ in data type has no one record type.
    const QNISample mixed[2] = {QNISample(0, QNIColor::OTHER, QNIDataType::UINT8),
                                QNISample(1, QNIColor::OTHER, QNIDataType::UINT16)};
    EXPECT_EQ(ed.setBackgroundPixel(QNIPixel(mixed, 2, QNIColorSpace::MULTISPECTRAL)), 50001u);
}

TEST(ImageProperties, LookupTables) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    QNIPixelLookupTable table(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 4);
    uint8_t entries[12];
    for (int i = 0; i < 12; ++i) entries[i] = uint8_t(i * 10);
    table.setTableEntries(entries);
    ASSERT_EQ(ed.setPixelLookupTable(table), 0u);

    const QNIPixel palette(QNIColorSpace::PALETTE, 1, QNIDataType::UINT8);
    QNIPixelLookupTable* back = nullptr;
    ASSERT_EQ(ed.getPixelLookupTable(palette, back), 0u);
    ASSERT_NE(back, nullptr);
    // The table is handed out as a new object that the caller has to delete.
    std::unique_ptr<QNIPixelLookupTable> owned(back);
    EXPECT_EQ(back->getTableSize(), 4u);
    EXPECT_EQ(back->getColorSpace(), QNIColorSpace::RGB);
    EXPECT_EQ(std::memcmp(back->getTableEntries(), entries, 12), 0);

    // A made-up non-null pointer shows that a failing call sets the output to null itself. The
    // first table is still held by `owned`, so nothing is lost by overwriting `back`.
    back = reinterpret_cast<QNIPixelLookupTable*>(1);
    EXPECT_EQ(
        ed.getPixelLookupTable(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16), back),
        50028u);
    EXPECT_EQ(back, nullptr);

    // Each table differs from the accepted one in one respect: `wide` has 16-bit samples, `four`
    // has four bands instead of three.
    const QNIPixelLookupTable wide(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 4);
    const QNIPixelLookupTable four(QNIPixel(QNIColorSpace::CMYK, 4, QNIDataType::UINT8), 4);
    EXPECT_EQ(ed.setPixelLookupTable(wide), 50003u);
    EXPECT_EQ(ed.setPixelLookupTable(four), 50003u);

    const uint8_t flat[4] = {1, 2, 3, 4};
    ASSERT_EQ(ed.set_uint8(QNI_TAG_IMAGE_INPUT_LUT, flat, 4), 0u);
    EXPECT_EQ(ed.getPixelLookupTable(palette, back), 50028u);
    // A missing table is no error, unlike a missing background: the call succeeds with a null
    // pointer, so a caller must test the pointer as well as the status.
    ASSERT_EQ(ed.removePixelLookupTable(), 0u);
    ASSERT_EQ(ed.getPixelLookupTable(palette, back), 0u);
    EXPECT_EQ(back, nullptr);
}

TEST(ImageProperties, PrintDensityAndDimensions) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.setPrintDensity(300, 150, QN_TIFF_RESUNIT_INCH), 0u);
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(ed.getPrintDensity(x, y, unit), 0u);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 150);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_INCH);

    // The unit is stored as text. A text that is not known, such as "mm", reads as unknown without
    // failing the call, and the densities are still returned.
    struct Case {
        const char* text;
        TIFFResolutionUnit unit;
    } cases[] = {{"CM", QN_TIFF_RESUNIT_CENTIMETER},
                 {"None", QN_TIFF_RESUNIT_NONE},
                 {"mm", QN_TIFF_RESUNIT_UNKNOWN}};
    for (const Case& c : cases) {
        ASSERT_EQ(ed.set_string(QNI_TAG_IMAGE_PRINT_DENSITY_UNIT, c.text), 0u);
        ASSERT_EQ(ed.getPrintDensity(x, y, unit), 0u);
        EXPECT_EQ(unit, c.unit) << c.text;
    }
    // A density no device has is refused as damaged: finite, above 0 and at most 10^6 per inch.
    const struct {
        // For centimetres the limit is converted first: 393700 x 2.54 = 999998 passes and 393701 x
        // 2.54 = 1000000.54 does not. Without a unit the number is held against the same limit as
        // it stands.
        float x, y;
        TIFFResolutionUnit unit;
        QNStatus status;
    } densities[] = {{1e6f, 1, QN_TIFF_RESUNIT_INCH, 0},
                     {1, 1e6f, QN_TIFF_RESUNIT_NONE, 0},
                     {393700, 0.01f, QN_TIFF_RESUNIT_CENTIMETER, 0},
                     {1.0001e6f, 72, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT},
                     {72, 393701, QN_TIFF_RESUNIT_CENTIMETER, QN_STS_METADATA_CORRUPT},
                     {INFINITY, 1, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT},
                     {1, 7.3e28f, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT},
                     {NAN, 72, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT},
                     {0, 72, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT},
                     {72, -72, QN_TIFF_RESUNIT_INCH, QN_STS_METADATA_CORRUPT}};
    for (const auto& d : densities) {
        // The setter takes every one of these, NaN and infinity included; the range is enforced on
        // reading.
        ASSERT_EQ(ed.setPrintDensity(d.x, d.y, d.unit), 0u);
        EXPECT_EQ(ed.getPrintDensity(x, y, unit), d.status) << d.x << " x " << d.y;
    }
    ASSERT_EQ(ed.removePrintDensity(), 0u);
    EXPECT_EQ(ed.getPrintDensity(x, y, unit), 50503u);

    ASSERT_EQ(ed.setDimensions(640, 480), 0u);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(ed.getDimensions(w, h), 0u);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    ASSERT_EQ(ed.removeDimensions(), 0u);
    EXPECT_EQ(ed.getDimensions(w, h), 50503u);
}

TEST(ImageProperties, Statistics) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    const double mean[2] = {0.5, 0.25}, dev[2] = {0.1, 0.2};
    const double lo[2] = {-3.7, 0}, hi[2] = {300, 1.5};
    ASSERT_EQ(ed.setStatistics(QNIPixel(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::FLOAT32),
                               mean, dev, lo, hi),
              0u);
    // Minimum and maximum are stored in the sample type of the pixel, so FLOAT32 gives float
    // records here and UINT8 gives byte records below.
    const float* values = nullptr;
    unsigned n = 0;
    ASSERT_EQ(ed.get_float(QNI_TAG_IMAGE_STATISTICS_MAX, values, n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(values[1], 1.5f);

    // Integer types truncate toward zero and saturate at their range.
    ASSERT_EQ(ed.setStatistics(QNIPixel(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::UINT8), mean,
                               dev, lo, hi),
              0u);
    const uint8_t* bytes = nullptr;
    // -3.7 is below the UINT8 range and becomes 0; of the maxima, 300 becomes 255 and 1.5 becomes
    // 1.
    ASSERT_EQ(ed.get_uint8(QNI_TAG_IMAGE_STATISTICS_MIN, bytes, n), 0u);
    EXPECT_EQ(bytes[0], 0);
    ASSERT_EQ(ed.get_uint8(QNI_TAG_IMAGE_STATISTICS_MAX, bytes, n), 0u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 1);

    QNIMetadataDatabase db2;
    QNIMetadataEditor ed2(db2);
    const QNISample mixed[2] = {QNISample(0, QNIColor::OTHER, QNIDataType::UINT8),
                                QNISample(1, QNIColor::OTHER, QNIDataType::FLOAT64)};
    // Mean and deviation are stored before the mixed sample types make the call fail, so an error
    // here leaves part of the statistics in the database.
    EXPECT_EQ(
        ed2.setStatistics(QNIPixel(mixed, 2, QNIColorSpace::MULTISPECTRAL), mean, dev, lo, hi),
        50001u);
    EXPECT_TRUE(db2.has(QNI_TAG_IMAGE_STATISTICS_MEAN));
    EXPECT_TRUE(db2.has(QNI_TAG_IMAGE_STATISTICS_STANDARD_DEVIATION));
    EXPECT_FALSE(db2.has(QNI_TAG_IMAGE_STATISTICS_MIN));
}

TEST(ImageProperties, RemoveClassicalMetadataAndCompareGeoTags) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    ASSERT_EQ(ed.setDimensions(4, 4), 0u);
    ASSERT_EQ(ed.setPixelProps(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), true), 0u);
    ASSERT_EQ(ed.setGeoCoord(QNIGeoCoord(1, 2, 3, -4, 0.5, 0.5, "W")), 0u);
    ASSERT_EQ(ed.set_comment("stays"), 0u);
    ASSERT_EQ(ed.removeClassicalMetadata(), 0u);
    // Size, pixel layout and georeference are gone, and the comment is the one record left.
    EXPECT_EQ(db.getIndexCount(), 1u);
    EXPECT_TRUE(db.has(QNI_TAG_ASCII_COMMENT));

    QNIMetadataDatabase a, b;
    QNIMetadataEditor ea(a), eb(b);
    // Both databases get identical records, so that each later change to b is the only difference
    // there is.
    for (QNIMetadataEditor* e : {&ea, &eb}) {
        e->setGeoCoord(QNIGeoCoord(0, 0, 2, -2, 0, 0));
        e->set_z_res(1.0);
        e->set_units(9001);
        e->set_uint16(QNI_TAG_IMAGE_VERTICAL_UNITS, uint16_t(1));
        e->set_uint16(QNI_TAG_IMAGE_Z_UNITS, uint16_t(1));
        e->set_uint32(QNI_TAG_IMAGE_DATA_TYPE, 0u);
        e->set_uint16(QNI_TAG_IMAGE_BITS_PER_SAMPLE, uint16_t(8));
        e->set_datum(6326);
        e->set_uint16(QNI_TAG_GEO_HORIZONTAL_COORDSYSTEMZONE, uint16_t(17));
        e->set_uint16(QNI_TAG_GEO_ModelTypeGeoKey, uint16_t(1));
        e->set_pcs(32617);
        e->set_string(QNI_TAG_GEO_PCSCitationGeoKey, "UTM 17N");
    }
    EXPECT_EQ(QNIMetadataAcc::compare_geo_tags(a, b), 0u);
    // compare_geo_tags returns 0 for a match and 1 for a difference; one changed citation text is
    // enough.
    eb.set_string(QNI_TAG_GEO_PCSCitationGeoKey, "UTM 18N");
    EXPECT_EQ(QNIMetadataAcc::compare_geo_tags(a, b), 1u);
    // No dimensions were set in b. What counts is the next step: a citation that a has and b lacks
    // is also a difference.
    eb.removeDimensions();
    b.remove(QNI_TAG_GEO_PCSCitationGeoKey);
    EXPECT_EQ(QNIMetadataAcc::compare_geo_tags(a, b), 1u);
}

}  // namespace imagepropertiestest
