#pragma once

// Shared by the georeferencing tests: GDAL and PROJ data directories of the installed packages,
// WKT of common systems made through GDAL, and a check of OGR sameness.

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <string>

#include "IFDTestSupport.h"
#include "QNIGeoMetadataUtils.h"

namespace geotest {

inline const char* gdalDataDir() { return "/usr/share/gdal"; }

// Points GDAL and PROJ at the installed data, once per process.
inline void useInstalledData() {
    static bool done = [] {
        setenv("GDAL_DATA", gdalDataDir(), 0);
        setenv("PROJ_DATA", "/usr/share/proj", 0);
        setenv("PROJ_LIB", "/usr/share/proj", 0);
        return true;
    }();
    (void)done;
}

// Sets GDAL's "GDAL_DATA" option for a scope, restoring the installed directory afterwards.
class GDALDataOverride {
public:
    explicit GDALDataOverride(const char* value) { CPLSetConfigOption("GDAL_DATA", value); }
    ~GDALDataOverride() { CPLSetConfigOption("GDAL_DATA", nullptr); }
};

class GeoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useInstalledData(); }
};

// WKT through the system's own conversion; empty when it fails.
inline std::string wktOf(const char* srs) {
    char* wkt = nullptr;
    if (Quenlo::QNIGeoMetadataUtils::convertSRSToWKT(srs, wkt) != 0) return "";
    std::string text(wkt);
    delete[] wkt;
    return text;
}

// OGR sameness of two WKTs, axis mapping aside.
inline bool sameSystem(const std::string& a, const std::string& b) {
    OGRSpatialReference x, y;
    if (x.importFromWkt(a.c_str()) != OGRERR_NONE || y.importFromWkt(b.c_str()) != OGRERR_NONE)
        return false;
    const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    return x.IsSame(&y, options) != 0;
}

}  // namespace geotest
