#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Converts points of a source coordinate system to WGS 84 latitude and longitude and to MGRS
// references through their UTM zone (UPS in the polar areas), converts references back, and
// measures distances. Every GDAL call holds the georeferencing guard; an object is used by one
// thread at a time.
class QNIReprojectPointToMGRS {
public:
    QNIReprojectPointToMGRS() = default;
    ~QNIReprojectPointToMGRS();
    QNIReprojectPointToMGRS(const QNIReprojectPointToMGRS&) = delete;
    QNIReprojectPointToMGRS& operator=(const QNIReprojectPointToMGRS&) = delete;

    // Geographic WGS 84 as the source.
    QNStatus initialize();
    // 3 for null, QN_STS_GEO_GDAL_DATA_NOT_SET without GDAL data, QN_STS_GEO_TRANSFORMER_FAILED
    // without a transformer to WGS 84, QN_STS_GEO_INVALID_WKT when the text does not parse.
    QNStatus initialize(const char* srcWkt);

    // Makes the transformer to UTM zone |zone| (north when zone >= 0), unless it is current.
    QNStatus setupUTM(int zone);

    // The point's WGS 84 latitude and longitude and its MGRS reference at 1 m (buffer of
    // QNIMGRS::BufferSize). QN_STS_GEO_REPROJECTION_ERROR when the point does not transform,
    // QN_STS_GEO_MGRS_CONVERSION_ERROR when it has no reference.
    QNStatus reproject(double x, double y, double& latitude, double& longitude, char* mgrs);
    // In place to the easting and northing of the point's own UTM zone.
    QNStatus reproject(double& x, double& y);
    // In place to the given zone (negative south).
    QNStatus reproject(double& x, double& y, int zone);
    // WGS 84 longitude (x) and latitude (y) in place back to the source system.
    QNStatus reprojectBack(double& x, double& y);
    // The south-west corner of a reference's square in the source system; QN_STS_GEO_MALFORMED_MGRS
    // for a malformed reference.
    QNStatus reprojectBack(const char* mgrs, double& y, double& x);

    // Metres between two source points: Euclidean times the linear unit on a projected system,
    // Vincenty's inverse formula on the ellipsoid of a geographic one (x longitude, y latitude,
    // in degrees). NaN when the formula does not converge.
    double distance(double x1, double y1, double x2, double y2) const;

    // The UTM zone of a WGS 84 point: 1 to 60, negative south of the equator.
    static int utmZone(double longitude, double latitude);

private:
    void release();
    // The point to WGS 84 longitude and latitude.
    bool toWGS84(double x, double y, double& longitude, double& latitude) const;
    // The point, in place, from the source system to the current UTM zone or back.
    bool throughUTM(double& x, double& y, bool inverse) const;
    QNStatus upsReference(double x, double y, double latitude, char* mgrs);

    char* m_wkt = nullptr;
    void* m_toWGS84 = nullptr;
    int m_zone = 0;
    void* m_toUTM = nullptr;
    bool m_isUTM = false;
    bool m_isGeographic = false;
    double m_semiMajor = 0.0;
    double m_semiMinor = 0.0;
    double m_angularUnit = 0.0;
    double m_linearUnit = 1.0;
};

}  // namespace Quenlo
