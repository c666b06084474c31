#pragma once

#include <memory>
#include <string>

class OGRSpatialReference;

namespace Quenlo {

// Helpers of the georeferencing code for OGR spatial references. Every reference they make uses
// the traditional GIS axis order (x easting or longitude), which the system assumes throughout.
// Callers hold the georeferencing guard.
namespace QNIGeoSpatialRef {

struct Release {
    void operator()(OGRSpatialReference* srs) const;
};
using Ptr = std::unique_ptr<OGRSpatialReference, Release>;

// An empty reference; null when it cannot be allocated.
Ptr create();
// A reference parsed from WKT; null when the text is null or does not parse. An empty text gives
// an empty reference.
Ptr fromWKT(const char* wkt);
// A reference of an EPSG code; null when the code does not load.
Ptr fromEPSG(int code);
// Sets the traditional GIS axis order on a reference made elsewhere.
void useTraditionalOrder(OGRSpatialReference& srs);
// WKT export; false when it fails.
bool toWKT(const OGRSpatialReference& srs, std::string& wkt);
// PROJ.4 export; false when it fails.
bool toProj4(const OGRSpatialReference& srs, std::string& proj4);
// The same coordinate system, axis mapping aside.
bool isSame(const OGRSpatialReference& a, const OGRSpatialReference& b);

// A copy of `text` allocated with array new; null when memory runs out.
char* copyText(const std::string& text);

}  // namespace QNIGeoSpatialRef

}  // namespace Quenlo
