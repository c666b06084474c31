/*
 * Makes OGR references that free themselves and turns them back into text. Parsed and EPSG
 * references start from create, which fixes their axis order, and exports pass through one helper
 * that frees OGR's buffer.
 */
#include "QNIGeoSpatialRef.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cstring>
#include <new>

namespace Quenlo {

namespace QNIGeoSpatialRef {

void Release::operator()(OGRSpatialReference* srs) const {
    // OGR counts its references; the object is deleted when the last count is dropped.
    if (srs) srs->Release();
}

void useTraditionalOrder(OGRSpatialReference& srs) {
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
}

Ptr create() {
    Ptr srs(new (std::nothrow) OGRSpatialReference());
    if (srs) useTraditionalOrder(*srs);
    return srs;
}

Ptr fromWKT(const char* wkt) {
    if (!wkt) return nullptr;
    Ptr srs = create();
    if (!srs) return nullptr;
    // Empty text skips the parser, so the empty reference is returned.
    if (*wkt && srs->importFromWkt(wkt) != OGRERR_NONE) return nullptr;
    return srs;
}

Ptr fromEPSG(int code) {
    Ptr srs = create();
    if (!srs || srs->importFromEPSG(code) != OGRERR_NONE) return nullptr;
    return srs;
}

namespace {

bool takeText(OGRErr err, char* text, std::string& out) {
    bool ok = err == OGRERR_NONE && text != nullptr;
    if (ok) out = text;
    // Freed on failure too, as OGR may have allocated text before giving up; out then keeps its
    // old value.
    CPLFree(text);
    return ok;
}

}  // namespace

bool toWKT(const OGRSpatialReference& srs, std::string& wkt) {
    char* text = nullptr;
    OGRErr err = srs.exportToWkt(&text);
    return takeText(err, text, wkt);
}

bool toProj4(const OGRSpatialReference& srs, std::string& proj4) {
    char* text = nullptr;
    OGRErr err = srs.exportToProj4(&text);
    return takeText(err, text, proj4);
}

bool isSame(const OGRSpatialReference& a, const OGRSpatialReference& b) {
    // Without this option, references differing only in axis mapping would compare as different.
    static const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    return a.IsSame(&b, options) != 0;
}

char* copyText(const std::string& text) {
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace QNIGeoSpatialRef

}  // namespace Quenlo
