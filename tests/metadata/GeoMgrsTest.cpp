/*
 * Checks military grid references in both directions, first as pure arithmetic on UTM and UPS grid
 * coordinates and then through a converter that also reprojects. The grid tests pin exact letters
 * and digits, including the polar areas and malformed input. The converter must be initialized
 * before use, with a source system or without arguments for longitude and latitude; its tests then
 * cover known places, round trips, a projected source and distances in metres.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "GeoTestSupport.h"
#include "QNIMGRS.h"
#include "QNIReprojectPointToMGRS.h"

namespace geomgrstest {

using namespace Quenlo;
using geotest::wktOf;

namespace {

// Pi / 180, since fromUTM takes its latitude in radians. The tests also use it to work out an arc
// length.
constexpr double kDegree = 0.017453292519943295;

class GeoMgrsTest : public geotest::GeoTest {};

}  // namespace

TEST(GeoMgrsGridTest, ReferencesOfGridCoordinates) {
    char mgrs[QNIMGRS::BufferSize];
    ASSERT_EQ(QNIMGRS::fromUTM(31, 0.0, 500000, 0, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "31NEA0000000000");
    // What remains inside the 100 km square is 12345.9 east and 6789.99 north. Cut to five digits
    // each, with a leading zero, that gives 12345 and 06789; with two digits it gives 12 and 06.
    ASSERT_EQ(QNIMGRS::fromUTM(31, 0.0, 512345.9, 6789.99, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "31NEA1234506789");  // digits are truncated, never rounded up
    ASSERT_EQ(QNIMGRS::fromUTM(31, 0.0, 512345.9, 6789.99, 2, mgrs), 0u);
    EXPECT_STREQ(mgrs, "31NEA1206");
    // With no digits, just the zone, band and square remain. Row letters repeat every 2,000,000 m,
    // so 2312345 leaves 312345, the fourth row; even zones start at F, which makes it J.
    ASSERT_EQ(QNIMGRS::fromUTM(4, 21 * kDegree, 612345, 2312345, 0, mgrs), 0u);
    EXPECT_STREQ(mgrs, "04QFJ");
    ASSERT_EQ(QNIMGRS::fromUPS('N', 2000000, 2000000, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "ZAH0000000000");  // the North Pole
    ASSERT_EQ(QNIMGRS::fromUPS('S', 2000000, 2000000, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "BAN0000000000");  // the South Pole
    // One metre short of the pole on both axes falls into the neighbouring square, at its far
    // corner.
    ASSERT_EQ(QNIMGRS::fromUPS('S', 1999999, 1999999, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "AZM9999999999");
    ASSERT_EQ(QNIMGRS::fromUPS('N', 1999999, 2099999, 5, mgrs), 0u);
    EXPECT_STREQ(mgrs, "YZH9999999999");

    // Each of these has one value out of range: the zone, the latitude, then an easting too small
    // for UTM and for UPS.
    EXPECT_EQ(QNIMGRS::fromUTM(61, 0.0, 500000, 0, 5, mgrs), QN_STS_GEO_MGRS_CONVERSION_ERROR);
    EXPECT_EQ(QNIMGRS::fromUTM(31, 85 * kDegree, 500000, 9000000, 5, mgrs),
              QN_STS_GEO_MGRS_CONVERSION_ERROR);
    EXPECT_EQ(QNIMGRS::fromUTM(31, 0.0, 50000, 0, 5, mgrs), QN_STS_GEO_MGRS_CONVERSION_ERROR);
    EXPECT_EQ(QNIMGRS::fromUPS('N', 100000, 2000000, 5, mgrs), QN_STS_GEO_MGRS_CONVERSION_ERROR);
}

// Spaces, lower case and a one-digit zone are accepted, and the result is the south-west corner of
// the square named. In "56HLH34" each digit counts 10 km: L gives 300000 and 3 adds 30000. H and 4
// give 240000, which band H lifts by three row cycles to 6240000.
TEST(GeoMgrsGridTest, GridCoordinatesOfReferences) {
    struct Case {
        const char* mgrs;
        int zone;
        char hemisphere;
        double easting, northing;
    } utm[] = {
        {"31NEA0000000000", 31, 'N', 500000, 0},     {"31nea 12345 06789", 31, 'N', 512345, 6789},
        {"4QFJ1234567890", 4, 'N', 612345, 2367890}, {"18TWL8562811322", 18, 'N', 585628, 4511322},
        {"56HLH34", 56, 'S', 330000, 6240000},       {"32XNH", 32, 'N', 500000, 8200000},
    };
    for (const Case& c : utm) {
        SCOPED_TRACE(c.mgrs);
        int zone = 0;
        char hemisphere = 0;
        double easting = 0, northing = 0;
        ASSERT_EQ(QNIMGRS::toUTM(c.mgrs, zone, hemisphere, easting, northing), 0u);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(hemisphere, c.hemisphere);
        EXPECT_DOUBLE_EQ(easting, c.easting);
        EXPECT_DOUBLE_EQ(northing, c.northing);
    }
    struct PolarCase {
        const char* mgrs;
        char hemisphere;
        double easting, northing;
    } ups[] = {
        {"ZAH0000000000", 'N', 2000000, 2000000},
        {"BAN0000000000", 'S', 2000000, 2000000},
        {"AZM9999999999", 'S', 1999999, 1999999},
        {"YZH9999999999", 'N', 1999999, 2099999},
    };
    for (const PolarCase& c : ups) {
        SCOPED_TRACE(c.mgrs);
        char hemisphere = 0;
        double easting = 0, northing = 0;
        ASSERT_EQ(QNIMGRS::toUPS(c.mgrs, hemisphere, easting, northing), 0u);
        EXPECT_EQ(hemisphere, c.hemisphere);
        EXPECT_DOUBLE_EQ(easting, c.easting);
        EXPECT_DOUBLE_EQ(northing, c.northing);
    }
    const char* malformed[] = {
        "31NEA000000000000",  // 17 characters
        "31NEA000000000",     // odd digit count
        "61NEA00",            // no such zone
        "31NIA00",            // I is never used
        "31NJA00",            // J is not a column of zone 31
        "31NEW00",            // W is not a row letter
        "31N",                // no square
        "31NEA00x0",
        "",
        "ZZZ00",  // Z is not a row of the north polar area
    };
    // Both readers get each text, so a bad UTM reference must not pass as a polar one, nor the
    // reverse.
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        int zone = 0;
        char hemisphere = 0;
        double easting = 0, northing = 0;
        EXPECT_NE(QNIMGRS::toUTM(text, zone, hemisphere, easting, northing), 0u);
        EXPECT_NE(QNIMGRS::toUPS(text, hemisphere, easting, northing), 0u);
    }
}

// The first point lies 0.00001 degrees, about 1.1 m, east of the central meridian of zone 31, so
// its easting digits are 00001. The other cases pin just the leading letters and digits.
TEST_F(GeoMgrsTest, KnownPlacesAndZones) {
    QNIReprojectPointToMGRS converter;
    ASSERT_EQ(converter.initialize(), 0u);
    struct Case {
        double longitude, latitude;
        const char* prefix;
    } cases[] = {
        {3.00001, 0.0000001, "31NEA0000100000"},
        {-73.9857, 40.7484, "18TWL"},   // Manhattan
        {44.4, 33.3, "38SMB"},          // Baghdad
        {151.2153, -33.8568, "56HLH"},  // Sydney
        {-70.0, -33.0, "19H"},          // a southern band
        {0.0, 89.5, "Z"},               // north polar area, east of the meridian
        {-90.0, 85.0, "Y"},             // north polar area, west
        {-45.0, -85.0, "A"},            // south polar area, west
        {45.0, -85.0, "B"},             // south polar area, east
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        char mgrs[QNIMGRS::BufferSize] = {};
        double latitude = 0, longitude = 0;
        // The arguments take longitude before latitude, but the outputs come back with latitude
        // first.
        ASSERT_EQ(converter.reproject(c.longitude, c.latitude, latitude, longitude, mgrs), 0u);
        EXPECT_NEAR(latitude, c.latitude, 1e-9);
        EXPECT_NEAR(longitude, c.longitude, 1e-9);
        EXPECT_EQ(std::string(mgrs).substr(0, std::strlen(c.prefix)), c.prefix) << mgrs;
        // Polar references start with a letter and have no two-digit zone, which makes them two
        // characters shorter.
        EXPECT_EQ(std::strlen(mgrs), c.prefix[0] >= 'A' ? 13u : 15u) << mgrs;
    }
    // 180 wraps round to zone 1, the same as -180. Otherwise zones are 6 degrees wide: -117 is 63
    // degrees from the start, which gives zone 11, and a southern latitude makes it negative.
    EXPECT_EQ(QNIReprojectPointToMGRS::utmZone(180, 10), 1);
    EXPECT_EQ(QNIReprojectPointToMGRS::utmZone(-180, 10), 1);
    EXPECT_EQ(QNIReprojectPointToMGRS::utmZone(179.9, 10), 60);
    EXPECT_EQ(QNIReprojectPointToMGRS::utmZone(-117, -33), -11);
}

TEST_F(GeoMgrsTest, ReferencesRoundTrip) {
    QNIReprojectPointToMGRS converter;
    ASSERT_EQ(converter.initialize(), 0u);
    // The latitudes reach both polar areas and lie on either side of the equator; the longitudes
    // come close to the date line from both sides.
    for (double latitude : {-89.0, -82.0, -79.5, -45.3, -0.5, 0.5, 37.7, 63.9, 79.5, 83.9, 86.0}) {
        for (double longitude : {-179.5, -120.25, -3.1, 0.1, 44.4, 100.8, 179.5}) {
            SCOPED_TRACE(std::to_string(longitude) + " " + std::to_string(latitude));
            char mgrs[QNIMGRS::BufferSize] = {};
            double lat = 0, lon = 0;
            ASSERT_EQ(converter.reproject(longitude, latitude, lat, lon, mgrs), 0u);
            double x = 0, y = 0;
            ASSERT_EQ(converter.reprojectBack(mgrs, y, x), 0u) << mgrs;
            // The reference names the 1 m square the point lies in.
            EXPECT_LT(converter.distance(longitude, latitude, x, y), 1.5) << mgrs;
        }
    }
}

TEST_F(GeoMgrsTest, ProjectedSourceAndMalformedReferences) {
    std::string utm = wktOf("EPSG:32611");
    QNIReprojectPointToMGRS converter;
    ASSERT_EQ(converter.initialize(utm.c_str()), 0u);
    char mgrs[QNIMGRS::BufferSize] = {};
    double latitude = 0, longitude = 0;
    ASSERT_EQ(converter.reproject(500000.4, 3762155.9, latitude, longitude, mgrs), 0u);
    EXPECT_STREQ(mgrs, "11SNT0000062155");
    double x = 0, y = 0;
    // The way back ends in the source system, so x and y are UTM metres here. The fractions .4 and
    // .9 are gone, as the reference names the corner of its square.
    ASSERT_EQ(converter.reprojectBack(mgrs, y, x), 0u);
    EXPECT_NEAR(x, 500000, 1e-6);
    EXPECT_NEAR(y, 3762155, 1e-6);

    x = 123456.0;
    y = 3000000.0;
    // Forces zone 10 and overwrites x and y. The point lies west of zone 11, in the eastern half
    // of zone 10, so its easting rises well above 500000.
    ASSERT_EQ(converter.reproject(x, y, 10), 0u);  // into the neighbouring zone
    EXPECT_GT(x, 600000);

    // Eleven digits here and nine below cannot be split evenly between easting and northing.
    EXPECT_EQ(converter.reprojectBack("11SNT00000621550", y, x), QN_STS_GEO_MALFORMED_MGRS);
    EXPECT_EQ(converter.reprojectBack("11SNT000006215", y, x), QN_STS_GEO_MALFORMED_MGRS);
    EXPECT_EQ(converter.reprojectBack(nullptr, y, x), QN_STS_BAD_PARAMETER);

    // Use before initialize is refused. An explicit null source is an error as well, unlike the
    // call without arguments, and text that is not a coordinate system fails when the transformer
    // is made.
    QNIReprojectPointToMGRS fresh;
    EXPECT_EQ(fresh.reproject(x, y), QN_STS_BAD_CONTEXT);
    EXPECT_EQ(fresh.initialize(nullptr), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(fresh.initialize("garbage"), QN_STS_GEO_TRANSFORMER_FAILED);
}

TEST_F(GeoMgrsTest, Distances) {
    QNIReprojectPointToMGRS geographic;
    ASSERT_EQ(geographic.initialize(), 0u);
    EXPECT_EQ(geographic.distance(10, 20, 10, 20), 0.0);
    // One degree along the equator is an arc of the semi-major axis, about 111319.5 m.
    EXPECT_NEAR(geographic.distance(0, 0, 1, 0), 6378137.0 * kDegree, 1e-6);
    // A quarter meridian of WGS 84.
    EXPECT_NEAR(geographic.distance(0, 0, 0, 90), 10001965.729, 1e-3);

    QNIReprojectPointToMGRS feet;
    ASSERT_EQ(feet.initialize(wktOf("EPSG:2227").c_str()), 0u);
    // A projected source is measured in the plane: 3 and 4 feet give 5 feet, returned in metres as
    // about 1.524.
    EXPECT_NEAR(feet.distance(0, 0, 3, 4), 5 * 0.3048006096012192, 1e-12);
}

}  // namespace geomgrstest
