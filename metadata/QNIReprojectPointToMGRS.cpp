/*
 * Turns points of a source system into MGRS references, or plain UTM coordinates, and back.
 * initialize must succeed first: it keeps the source text and builds the transformer to WGS 84.
 * The longitude and latitude from that transformer pick the zone, but the UTM or UPS coordinates
 * are computed from the source point itself. The UTM transformer is kept between calls and
 * replaced when the zone changes, while a UPS one is made per call. Public methods take the guard
 * and then call others that take it again, so it has to be re-entrant.
 */
#include "QNIReprojectPointToMGRS.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoSpatialRef.h"
#include "QNIGeoTransformer.h"
#include "QNIMGRS.h"

namespace Quenlo {

namespace SR = QNIGeoSpatialRef;
namespace GT = QNIGeoTransformer;

namespace {

// Serves both as the default source and as the target of m_toWGS84.
const char* const kGeographicWGS84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.01745329251994328,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Digits per coordinate: a 100 km square split into 10^5 steps gives 1 m.
constexpr int kMGRSPrecision = 5;

// The UPS systems of the two polar areas.
constexpr int kUPSNorth = 32661;
constexpr int kUPSSouth = 32761;

// UTM covers the latitudes between these; MGRS uses UPS beyond them.
constexpr double kUTMSouthLimit = -80.0;
constexpr double kUTMNorthLimit = 84.0;

// A transformer between the source system and a UPS system, made for one call.
void* createUPSTransformer(const char* sourceWkt, char hemisphere) {
    // No guard is taken here, so the caller must hold it, and the caller destroys the result.
    SR::Ptr source = SR::fromWKT(sourceWkt);
    SR::Ptr ups = SR::fromEPSG(hemisphere == 'S' ? kUPSSouth : kUPSNorth);
    if (!source || !ups) return nullptr;
    return GT::create(*source, *ups);
}

}  // namespace

QNIReprojectPointToMGRS::~QNIReprojectPointToMGRS() { release(); }

void QNIReprojectPointToMGRS::release() {
    // An object that never got a transformer is destroyed without taking the guard.
    if (m_toWGS84 || m_toUTM) {
        QNIGeoMetadataGuard guard;
        GT::destroy(m_toWGS84);
        GT::destroy(m_toUTM);
    }
    delete[] m_wkt;
    m_wkt = nullptr;
    m_zone = 0;
    m_isUTM = false;
    m_isGeographic = false;
}

QNStatus QNIReprojectPointToMGRS::initialize() { return initialize(kGeographicWGS84); }

// The parameter and environment checks come before release, so a call refused by them leaves an
// earlier setup usable. Failures after that point end in release.
QNStatus QNIReprojectPointToMGRS::initialize(const char* srcWkt) {
    if (!srcWkt) return QN_STS_BAD_PARAMETER;
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoMetadataGuard guard;
    release();
    // setupUTM and createUPSTransformer parse this text again on later calls, so it has to outlive
    // the caller's string.
    m_wkt = SR::copyText(srcWkt);
    if (!m_wkt) return QN_STS_OUT_OF_MEMORY;
    m_toWGS84 = GT::create(srcWkt, kGeographicWGS84);
    if (!m_toWGS84) {
        release();
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_TRANSFORMER_FAILED);
    }
    SR::Ptr source = SR::fromWKT(srcWkt);
    if (!source) {
        release();
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_WKT);
    }
    m_isUTM = source->GetUTMZone() != 0;
    m_isGeographic = source->IsGeographic() != 0;
    // distance needs the ellipsoid's axes for a geographic source, but only metres per unit for a
    // projected one: with a unit of 0.3048, points 100 units apart are 30.48 m apart.
    if (m_isGeographic) {
        m_semiMajor = source->GetSemiMajor();
        m_semiMinor = source->GetSemiMinor();
        m_angularUnit = source->GetAngularUnits();
    } else {
        m_linearUnit = source->GetLinearUnits();
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIReprojectPointToMGRS::setupUTM(int zone) {
    if (!m_wkt) return QN_STS_BAD_CONTEXT;
    // Consecutive points of one zone reuse the transformer. The sign is part of the key, since 33
    // and -33 are different systems.
    if (zone == m_zone && m_toUTM) return QN_STS_SUCCESS;
    QNIGeoMetadataGuard guard;
    GT::destroy(m_toUTM);
    // Cleared before the steps that can fail, so a failed change of zone does not leave the old
    // number marked as current.
    m_zone = 0;
    SR::Ptr source = SR::fromWKT(m_wkt);
    SR::Ptr utm = SR::create();
    // The sign is split off for GDAL: -33 becomes zone 33 with north false.
    if (!source || !utm || utm->SetWellKnownGeogCS("WGS84") != OGRERR_NONE ||
        utm->SetUTM(std::abs(zone), zone >= 0) != OGRERR_NONE || std::abs(zone) > 60)
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_TRANSFORMER_FAILED);
    m_toUTM = GT::create(*source, *utm);
    if (!m_toUTM) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_TRANSFORMER_FAILED);
    m_zone = zone;
    return QN_STS_SUCCESS;
}

