/*
 * Builds image metadata in memory, converts it to WKT and checks the coordinate system that GDAL
 * reads back from that text. The tests write tags through an editor bound to a database, ask the
 * DOQ or IMG converter for WKT, and hand the returned buffer to a helper that parses and frees it.
 * Several IMG tests share one routine that writes a full set of projection records, so each varies
 * just the number, zone, parameters or axes it is about.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "GeoTestSupport.h"
#include "QNIDOQMetadata.h"
#include "QNIIMGMetadata.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"

namespace geoimgdoqtest {

using namespace Quenlo;

namespace {

// Pi / 180. The Lambert angles are stored in radians, while the checks read degrees back from
// GDAL: 33 degrees goes in as about 0.576.
constexpr double kRadiansPerDegree = 0.017453292519943295;

class GeoImgDoqTest : public geotest::GeoTest {};

// The WKT a conversion handed out, parsed; null when there was none.
std::unique_ptr<OGRSpatialReference> parsed(char* wkt) {
    if (!wkt) return nullptr;
    auto srs = std::make_unique<OGRSpatialReference>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has to return one.
    EXPECT_EQ(srs->importFromWkt(wkt), OGRERR_NONE) << wkt;
    // The converters hand out memory from new[]. The caller's own pointer dangles from here on and
    // must not be read again.
    delete[] wkt;
    return srs;
}

std::unique_ptr<OGRSpatialReference> imgWKT(const QNIMetadataDatabase& db) {
    char* wkt = nullptr;
    EXPECT_EQ(QNIIMGMetadata::getWKT(db, wkt), 0u);
    return parsed(wkt);
}

// IMG records of an internal projection on the WGS 84 or Clarke 1866 spheroid.
void setProjection(QNIMetadataEditor& ed, int number, int zone, const double* params,
                   unsigned count, double semiMajor = 6378137.0,
                   double semiMinor = 6356752.314245) {
    ASSERT_EQ(ed.set_string(QNI_TAG_IMG_PROJECTION_TYPE, "Internal"), 0u);
    ASSERT_EQ(ed.set_string(QNI_TAG_IMG_PROJECTION_NAME, "test projection"), 0u);
    ASSERT_EQ(ed.set_sint32(QNI_TAG_IMG_PROJECTION_NUMBER, number), 0u);
    ASSERT_EQ(ed.set_sint32(QNI_TAG_IMG_PROJECTION_ZONE, zone), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMG_PROJECTION_PARAMETERS, params, count), 0u);
    // The name, eccentricity and radius stay the same whatever axes are passed, so a test that
    // varies the axes sees their effect alone.
    ASSERT_EQ(ed.set_string(QNI_TAG_IMG_SPHEROID_NAME, "WGS 84"), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, semiMajor), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, semiMinor), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED, 0.00669438), 0u);
    ASSERT_EQ(ed.set_double(QNI_TAG_IMG_SPHEROID_RADIUS, 6371000.0), 0u);
}

}  // namespace

// An incomplete set of DOQ tags is not an error: with the datum alone, getWKT returns 0 and leaves
// the pointer null. Once the code and units are there, the result must match GDAL's own definition
// of EPSG 26910.
TEST_F(GeoImgDoqTest, DOQCodesGiveTheirEPSGDefinition) {
    QNIMetadataDatabase db;
    QNIMetadataEditor ed(db);
    EXPECT_FALSE(QNIDOQMetadata::hasDOQTags(db));
    ASSERT_EQ(ed.set_datum(5), 0u);
    EXPECT_TRUE(QNIDOQMetadata::hasDOQTags(db));
    char* wkt = nullptr;
    EXPECT_EQ(QNIDOQMetadata::getWKT(db, wkt), 0u);  // the code and units are missing
    EXPECT_EQ(wkt, nullptr);

    ASSERT_EQ(ed.set_pcs(26910), 0u);
    ASSERT_EQ(ed.set_units(99), 0u);
    ASSERT_EQ(QNIDOQMetadata::getWKT(db, wkt), 0u);
    auto srs = parsed(wkt);
    ASSERT_NE(srs, nullptr);
    OGRSpatialReference expected;
    ASSERT_EQ(expected.importFromEPSG(26910), OGRERR_NONE);
    EXPECT_TRUE(srs->IsSame(&expected));

    // wkt still holds the address that parsed() freed, so the null check below shows that a
    // failing call resets its output.
    EXPECT_EQ(QNIDOQMetadata::getWKT(1, 0, 0, wkt), QN_STS_GEO_INVALID_DOQ_METADATA);
    EXPECT_EQ(wkt, nullptr);

    ASSERT_EQ(QNIDOQMetadata::removeDOQTags(db), 0u);
    EXPECT_FALSE(QNIDOQMetadata::hasDOQTags(db));
    EXPECT_EQ(db.getIndexCount(), 0u);
}

TEST_F(GeoImgDoqTest, IMGProjections) {
    double southernUTM[15] = {0, 0, 0, -1};
    QNIMetadataDatabase utm;
    QNIMetadataEditor utmEd(utm);
    // Four of the 15 parameters are stored. The zone is a positive 11, and the -1 at index 3 is
    // what makes the system southern, so GetUTMZone gives 11 and sets north to 0.
    setProjection(utmEd, 1, 11, southernUTM, 4);
    ASSERT_EQ(utmEd.set_string(QNI_TAG_IMG_HORIZONTAL_UNITS, "meters"), 0u);
    EXPECT_TRUE(QNIIMGMetadata::hasIMGTags(utm));
    auto srs = imgWKT(utm);
    ASSERT_NE(srs, nullptr);
    int north = 1;
    EXPECT_EQ(srs->GetUTMZone(&north), 11);
    EXPECT_EQ(north, 0);
    EXPECT_DOUBLE_EQ(srs->GetSemiMajor(), 6378137.0);

    // Lambert conformal conic: standard parallels p2 and p3, centre p5 and p4, offsets p6, p7.
    double lcc[15] = {0,
                      0,
                      33 * kRadiansPerDegree,
                      45 * kRadiansPerDegree,
                      -96 * kRadiansPerDegree,
                      39 * kRadiansPerDegree,
                      1000,
                      2000};
    QNIMetadataDatabase conic;
    QNIMetadataEditor conicEd(conic);
    setProjection(conicEd, 4, 0, lcc, 8);
    srs = imgWKT(conic);
    ASSERT_NE(srs, nullptr);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_STANDARD_PARALLEL_1), 33, 1e-9);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_STANDARD_PARALLEL_2), 45, 1e-9);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_LATITUDE_OF_ORIGIN), 39, 1e-9);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_CENTRAL_MERIDIAN), -96, 1e-9);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_FALSE_EASTING), 1000, 1e-9);
    EXPECT_NEAR(srs->GetNormProjParm(SRS_PP_FALSE_NORTHING), 2000, 1e-9);

    // Number 0 is geographic; 15 has no projection and gives a local system.
    double none[15] = {};
    QNIMetadataDatabase geographic;
    QNIMetadataEditor geoEd(geographic);
    setProjection(geoEd, 0, 0, none, 15);
    srs = imgWKT(geographic);
    ASSERT_NE(srs, nullptr);
    EXPECT_TRUE(srs->IsGeographic());
    QNIMetadataDatabase fifteen;
    QNIMetadataEditor fifteenEd(fifteen);
    setProjection(fifteenEd, 15, 0, none, 15);
    srs = imgWKT(fifteen);
    ASSERT_NE(srs, nullptr);
    EXPECT_TRUE(srs->IsLocal());
}

TEST_F(GeoImgDoqTest, IMGStatePlaneDatumFollowsTheSpheroid) {
    double none[15] = {};
    struct Case {
        double semiMajor, semiMinor;
        const char* datum;
    } cases[] = {
        {6378137.0, 6356752.314140, "North_American_Datum_1983"},
        {6378206.4, 6356583.8, "North_American_Datum_1927"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datum);
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        setProjection(ed, 2, 3276, none, 15, c.semiMajor, c.semiMinor);
        auto srs = imgWKT(db);
        ASSERT_NE(srs, nullptr);
        EXPECT_STREQ(srs->GetAttrValue("DATUM"), c.datum);
        std::string name = srs->GetAttrValue("PROJCS");
        EXPECT_NE(name.find("California"), std::string::npos) << name;  // USGS zone 401
        EXPECT_TRUE(srs->IsProjected());
    }
    // The lookup turns the zone number of the records into a USGS zone, and gives 0 for a number
    // it does not know.
    EXPECT_EQ(QNIIMGMetadata::usgsStatePlaneZone(3276), 401);
    EXPECT_EQ(QNIIMGMetadata::usgsStatePlaneZone(6051), 5201);  // the first of two rows wins
    EXPECT_EQ(QNIIMGMetadata::usgsStatePlaneZone(1234), 0);
}

// Unit names match in either case, and an unknown one such as "furlongs" counts as 1.0. Even then
// the WKT keeps the spelling it was given.
TEST_F(GeoImgDoqTest, IMGUnitsAndLocalSystems) {
    struct Case {
        const char* unit;
        double factor;
    } cases[] = {
        {"Feet", 0.3048006096012192}, {"FEET", 0.3048006096012192},   {"meters", 1.0},
        {"miles", 1609.344},          {"international_foot", 0.3048}, {"furlongs", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_DOUBLE_EQ(QNIIMGMetadata::unitFactor(c.unit), c.factor);
        QNIMetadataDatabase db;
        QNIMetadataEditor ed(db);
        // With a name and units but no projection type or number, the result is a local system
        // that bears the name.
        ASSERT_EQ(ed.set_string(QNI_TAG_IMG_PROJECTION_NAME, "site grid"), 0u);
        ASSERT_EQ(ed.set_string(QNI_TAG_IMG_HORIZONTAL_UNITS, c.unit), 0u);
        EXPECT_TRUE(QNIIMGMetadata::hasIMGTags(db));
        auto srs = imgWKT(db);
        ASSERT_NE(srs, nullptr);
        EXPECT_TRUE(srs->IsLocal());
        EXPECT_STREQ(srs->GetAttrValue("LOCAL_CS"), "site grid");
        const char* unit = nullptr;
        EXPECT_DOUBLE_EQ(srs->GetLinearUnits(&unit), c.factor);
        EXPECT_STREQ(unit, c.unit);
    }

    // Any type text other than exactly "Internal" is external: a local system.
    double utm[15] = {};
    QNIMetadataDatabase external;
    QNIMetadataEditor ed(external);
    setProjection(ed, 1, 11, utm, 15);
    // Replaces the "Internal" that setProjection wrote. The UTM records stay complete, so the
    // lower-case letter alone turns the result into a local system.
    ASSERT_EQ(ed.set_string(QNI_TAG_IMG_PROJECTION_TYPE, "internal"), 0u);
    auto srs = imgWKT(external);
    ASSERT_NE(srs, nullptr);
    EXPECT_TRUE(srs->IsLocal());

    char* wkt = nullptr;
    EXPECT_EQ(QNIIMGMetadata::getWKT(nullptr, nullptr, nullptr, wkt), QN_STS_FAILURE);
    EXPECT_EQ(wkt, nullptr);
    {
        // The same records converted a moment ago, so the failure is due to the data directory.
        // The block ends the override's lifetime before the removal below.
        geotest::GDALDataOverride noData("/nonexistent/gdal");
        EXPECT_EQ(QNIIMGMetadata::getWKT(external, wkt), QN_STS_GEO_GDAL_DATA_NOT_SET);
    }

    ASSERT_EQ(QNIIMGMetadata::removeIMGTags(external), 0u);
    EXPECT_FALSE(QNIIMGMetadata::hasIMGTags(external));
    EXPECT_EQ(external.getIndexCount(), 0u);
}

// Passes the structures straight to getWKT, without a database. The first three parameters of this
// type 0 datum come out as the TOWGS84 shifts.
TEST_F(GeoImgDoqTest, IMGDatumParameters) {
    QNIIMGMetadata::ProjectionParameters projection;
    projection.number = 1;
    projection.zone = 32;
    projection.name = "UTM";
    projection.spheroidName = "International 1909";
    projection.semiMajor = 6378388.0;
    projection.semiMinor = 6356911.946;
    QNIIMGMetadata::Datum datum;
    datum.name = "European 1950";
    datum.type = 0;
    datum.parameters[0] = -87;
    datum.parameters[1] = -98;
    datum.parameters[2] = -121;
    char* wkt = nullptr;
    ASSERT_EQ(QNIIMGMetadata::getWKT(&datum, &projection, nullptr, wkt), 0u);
    auto srs = parsed(wkt);
    ASSERT_NE(srs, nullptr);
    double towgs84[7] = {};
    ASSERT_EQ(srs->GetTOWGS84(towgs84, 7), OGRERR_NONE);
    EXPECT_DOUBLE_EQ(towgs84[0], -87);
    EXPECT_DOUBLE_EQ(towgs84[2], -121);
    // a / (a - b) = 6378388 / 21476.054, which is 297 well within the tolerance.
    EXPECT_NEAR(srs->GetInvFlattening(), 297.0, 1e-3);
    EXPECT_EQ(srs->GetUTMZone(), 32);
}

}  // namespace geoimgdoqtest
