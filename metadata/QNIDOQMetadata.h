#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// The projected-coordinate-system records of DOQ files: 203 "GEO::ProjectedCSTypeGeoKey", 201
// "GEO::HORIZONTAL_DATUM" and 131 "IMAGE::HORIZONTAL_UNITS". The WKT comes from the EPSG
// definition of the code alone. WKT texts are allocated with array new.
class QNIDOQMetadata {
public:
    QNIDOQMetadata() = delete;

    static bool hasDOQTags(const QNIMetadataDatabase& db);
    static QNStatus removeDOQTags(QNIMetadataDatabase& db);
    // Leaves the output alone (and returns 0) when any of the three records cannot be read.
    static QNStatus getWKT(const QNIMetadataDatabase& db, char*& wkt);
    // The EPSG definition of `code`; QN_STS_GEO_INVALID_DOQ_METADATA when it does not load,
    // validate or export. The datum and units do not enter.
    static QNStatus getWKT(unsigned short code, unsigned short datum, unsigned short units,
                           char*& wkt);
};

}  // namespace Quenlo
