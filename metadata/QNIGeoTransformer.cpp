/*
 * Wraps GDAL's reprojection transformer behind an opaque pointer. A caller creates one from two
 * spatial references or WKT texts, passes it to the transform calls, and hands it to destroy at
 * the end.
 */
#include "QNIGeoTransformer.h"

#include <gdal_alg.h>
#include <ogr_spatialref.h>

#include "QNIGeoSpatialRef.h"

namespace Quenlo {

namespace QNIGeoTransformer {

void* create(const OGRSpatialReference& source, const OGRSpatialReference& target) {
    return GDALCreateReprojectionTransformerEx(
        OGRSpatialReference::ToHandle(const_cast<OGRSpatialReference*>(&source)),
        OGRSpatialReference::ToHandle(const_cast<OGRSpatialReference*>(&target)), nullptr);
}

void* create(const char* sourceWkt, const char* targetWkt) {
    QNIGeoSpatialRef::Ptr source = QNIGeoSpatialRef::fromWKT(sourceWkt);
    QNIGeoSpatialRef::Ptr target = QNIGeoSpatialRef::fromWKT(targetWkt);
    // References that parse but are empty are refused here, before GDAL sees them.
    if (!source || !target || source->IsEmpty() || target->IsEmpty()) return nullptr;
    return create(*source, *target);
}

void destroy(void*& transformer) {
    if (transformer) GDALDestroyReprojectionTransformer(transformer);
    // Clearing the caller's pointer makes a second destroy harmless.
    transformer = nullptr;
}

bool transform(void* transformer, bool inverse, unsigned n, double* x, double* y, double* z,
               int* success) {
    if (n == 0) return true;
    // With inverse set, points go from target to source.
    return GDALReprojectionTransform(transformer, inverse ? TRUE : FALSE, static_cast<int>(n), x, y,
                                     z, success) != FALSE;
}

bool transformPoint(void* transformer, bool inverse, double& x, double& y) {
    double z = 0.0;
    int success = FALSE;
    // The call can succeed while the point itself fails, so both results count.
    return transform(transformer, inverse, 1, &x, &y, &z, &success) && success;
}

}  // namespace QNIGeoTransformer

}  // namespace Quenlo
