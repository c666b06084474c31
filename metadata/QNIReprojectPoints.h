#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Reprojects arrays of points from one coordinate system to another through a GDAL reprojection
// transformer. Every GDAL call holds the georeferencing guard; an object is used by one thread at
// a time.
class QNIReprojectPoints {
public:
    QNIReprojectPoints() = default;
    ~QNIReprojectPoints();
    QNIReprojectPoints(const QNIReprojectPoints&) = delete;
    QNIReprojectPoints& operator=(const QNIReprojectPoints&) = delete;

    // QN_STS_GEO_GDAL_DATA_NOT_SET without GDAL data; QN_STS_GEO_TRANSFORMER_FAILED when no
    // transformer can be made between the two WKTs.
    QNStatus initialize(const char* srcWkt, const char* dstWkt);
    // Transforms n points in place (z may be null); ok[i] tells whether point i transformed.
    // 4 before a successful initialize, 3 for missing arrays, QN_STS_GEO_REPROJECTION_ERROR when
    // GDAL fails the call.
    QNStatus reproject(bool forward, double* x, double* y, double* z, bool* ok, unsigned n);
    // A temporary reprojector, forward.
    static QNStatus reproject(const char* srcWkt, const char* dstWkt, double* x, double* y,
                              double* z, bool* ok, unsigned n);

private:
    void destroyTransformer();

    void* m_transformer = nullptr;
};

}  // namespace Quenlo
