#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "QNIGeoMetadataStatus.h"
#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;
class QNIMetadataDatabase;
class QNIOStreamInf;
class QNUtilMutex;

// The system's doorway to GDAL's spatial references: coordinate-system text to WKT, comparison
// of WKTs, EPSG codes, names and units, grid-shift files. Everything that touches GDAL or the
// caches runs under QNIGeoMetadataGuard. WKT texts handed out are allocated with array new and
// released by the caller with array delete.
class QNIGeoMetadataUtils {
public:
    // The cached EPSG answer for one WKT.
    struct EPSGForWKT {
        int32_t epsg = -1;   // -1 when none was found
        bool exact = false;  // the system is the same as the EPSG definition of the code
        QNStatus status =
            QN_STS_GEO_INVALID_WKT;  // 0 once a code was found and its definition loaded
    };

    // Most entries each cache keeps; the least recently used goes first.
    static constexpr size_t CacheCapacity = 256;

    QNIGeoMetadataUtils() = delete;

    // When true the GDAL data directory is not examined. False at start; nothing sets it.
    static bool isGDALEmbedded;

    // The process-wide recursive mutex of the georeferencing code.
    static QNUtilMutex& mutex();

    // 0 when GDAL's "GDAL_DATA" option names an existing directory (or GDAL is embedded), else
    // QN_STS_GEO_GDAL_DATA_NOT_SET.
    static QNStatus isGDALEnvValid();
    // Set GDAL's "GDAL_DATA" option and the GDAL_DATA environment variable, or PROJ_LIB; 1 when
    // the environment cannot be changed or the entry would exceed 511 characters. They change
    // the process environment, which GDAL and PROJ read on any thread: their one caller is the
    // worker's start-up (Utils::setupGdalData inside loadconfig), before any other thread runs.
    static QNStatus setGDALEnv(const QNFileSpec& dir);
    static QNStatus setPROJLibEnv(const QNFileSpec& dir);

    // WKT of a coordinate-system text: WKT, a PROJ string, "EPSG:n" or a well-known name.
    // Texts that would make GDAL read a file or reach the network are refused
    // (QN_STS_GEO_INVALID_SRS), as are texts OGR cannot interpret. Answers are cached by the exact
    // input text.
    static QNStatus convertSRSToWKT(const char* srs, char*& wkt);

    // Writes the WKT with each keyword and its bracket on a line indented by its depth.
    static QNStatus printWKT(const char* wkt, QNIOStreamInf& stream);
    static QNStatus printWKT(const char* wkt, FILE* file);

    // Removes the GeoTIFF, DOQ and IMG records; the first failure is returned.
    static QNStatus removeGeoMetadataTags(QNIMetadataDatabase& db);

    // 0 when OGR parses and validates the text, else QN_STS_GEO_INVALID_WKT.
    static QNStatus validateWKT(const char* wkt);
    // Parses and validates with GDAL's debug output on and hands out every message it gave,
    // joined by newlines (null when none). Returns 0.
    static QNStatus debugWKT(const char* wkt, char*& messages);

    // Compares two OGR spatial-reference handles; with `useProj4`, systems that OGR does not find
    // the same may still match through their PROJ.4 forms.
    static bool spatialReferenceAreEqual(void* a, void* b, bool useProj4);
    static bool wktsAreEqual(const char* a, const char* b, bool useProj4);
    // Equal (with the PROJ.4 fallback) to the WKT of "WGS84".
    static bool isWGS84(const char* wkt);

    // The EPSG code of a WKT (-1 when none) and whether the system is exactly that code's.
    static QNStatus getEPSGForWKT(const char* wkt, int& epsg, bool& exact);

    // Attaches the PROJ.4 form of the system, with the grid files as "+nadgrids=", as the PROJ4
    // extension of its PROJCS node. Its callers hold the module mutex already.
    static QNStatus addGridShitfFilesToWKT(std::string& wkt, const char* inputWkt,
                                           const char* gridFiles);

    // Name of the coordinate system in at most length - 1 characters.
    static QNStatus getCRSName(const char* wkt, char* name, int length);
    // Unit of the system (angular for geographic ones) and its factor to radians or metres;
    // 1 when the system names no unit.
    static QNStatus getUnitName(const char* wkt, char* name, int length, double& toBase);
    static QNStatus getUnitName(const char* wkt, char* name, int length);

    // Tolerant comparison of two texts: equal outside numbers, numbers equal to a relative
    // 1e-9.
    static bool spiffcmp(const char* a, const char* b);
};

}  // namespace Quenlo
