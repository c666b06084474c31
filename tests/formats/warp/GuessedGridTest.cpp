#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "QNICoreStatus.h"
#include "QNIGDALWarpFilter.h"
#include "QNIImageWarpUtils.h"
#include "WarpTestSupport.h"

using namespace Quenlo;
using namespace warptest;

namespace {

// A source grid and the system it is guessed into.
struct GridCase {
    const char* name;
    const char* from;
    double gt[6];
    int width, height;
    const char* to;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GuessedGridTest : public geotest::GeoTest, public ::testing::WithParamInterface<GridCase> {};

// The grid guessed for a reprojection is gdalwarp's own choice, give or take two pixels on
// either axis: size, resolution over the whole extent and the upper-left corner.
TEST_P(GuessedGridTest, MatchesGdalwarp) {
    const GridCase& c = GetParam();
    GeoImage image;
    image.width = c.width;
    image.height = c.height;
    std::copy(c.gt, c.gt + 6, image.gt);
    image.wkt = geotest::wktOf(c.from);
    image.data.assign(size_t(c.width) * c.height, 100);
    const std::string dir = tempDir("guess");
    const std::string source = dir + "/" + c.name + ".tif";
    const std::string warped = dir + "/" + c.name + "-gdalwarp.tif";
    ASSERT_TRUE(writeGeoTIFF(source, image));

    int rc = 0;
    const std::string log = runTool(std::string("gdalwarp -q -overwrite -t_srs ") + c.to + " " +
                                        source + " " + warped + " 2>&1",
                                    rc);
    ASSERT_EQ(rc, 0) << log;
    const auto theirs = readGeoTIFF(warped);
    ASSERT_TRUE(theirs);

    const std::string wkt = geotest::wktOf(c.to);
    QNIGeoCoord destination;
    destination.setWKT(wkt.c_str());
    uint32_t width = 0, height = 0;
    ASSERT_EQ(QNIGDALWarpFilter::guessDestGeoCoord(uint32_t(c.width), uint32_t(c.height),
                                                   geoCoordOf(image.gt, image.wkt), nullptr,
                                                   destination, false, 1.0, false, width, height),
              QN_STS_SUCCESS);
    double gt[6];
    QNIImageWarpUtils::geoCoordToGeoTrans(destination, gt, 1.0);

    EXPECT_NEAR(double(width), theirs->width, 2);
    EXPECT_NEAR(double(height), theirs->height, 2);
    EXPECT_EQ(gt[2], 0);
    EXPECT_EQ(gt[4], 0);
    // Both corners of the grid: the same area, whatever the resolutions chosen.
    const double xPixel = std::fabs(theirs->gt[1]), yPixel = std::fabs(theirs->gt[5]);
    EXPECT_NEAR(gt[0], theirs->gt[0], 2 * xPixel);
    EXPECT_NEAR(gt[3], theirs->gt[3], 2 * yPixel);
    EXPECT_NEAR(gt[0] + gt[1] * width, theirs->gt[0] + theirs->gt[1] * theirs->width, 2 * xPixel);
    EXPECT_NEAR(gt[3] + gt[5] * height, theirs->gt[3] + theirs->gt[5] * theirs->height, 2 * yPixel);
    // Square pixels of the source's area, within what two pixels over the extent allow.
    EXPECT_NEAR(gt[1], -gt[5], 1e-9 * gt[1]);
    EXPECT_NEAR(gt[1] / xPixel, 1, 2.0 / std::min(theirs->width, theirs->height));
}

// Away from the equator, where a Mercator grid's lengths differ most from ground lengths. The
// source pixels land about square in the destination: where they do not (degrees far from the
// equator), the guess keeps the pixel count while gdalwarp sizes its square pixels by the
// diagonal, and the two part by more than the ratio of the pixel's sides.
INSTANTIATE_TEST_SUITE_P(
    Reprojections, GuessedGridTest,
    ::testing::Values(
        GridCase{
            "UtmToMercator", "EPSG:32633", {500000, 30, 0, 6650000, 0, -30}, 80, 60, "EPSG:3857"},
        GridCase{"GeographicToMercator",
                 "EPSG:4326",
                 {10, 1.0 / 97, 0, 50, 0, -1.0 / 61},
                 97,
                 61,
                 "EPSG:3857"},
        GridCase{"GeographicToMercatorFarNorth",
                 "EPSG:4326",
                 {20, 0.03, 0, 72, 0, -0.01},
                 50,
                 60,
                 "EPSG:3857"},
        GridCase{"MercatorToGeographic",
                 "EPSG:3857",
                 {1113195, 500, 0, 3503549, 0, -500},
                 90,
                 70,
                 "EPSG:4326"},
        GridCase{"MercatorToUtm",
                 "EPSG:3857",
                 {1669792, 400, 0, 6800000, 0, -400},
                 64,
                 48,
                 "EPSG:32633"},
        GridCase{
            "GeographicToUtm", "EPSG:4326", {14.5, 0.01, 0, 45.5, 0, -0.01}, 64, 48, "EPSG:32633"}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

}  // namespace