// Shifts the longitude to 0..360 and cuts it into uniform strips of six degrees. Longitude 18.4 at
// latitude -33.9 gives 198.4 / 6 = 33.07, so zone 34, returned as -34. Longitude 180 wraps to 0
// and falls in zone 1, as -180 does; -190 becomes 350 and gives zone 59. The equator counts as
// north.
int QNIReprojectPointToMGRS::utmZone(double longitude, double latitude) {
    double lambda = std::fmod(longitude + 180.0, 360.0);
    if (lambda < 0) lambda += 360.0;
    if (!(lambda < 360.0)) lambda = 0.0;  // NaN, or a tiny negative rounded up to 360
    int zone = static_cast<int>(lambda / 6.0) + 1;
    return latitude < 0 ? -zone : zone;
}

// The outputs are overwritten even when the transform fails, so callers pass locals and copy them
// after success.
bool QNIReprojectPointToMGRS::toWGS84(double x, double y, double& longitude,
                                      double& latitude) const {
    longitude = x;
    latitude = y;
    return GT::transformPoint(m_toWGS84, false, longitude, latitude);
}

bool QNIReprojectPointToMGRS::throughUTM(double& x, double& y, bool inverse) const {
    return m_toUTM && GT::transformPoint(m_toUTM, inverse, x, y);
}

// Starts from the source coordinates; latitude only selects the hemisphere. The caller holds the
// guard.
QNStatus QNIReprojectPointToMGRS::upsReference(double x, double y, double latitude, char* mgrs) {
    char hemisphere = latitude < 0 ? 'S' : 'N';
    void* toUPS = createUPSTransformer(m_wkt, hemisphere);
    if (!toUPS) return QN_STS_GEO_TRANSFORMER_FAILED;
    bool moved = GT::transformPoint(toUPS, false, x, y);
    // Destroyed before the result is tested, so a point that fails to move does not leak the
    // transformer.
    GT::destroy(toUPS);
    if (!moved) return QN_STS_GEO_REPROJECTION_ERROR;
    return QNIMGRS::fromUPS(hemisphere, x, y, kMGRSPrecision, mgrs);
}

QNStatus QNIReprojectPointToMGRS::reproject(double x, double y, double& latitude, double& longitude,
                                            char* mgrs) {
    if (!m_toWGS84) return QN_STS_BAD_CONTEXT;
    if (!mgrs) return QN_STS_BAD_PARAMETER;
    QNIGeoMetadataGuard guard;
    double lon = 0, lat = 0;
    if (!toWGS84(x, y, lon, lat))
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
    // Stored before the reference is made, so both are set even when a later step returns an
    // error.
    latitude = lat;
    longitude = lon;
    // UTM has no reference beyond its latitudes; the polar areas are lettered over UPS.
    if (lat < kUTMSouthLimit || lat > kUTMNorthLimit) return upsReference(x, y, lat, mgrs);

    int zone = utmZone(lon, lat);
    QNStatus status = setupUTM(zone);
    if (status != QN_STS_SUCCESS) return status;
    double easting = x, northing = y;
    if (!throughUTM(easting, northing, false))
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
    // The zone goes in without its sign, so the signed latitude, in radians, is what still tells
    // the hemisphere.
    return QNIMGRS::fromUTM(std::abs(zone), lat * kRadiansPerDegree, easting, northing,
                            kMGRSPrecision, mgrs);
}

// Longitude and latitude serve only to choose the zone. There is no switch to UPS here: a point at
// 85 degrees still gets UTM coordinates.
QNStatus QNIReprojectPointToMGRS::reproject(double& x, double& y) {
    if (!m_toWGS84) return QN_STS_BAD_CONTEXT;
    QNIGeoMetadataGuard guard;
    double lon = 0, lat = 0;
    if (!toWGS84(x, y, lon, lat))
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
    QNStatus status = setupUTM(utmZone(lon, lat));
    if (status != QN_STS_SUCCESS) return status;
    return throughUTM(x, y, false) ? QN_STS_SUCCESS : QN_STS_GEO_REPROJECTION_ERROR;
}

QNStatus QNIReprojectPointToMGRS::reproject(double& x, double& y, int zone) {
    if (!m_toWGS84) return QN_STS_BAD_CONTEXT;
    QNIGeoMetadataGuard guard;
    double lon = 0, lat = 0;
    if (!toWGS84(x, y, lon, lat))
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
    // The zone is the caller's, so the WGS 84 result is not used further; the step above just
    // refuses points that do not transform before the current zone is changed.
    QNStatus status = setupUTM(zone);
    if (status != QN_STS_SUCCESS) return status;
    return throughUTM(x, y, false) ? QN_STS_SUCCESS : QN_STS_GEO_REPROJECTION_ERROR;
}

