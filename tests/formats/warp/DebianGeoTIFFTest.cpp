#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../foundation/MissingFixture.h"
#include "GeoTIFFImageReader.h"
#include "WarpTestSupport.h"

using namespace Quenlo;
using namespace warptest;

namespace {

// A GeoTIFF of Debian's R packages reprojected through the TIFF reader and the filter, against
// gdalwarp onto the same grid.
struct DebianCase {
    const char* name;
    const char* file;  // below the unpacked packages
    const char* srs;   // null: straightened in its own system
    bool stripWKT;     // a copy without its coordinate system
    QNIResampleMethod method;
    double maxShare;  // of samples differing at all
    double maxDifference;
    // Every source pixel centre lies inside the grid (not so beyond Mercator's latitudes).
    bool centresInside = true;
};

void PrintTo(const DebianCase& c, std::ostream* os) { *os << c.name; }

class DebianGeoTIFFTest : public geotest::GeoTest,
                          public ::testing::WithParamInterface<DebianCase> {};

const char* const kStars = "usr/lib/R/site-library/stars/tif/";
const char* const kTerra = "usr/lib/R/site-library/terra/ex/";

TEST_P(DebianGeoTIFFTest, MatchesGdalwarp) {
    const DebianCase& c = GetParam();
    std::string source = std::string(QN_TEST_DATA_DIR) + "/" + c.file;
    if (!std::filesystem::exists(source)) QN_MISSING_FIXTURE() << "not fetched: " << source;
    const std::string dir = tempDir("debian");
    if (c.stripWKT) {
        const std::string copy = dir + "/" + c.name + "-nosrs.tif";
        int rc = 0;
        runTool("gdal_translate -q " + source + " " + copy + " && gdal_edit.py -a_srs '' " + copy,
                rc);
        ASSERT_EQ(rc, 0);
        source = copy;
    }
    GeoTIFFImageReader* reader = GeoTIFFImageReader::create();
    ASSERT_NE(reader, nullptr);
    RC<QNIImageStage> stage = adopt<QNIImageStage>(reader);
    ASSERT_EQ(reader->initialize(QNFileSpec(source.c_str())), QN_STS_SUCCESS);
    if (c.stripWKT) {
        // The key-less copy still reads as a local system: drop it.
        QNIGeoCoord geo = stage->getGeoCoord();
        geo.setWKT(nullptr);
        ASSERT_EQ(stage->overrideGeoCoord(geo), QN_STS_SUCCESS);
    }

    const std::string wkt = c.srs        ? geotest::wktOf(c.srs)
                            : c.stripWKT ? std::string()
                                         : std::string(stage->getGeoCoord().getWKT());
    QNStatus status = QN_STS_SUCCESS;
    Warp warp = makeWarp(stage.get(), wkt.empty() ? nullptr : wkt.c_str(), c.method, status);
    ASSERT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);
    const Difference d =
        differenceFromGdalwarp(warp, source, c.srs, c.method, dir + "/" + c.name + "-gdal.tif");
    EXPECT_LE(d.share, c.maxShare);
    EXPECT_LE(d.worst, c.maxDifference);
    EXPECT_LT(gdaltransformDistance(*warp.filter, source, targetSystem(c.srs).c_str()), 1e-6);
    if (c.centresInside) {
        expectCentresInside(*warp.filter, int(stage->getWidth()), int(stage->getHeight()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DebianGeoTIFFTest,
    ::testing::Values(
        DebianCase{"L7_to_geographic_nearest", "usr/lib/R/site-library/stars/tif/L7_ETMs.tif",
                   "EPSG:4326", false, QNIResampleMethod::NEAREST_NEIGHBOR, 0.02, 255},
        DebianCase{"L7_to_geographic_bilinear", "usr/lib/R/site-library/stars/tif/L7_ETMs.tif",
                   "EPSG:4326", false, QNIResampleMethod::BILINEAR, 1, 1},
        DebianCase{"elev_to_mercator_cubic", "usr/lib/R/site-library/terra/ex/elev.tif",
                   "EPSG:3857", false, QNIResampleMethod::BICUBIC, 1, 1},
        DebianCase{"na_to_mercator_at_the_pole", "usr/lib/R/site-library/stars/tif/na.tif",
                   "EPSG:3857", false, QNIResampleMethod::NEAREST_NEIGHBOR, 0.02, 1e9, false},
        DebianCase{"geomatrix_straightened", "usr/lib/R/site-library/stars/tif/geomatrix.tif",
                   nullptr, false, QNIResampleMethod::NEAREST_NEIGHBOR, 0.02, 255},
        DebianCase{"geomatrix_straightened_without_wkt",
                   "usr/lib/R/site-library/stars/tif/geomatrix.tif", nullptr, true,
                   QNIResampleMethod::BILINEAR, 1, 1}),
    [](const ::testing::TestParamInfo<DebianCase>& info) { return info.param.name; });

}  // namespace
