#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// The projection and spheroid records of Erdas IMG files ("IMG::" records) and their WKT, built
// with OGR. WKT texts are allocated with array new.
class QNIIMGMetadata {
public:
    // The projection description of the IMG format; texts are borrowed.
    struct ProjectionParameters {
        int type = 0;  // 0 internal, 1 external
        int number = 0;
        const char* externalName = nullptr;  // not read by the conversion
        const char* name = nullptr;
        int zone = 0;
        double parameters[15] = {};  // angles in radians
        const char* spheroidName = nullptr;
        double semiMajor = 0;
        double semiMinor = 0;
        double eccentricitySquared = 0;
        double radius = 0;
    };

    struct Datum {
        const char* name = nullptr;
        int type = 0;               // 0 parametric
        double parameters[7] = {};  // shifts, rotations and scale of the seven-parameter form
    };

    struct MapInfo {
        const char* projectionName = nullptr;
        double upperLeftX = 0, upperLeftY = 0;  // not read by the conversion
        double lowerRightX = 0, lowerRightY = 0;
        double pixelWidth = 0, pixelHeight = 0;
        const char* unitsName = nullptr;
    };

    QNIIMGMetadata() = delete;

    static bool hasIMGTags(const QNIMetadataDatabase& db);
    static QNStatus removeIMGTags(QNIMetadataDatabase& db);
    // Builds the structures from the records and converts them, without a datum.
    static QNStatus getWKT(const QNIMetadataDatabase& db, char*& wkt);
    // Any of the three may be null. QN_STS_GEO_GDAL_DATA_NOT_SET without GDAL data; 1 when there is
    // neither projection nor map information or the export fails.
    static QNStatus getWKT(const Datum* datum, const ProjectionParameters* projection,
                           const MapInfo* mapInfo, char*& wkt);

    // Metres per unit of a linear unit name (compared without case); 1 for unknown names.
    static double unitFactor(const char* name);
    // The USGS State Plane zone of an ESRI zone code; 0 when not listed.
    static int usgsStatePlaneZone(int esriZone);
};

}  // namespace Quenlo