QNStatus QNIReprojectPointToMGRS::reprojectBack(double& x, double& y) {
    if (!m_toWGS84) return QN_STS_BAD_CONTEXT;
    QNIGeoMetadataGuard guard;
    return GT::transformPoint(m_toWGS84, true, x, y) ? QN_STS_SUCCESS
                                                     : QN_STS_GEO_REPROJECTION_ERROR;
}

QNStatus QNIReprojectPointToMGRS::reprojectBack(const char* mgrs, double& y, double& x) {
    if (!mgrs) return QN_STS_BAD_PARAMETER;
    if (std::strlen(mgrs) > QNIMGRS::BufferSize - 1) return QN_STS_GEO_MALFORMED_MGRS;
    if (!m_toWGS84) return QN_STS_BAD_CONTEXT;
    QNIGeoMetadataGuard guard;
    double easting = 0, northing = 0;
    char hemisphere = 'N';
    // Polar references carry no zone number, so they take the UPS path and leave the current UTM
    // zone alone.
    if (QNIMGRS::isPolar(mgrs)) {
        if (QNIMGRS::toUPS(mgrs, hemisphere, easting, northing) != QN_STS_SUCCESS)
            return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_MALFORMED_MGRS);
        // Back to the source system, like the UTM references below.
        void* fromUPS = createUPSTransformer(m_wkt, hemisphere);
        if (!fromUPS) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
        // The transformer runs from source to UPS, hence the inverse direction.
        bool moved = GT::transformPoint(fromUPS, true, easting, northing);
        GT::destroy(fromUPS);
        if (!moved) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_MALFORMED_MGRS);
    } else {
        int zone = 0;
        if (QNIMGRS::toUTM(mgrs, zone, hemisphere, easting, northing) != QN_STS_SUCCESS)
            return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_MALFORMED_MGRS);
        QNStatus status = setupUTM(hemisphere == 'N' ? zone : -zone);
        if (status != QN_STS_SUCCESS) return status;
        double z = 0.0;
        int success = 0;
        // Called directly, not through throughUTM, to tell a failed call from a reference whose
        // point does not convert; the two return different statuses.
        if (!GT::transform(m_toUTM, true, 1, &easting, &northing, &z, &success))
            return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_REPROJECTION_ERROR);
        if (!success) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_MALFORMED_MGRS);
    }
    // By now these hold source coordinates, and x and y are written only on success.
    x = easting;
    y = northing;
    return QN_STS_SUCCESS;
}

double QNIReprojectPointToMGRS::distance(double x1, double y1, double x2, double y2) const {
    if (!m_isGeographic) return std::hypot(x1 - x2, y1 - y2) * m_linearUnit;

    const double a = m_semiMajor, b = m_semiMinor, f = 1 - b / a;
    // Not wrapped at the date line: 179 to -179 gives -358 degrees, which has the same sine and
    // cosine as 2.
    const double L = (x2 - x1) * kRadiansPerDegree;
    // Reduced latitudes, which carry the problem from the ellipsoid to an auxiliary sphere.
    const double U1 = std::atan((1 - f) * std::tan(y1 * kRadiansPerDegree));
    const double U2 = std::atan((1 - f) * std::tan(y2 * kRadiansPerDegree));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L, sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
    int step = 0;
    for (;; ++step) {
        // Nearly antipodal points may never settle, so the loop is capped at 200 rounds.
        if (step == 200) return std::numeric_limits<double>::quiet_NaN();
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda) +
                             (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) *
                                 (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // Coincident points; returning here also avoids dividing by zero below.
        if (sinSigma == 0) return 0.0;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cos2Alpha = 1 - sinAlpha * sinAlpha;
        // On an equatorial line cos2Alpha is 0 and the quotient is undefined; the term is then
        // taken as 0.
        cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0.0;
        const double C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
        const double previous = lambda;
        lambda =
            L + (1 - C) * f * sinAlpha *
                    (sigma + C * sinSigma *
                                 (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // In radians, about 6 micrometres on the Earth's surface.
        if (std::fabs(lambda - previous) < 1e-12) break;
    }
    // Series that turn the arc on the sphere into a length on the ellipsoid. For one degree along
    // the WGS 84 equator u2 is 0, so A is 1 and B is 0, and b * sigma gives about 111319.49 m.
    const double u2 = cos2Alpha * (a * a - b * b) / (b * b);
    const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
    const double deltaSigma =
        B * sinSigma *
        (cos2SigmaM + B / 4 *
                          (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                           B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                               (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    return b * A * (sigma - deltaSigma);
}

}  // namespace Quenlo
