/*
 * Runs arrays of points through one GDAL transformer that initialize builds and the object owns
 * until the next initialize or its destruction.
 */
#include "QNIReprojectPoints.h"

#include <memory>
#include <new>

#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIGeoTransformer.h"

namespace Quenlo {

QNIReprojectPoints::~QNIReprojectPoints() { destroyTransformer(); }

// initialize calls this with the guard already held, so the guard is taken twice there.
void QNIReprojectPoints::destroyTransformer() {
    if (!m_transformer) return;
    QNIGeoMetadataGuard guard;
    QNIGeoTransformer::destroy(m_transformer);
}

QNStatus QNIReprojectPoints::initialize(const char* srcWkt, const char* dstWkt) {
    QNStatus status = QNIGeoMetadataUtils::isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoMetadataGuard guard;
    destroyTransformer();
    // A failure stores null, so later reproject calls return QN_STS_BAD_CONTEXT instead of using
    // the earlier systems.
    m_transformer = QNIGeoTransformer::create(srcWkt, dstWkt);
    return m_transformer ? QN_STS_SUCCESS : QN_STS_GEO_TRANSFORMER_FAILED;
}

QNStatus QNIReprojectPoints::reproject(bool forward, double* x, double* y, double* z, bool* ok,
                                       unsigned n) {
    if (!m_transformer) return QN_STS_BAD_CONTEXT;
    // Tested before the arrays, so an empty set may come with null pointers.
    if (n == 0) return QN_STS_SUCCESS;
    if (!x || !y || !ok) return QN_STS_BAD_PARAMETER;
    std::unique_ptr<int[]> success(new (std::nothrow) int[n]);
    if (!success) return QN_STS_OUT_OF_MEMORY;
    QNIGeoMetadataGuard guard;
    bool called = QNIGeoTransformer::transform(m_transformer, !forward, n, x, y, z, success.get());
    // The flags arrive as ints; a failed call marks all points as not transformed.
    for (unsigned i = 0; i < n; ++i) ok[i] = called && success[i] != 0;
    // Success means that the call ran; single points may still have failed, so callers check ok.
    return called ? QN_STS_SUCCESS : QN_STS_GEO_REPROJECTION_ERROR;
}

QNStatus QNIReprojectPoints::reproject(const char* srcWkt, const char* dstWkt, double* x, double* y,
                                       double* z, bool* ok, unsigned n) {
    QNIReprojectPoints reprojector;
    QNStatus status = reprojector.initialize(srcWkt, dstWkt);
    if (status != QN_STS_SUCCESS) return status;
    return reprojector.reproject(true, x, y, z, ok, n);
}

}  // namespace Quenlo
