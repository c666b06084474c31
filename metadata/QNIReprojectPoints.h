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

    // 51306 without GDAL data; 51310 when no transformer can be made between the two WKTs.
    QNStatus initialize(const char* srcWkt, const char* dstWkt);
    // Transforms n points in place (z may be null); ok[i] tells whether point i transformed.
    // 4 before a successful initialize, 3 for missing arrays, 51311 when GDAL fails the call.
    QNStatus reproject(bool forward, double* x, double* y, double* z, bool* ok, unsigned n);
    // A temporary reprojector, forward.
    static QNStatus reproject(const char* srcWkt, const char* dstWkt, double* x, double* y,
                              double* z, bool* ok, unsigned n);

private:
    void destroyTransformer();

    void* m_transformer = nullptr;
};

}  // namespace Quenlo
