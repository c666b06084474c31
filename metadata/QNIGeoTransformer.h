#pragma once

#include "QNStatus.h"

class OGRSpatialReference;

namespace Quenlo {

// GDAL reprojection transformers of the georeferencing code, made from spatial references in the
// traditional GIS axis order (x easting or longitude). Callers hold the georeferencing guard.
namespace QNIGeoTransformer {

// Null when GDAL cannot make one.
void* create(const OGRSpatialReference& source, const OGRSpatialReference& target);
// Null when either WKT does not parse or no transformer can be made.
void* create(const char* sourceWkt, const char* targetWkt);
void destroy(void*& transformer);
// Transforms n points in place; `success` receives one flag per point. False when GDAL fails the
// call.
bool transform(void* transformer, bool inverse, unsigned n, double* x, double* y, double* z,
               int* success);
// One point, without z; false when it does not transform.
bool transformPoint(void* transformer, bool inverse, double& x, double& y);

}  // namespace QNIGeoTransformer

}  // namespace Quenlo
