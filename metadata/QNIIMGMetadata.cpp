/*
 * Turns the projection, spheroid and unit records of an IMG image into a WKT text, and finds or
 * removes those records in a metadata database. The database form of getWKT gathers the records
 * into plain structures and hands them to the structure form, which builds an OGR spatial
 * reference in steps: the kind of system, its linear unit, the projection method and last the
 * geographic system. Projections that cannot be expressed become a local system that keeps only
 * name and unit. The lookup tables for units, datums and State Plane zones are constant and
 * searched from the top.
 */
#include "QNIIMGMetadata.h"

#include <cpl_string.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoSpatialRef.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"

namespace Quenlo {

namespace {

// 180 / pi. The records hold angles in radians while the OGR setters take degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kWGS84SemiMajor = 6378137.0;
// Stands in for a missing minor axis. With the default major axis it gives an inverse flattening
// of 6378137 / (6378137 - 6356752.3), about 298.257.
constexpr double kDefaultSemiMinor = 6356752.3;

// Plain "feet", "foot" and "ft" carry the US survey value, as do the inches (0.3048006096 / 12);
// the international foot has to be named in full.
struct LinearUnit {
    const char* name;
    double metres;
};

// The first row is the fallback of names not listed. A mile is the statute mile.
const LinearUnit kLinearUnits[] = {
    {"meters", 1.0},
    {"meter", 1.0},
    {"m", 1.0},
    {"centimeters", 0.01},
    {"centimeter", 0.01},
    {"cm", 0.01},
    {"millimeters", 0.001},
    {"millimeter", 0.001},
    {"mm", 0.001},
    {"kilometers", 1000.0},
    {"kilometer", 1000.0},
    {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192},
    {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192},
    {"foot", 0.3048006096012192},
    {"ft", 0.3048006096012192},
    {"international_feet", 0.3048},
    {"international_foot", 0.3048},
    {"inches", 0.0254000508001},
    {"inch", 0.0254000508001},
    {"in", 0.0254000508001},
    {"yards", 0.9144},
    {"yard", 0.9144},
    {"yd", 0.9144},
    {"miles", 1609.344},
    {"mile", 1609.344},
    {"mi", 1609.344},
    {"modified_american_feet", 0.304812253},
    {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651},
    {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142},
    {"indian_foot", 0.3047995142},
};

struct DatumName {
    const char* shortName;
    const char* fullName;
};

const DatumName kDatumNames[] = {
    {"NAD27", "North_American_Datum_1927"},
    {"NAD83", "North_American_Datum_1983"},
    {"WGS 84", "WGS_1984"},
};

// (USGS zone, ESRI zone) of the State Plane zones, searched by the ESRI code.
const int kStatePlaneZones[][2] = {
    {101, 3101},  {102, 3126},  {201, 3151},  {202, 3176},  {203, 3201},  {301, 3226},
    {302, 3251},  {401, 3276},  {402, 3301},  {403, 3326},  {404, 3351},  {405, 3376},
    {406, 3401},  {407, 3426},  {501, 3451},  {502, 3476},  {503, 3501},  {600, 3526},
    {700, 3551},  {901, 3601},  {902, 3626},  {903, 3576},  {1001, 3651}, {1002, 3676},
    {1101, 3701}, {1102, 3726}, {1103, 3751}, {1201, 3776}, {1202, 3801}, {1301, 3826},
    {1302, 3851}, {1401, 3876}, {1402, 3901}, {1501, 3926}, {1502, 3951}, {1601, 3976},
    {1602, 4001}, {1701, 4026}, {1702, 4051}, {1703, 6426}, {1801, 4076}, {1802, 4101},
    {1900, 4126}, {2001, 4151}, {2002, 4176}, {2101, 4201}, {2102, 4226}, {2103, 4251},
    {2111, 6351}, {2112, 6376}, {2113, 6401}, {2201, 4276}, {2202, 4301}, {2203, 4326},
    {2301, 4351}, {2302, 4376}, {2401, 4401}, {2402, 4426}, {2403, 4451}, {2500, 0},
    {2501, 4476}, {2502, 4501}, {2503, 4526}, {2600, 0},    {2601, 4551}, {2602, 4576},
    {2701, 4601}, {2702, 4626}, {2703, 4651}, {2800, 4676}, {2900, 4701}, {3001, 4726},
    {3002, 4751}, {3003, 4776}, {3101, 4801}, {3102, 4826}, {3103, 4851}, {3104, 4876},
    {3200, 4901}, {3301, 4926}, {3302, 4951}, {3401, 4976}, {3402, 5001}, {3501, 5026},
    {3502, 5051}, {3601, 5076}, {3602, 5101}, {3701, 5126}, {3702, 5151}, {3800, 5176},
    {3900, 0},    {3901, 5201}, {3902, 5226}, {4001, 5251}, {4002, 5276}, {4100, 5301},
    {4201, 5326}, {4202, 5351}, {4203, 5376}, {4204, 5401}, {4205, 5426}, {4301, 5451},
    {4302, 5476}, {4303, 5501}, {4400, 5526}, {4501, 5551}, {4502, 5576}, {4601, 5601},
    {4602, 5626}, {4701, 5651}, {4702, 5676}, {4801, 5701}, {4802, 5726}, {4803, 5751},
    {4901, 5776}, {4902, 5801}, {4903, 5826}, {4904, 5851}, {5001, 6101}, {5002, 6126},
    {5003, 6151}, {5004, 6176}, {5005, 6201}, {5006, 6226}, {5007, 6251}, {5008, 6276},
    {5009, 6301}, {5010, 6326}, {5101, 5876}, {5102, 5901}, {5103, 5926}, {5104, 5951},
    {5105, 5976}, {5201, 6001}, {5200, 6026}, {5200, 6076}, {5201, 6051}, {5202, 6051},
    {5300, 0},    {5400, 0},
};

// The order matters: hasIMGTags skips the first two rows by index, so the projection name and the
// horizontal units must stay at the top.
const QNIMetadataTag kIMGTags[] = {
    QNI_TAG_IMG_PROJECTION_NAME,
    QNI_TAG_IMG_HORIZONTAL_UNITS,
    QNI_TAG_IMG_PROJECTION_TYPE,
    QNI_TAG_IMG_PROJECTION_NUMBER,
    QNI_TAG_IMG_PROJECTION_ZONE,
    QNI_TAG_IMG_PROJECTION_PARAMETERS,
    QNI_TAG_IMG_SPHEROID_NAME,
    QNI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS,
    QNI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS,
    QNI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED,
    QNI_TAG_IMG_SPHEROID_RADIUS,
};

// The name must not be null. Known short names are matched without case and give a constant;
// others come back as the caller's own pointer, so the result lives only as long as the argument.
const char* fullDatumName(const char* name) {
    for (const DatumName& datum : kDatumNames)
        if (EQUAL(name, datum.shortName)) return datum.fullName;
    return name;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

// Sets the projection of an IMG projection number; false for numbers without one (15 among
// them), which make a local system instead. `geographicSet` tells whether the projection brought
// its own geographic system (OGR gives every projected system a placeholder one).
bool setProjection(OGRSpatialReference& srs, const QNIIMGMetadata::ProjectionParameters& pro,
                   double semiMajor, const char* unitName, double unitFactor, bool& geographicSet) {
    geographicSet = false;
    double p[15];
    // Converts the whole array, although some slots hold lengths, a scale or a flag in certain
    // projections. Those are read from pro.parameters instead of p. A central meridian of
    // -1.5707963 in slot 4 becomes -90 degrees.
    for (int i = 0; i < 15; ++i) p[i] = pro.parameters[i] * kDegreesPerRadian;
    // Easting and northing offsets are lengths, not angles.
    const double fe = pro.parameters[6], fn = pro.parameters[7];
    // Slot 2 has two meanings: a scale factor for projections 9 and 20, the first standard
    // parallel, an angle, for 3, 4 and 8.
    const double scale = pro.parameters[2];
    switch (pro.number) {
        case 0:
            // Number 0 is a plain geographic system, so there is no method to set; the caller adds
            // the datum and spheroid.
            return true;
        case 1:
            // The hemisphere is carried by the sign of slot 3, not by the zone; zero counts as
            // north.
            srs.SetUTM(pro.zone, pro.parameters[3] >= 0);
            return true;
        case 2: {
            // A negative zone is a USGS number with its sign turned, a positive one an ESRI code
            // to look up: -101 and 3101 both give zone 101.
            int zone = pro.zone < 0 ? -pro.zone : QNIIMGMetadata::usgsStatePlaneZone(pro.zone);
            // The major axis chooses between NAD83 and NAD27. GRS 80 has 6378137 m and passes the
            // one-metre test; Clarke 1866 with 6378206.4 m does not. On success OGR supplies the
            // geographic system too, and the caller must not replace it.
            geographicSet = srs.SetStatePlane(zone, std::fabs(semiMajor - kWGS84SemiMajor) < 1.0,
                                              unitName, unitFactor) == OGRERR_NONE;
            return true;
        }
        case 3:
            srs.SetACEA(p[2], p[3], p[5], p[4], fe, fn);
            return true;
        case 4:
            srs.SetLCC(p[2], p[3], p[5], p[4], fe, fn);
            return true;
        case 5:
            srs.SetMercator(p[5], p[4], 1.0, fe, fn);
            return true;
        case 6:
            srs.SetPS(p[5], p[4], 1.0, fe, fn);
            return true;
        case 7:
            srs.SetPolyconic(p[5], p[4], fe, fn);
            return true;
        case 8:
            // Slot 8 tells whether there are two standard parallels. When it is 0 the first one is
            // passed twice, which makes a cone touching at a single parallel.
            srs.SetEC(p[2], pro.parameters[8] != 0 ? p[3] : p[2], p[5], p[4], fe, fn);
            return true;
        case 9:
            srs.SetTM(p[5], p[4], scale, fe, fn);
            return true;
        case 10:
            srs.SetStereographic(p[5], p[4], 1.0, fe, fn);
            return true;
        case 11:
            srs.SetLAEA(p[5], p[4], fe, fn);
            return true;
        case 12:
            srs.SetAE(p[5], p[4], fe, fn);
            return true;
        case 13:
            srs.SetGnomonic(p[5], p[4], fe, fn);
            return true;
        case 14:
            srs.SetOrthographic(p[5], p[4], fe, fn);
            return true;
        case 16:
            srs.SetSinusoidal(p[4], fe, fn);
            return true;
        case 17:
            srs.SetEquirectangular(p[5], p[4], fe, fn);
            return true;
        case 18:
            srs.SetMC(0.0, p[4], fe, fn);
            return true;
        case 19:
            srs.SetVDG(p[4], fe, fn);
            return true;
        case 20:
            if (pro.parameters[12] > 0) srs.SetHOM(p[5], p[4], p[3], 0.0, scale, fe, fn);
            return true;
        default:
            // The caller must then discard the projected system it has begun.
            return false;
    }
}

// The projection parameters read from the records; false without 404.
bool readProjection(const QNIMetadataAcc& acc, QNIIMGMetadata::ProjectionParameters& pro) {
    const char* type = nullptr;
    if (acc.get_string(QNI_TAG_IMG_PROJECTION_TYPE, type) != QN_STS_SUCCESS) return false;
    // The comparison is exact, case included; any other text counts as external and ends up as a
    // local system.
    pro.type = std::strcmp(type, "Internal") == 0 ? 0 : 1;
    acc.get_as_int(QNI_TAG_IMG_PROJECTION_NUMBER, pro.number);
    acc.get_as_int(QNI_TAG_IMG_PROJECTION_ZONE, pro.zone);
    acc.get_string(QNI_TAG_IMG_PROJECTION_NAME, pro.name);
    const double* values = nullptr;
    unsigned count = 0;
    // A shorter list leaves the remaining parameters at 0, and values past the fifteenth are
    // ignored. Only the type record decides the return value; the results of the other reads are
    // not checked.
    if (acc.get_double(QNI_TAG_IMG_PROJECTION_PARAMETERS, values, count) == QN_STS_SUCCESS)
        for (unsigned i = 0; i < count && i < 15; ++i) pro.parameters[i] = values[i];
    acc.get_string(QNI_TAG_IMG_SPHEROID_NAME, pro.spheroidName);
    acc.get_double(QNI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, pro.semiMajor);
    acc.get_double(QNI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, pro.semiMinor);
    acc.get_double(QNI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED, pro.eccentricitySquared);
    acc.get_double(QNI_TAG_IMG_SPHEROID_RADIUS, pro.radius);
    return true;
}

}  // namespace

// Null and unknown names both fall through to the first row, so a caller cannot tell an unknown
// unit from the metre.
double QNIIMGMetadata::unitFactor(const char* name) {
    if (name)
        for (const LinearUnit& unit : kLinearUnits)
            if (EQUAL(name, unit.name)) return unit.metres;
    return kLinearUnits[0].metres;
}

int QNIIMGMetadata::usgsStatePlaneZone(int esriZone) {
    for (const auto& pair : kStatePlaneZones)
        if (pair[1] == esriZone) return pair[0];
    return 0;
}

bool QNIIMGMetadata::hasIMGTags(const QNIMetadataDatabase& db) {
    // Either of two sets is enough: the two names together, or the nine records after them in
    // kIMGTags.
    if (db.has(QNI_TAG_IMG_PROJECTION_NAME) && db.has(QNI_TAG_IMG_HORIZONTAL_UNITS)) return true;
    // Everything but the two names.
    for (size_t i = 2; i < sizeof kIMGTags / sizeof kIMGTags[0]; ++i)
        if (!db.has(kIMGTags[i])) return false;
    return true;
}

QNStatus QNIIMGMetadata::removeIMGTags(QNIMetadataDatabase& db) {
    for (QNIMetadataTag tag : kIMGTags) {
        if (!db.has(tag)) continue;
        // Stops at the first failure, with the tags before it already removed. Tags that are
        // absent are skipped, so the call can be repeated.
        QNStatus status = db.remove(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIIMGMetadata::getWKT(const QNIMetadataDatabase& db, char*& wkt) {
    QNIMetadataAcc acc(db);
    MapInfo mapInfo;
    acc.get_string(QNI_TAG_IMG_PROJECTION_NAME, mapInfo.projectionName);
    acc.get_string(QNI_TAG_IMG_HORIZONTAL_UNITS, mapInfo.unitsName);
    ProjectionParameters projection;
    // Without a projection type the projection is passed as null, and the result is a local system
    // named after the map information. With no datum given, the spheroid's name serves as the
    // datum name.
    bool hasProjection = readProjection(acc, projection);
    return getWKT(nullptr, hasProjection ? &projection : nullptr, &mapInfo, wkt);
}

QNStatus QNIIMGMetadata::getWKT(const Datum* datum, const ProjectionParameters* projection,
                                const MapInfo* mapInfo, char*& wkt) {
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoMetadataGuard guard;
    QNIGeoSpatialRef::Ptr srs = QNIGeoSpatialRef::create();
    if (!srs) return QN_STS_OUT_OF_MEMORY;

    // Chooses the kind of system first, because the unit and the projection are set on it.
    // Projection number 0 creates nothing here: it stays empty until SetGeogCS below.
    if (!projection) {
        if (!mapInfo) return QN_STS_FAILURE;
        srs->SetLocalCS(orEmpty(mapInfo->projectionName));
    } else if (projection->type == 1) {
        srs->SetLocalCS(orEmpty(projection->name));
    } else if (projection->number != 0) {
        srs->SetProjCS(orEmpty(projection->name));
    }

    // Without a units text the unit is the metre, as without map information.
    const char* unitName = "Meter";
    double factor = 1.0;
    if (mapInfo && mapInfo->unitsName) {
        unitName = mapInfo->unitsName;
        factor = unitFactor(unitName);
    }
    // A geographic system has angular units, so the linear unit is set only on projected and local
    // ones.
    if (srs->IsProjected() || srs->IsLocal()) srs->SetLinearUnits(unitName, factor);

    if (projection && projection->type != 1) {
        const char* datumName =
            datum && datum->name ? fullDatumName(datum->name) : orEmpty(projection->spheroidName);
        // An axis of 0 means it was not recorded, so a default takes its place.
        double a = projection->semiMajor != 0 ? projection->semiMajor : kWGS84SemiMajor;
        double b = projection->semiMinor;
        bool geographicSet = false;
        if (!setProjection(*srs, *projection, a, unitName, factor, geographicSet)) {
            // Clear drops the projected system together with its unit, which is why the unit is
            // set a second time.
            srs->Clear();
            srs->SetLocalCS(orEmpty(projection->name));
            srs->SetLinearUnits(unitName, factor);
        }
        // Skipped after State Plane, which brought its own datum, and for local systems, which
        // have none.
        if (!geographicSet && !srs->IsLocal()) {
            double minor = b != 0 ? b : kDefaultSemiMinor;
            // A sphere (or a minor axis not below the major one) has no flattening; OGR
            // writes that as 0.
            double inverseFlattening = minor < a ? 1.0 / (1.0 - minor / a) : 0.0;
            srs->SetGeogCS(datumName, datumName, orEmpty(projection->spheroidName), a,
                           inverseFlattening);
            // The shift belongs to the datum, so it can only follow SetGeogCS. Datums of other
            // types are written without one.
            if (datum && datum->type == 0)
                srs->SetTOWGS84(datum->parameters[0], datum->parameters[1], datum->parameters[2],
                                datum->parameters[3], datum->parameters[4], datum->parameters[5],
                                datum->parameters[6]);
        }
    }
    if (!projection && !srs->IsLocal()) return QN_STS_FAILURE;

    std::string text;
    if (!QNIGeoSpatialRef::toWKT(*srs, text) || text.empty()) return QN_STS_FAILURE;
    // The only place that assigns wkt: failures before it leave the caller's pointer as it was. On
    // success the caller owns the array.
    wkt = QNIGeoSpatialRef::copyText(text);
    return wkt ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

}  // namespace Quenlo
