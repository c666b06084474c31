/*
 * Checks point reprojection against GDAL's own command-line tool. Each listed case sends the same
 * points through gdaltransform as text and through QNIReprojectPoints in place, compares the two,
 * then runs the results backwards through an initialized object to recover the input. The
 * coordinate arrays therefore carry their contents from one step to the next within a case. A
 * second test walks one object through its states: before initialize, after a good one, and after
 * a failed one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../foundation/MissingFixture.h"
#include "GeoTestSupport.h"
#include "QNIReprojectPoints.h"

namespace georeprojectpointstest {

using namespace Quenlo;
using geotest::wktOf;

namespace {

class GeoReprojectPointsTest : public geotest::GeoTest {};

struct Point {
    double x, y;
};

// The points through gdaltransform, x and y per line.
std::vector<Point> gdaltransform(const char* source, const char* target,
                                 const std::vector<Point>& points) {
    std::ostringstream input;
    // Seventeen significant digits carry a double through text unchanged, so the tool and the
    // library start from the same values.
    input.precision(17);
    for (const Point& p : points) input << p.x << ' ' << p.y << '\n';
    std::string file = ifdtest::scratchDir("geo_gdaltransform") + "/points.txt";
    std::string text = input.str();
    ifdtest::writeFile(file, ifdtest::Bytes(text.begin(), text.end()));
    std::string command = "gdaltransform -output_xy -s_srs '" + std::string(source) + "' -t_srs '" +
                          target + "' < '" + file + "'";
    std::istringstream output(ifdtest::runOutput(command));
    std::vector<Point> result;
    Point p{};
    while (output >> p.x >> p.y) result.push_back(p);
    // Parsing stops at the first text that is not a number, so a failed run shows up as too few
    // points, which the caller's size check catches.
    return result;
}

}  // namespace

TEST_F(GeoReprojectPointsTest, AgreesWithGdaltransform) {
    if (!ifdtest::haveTool("gdaltransform"))
        QN_MISSING_FIXTURE() << "gdaltransform is not installed";
    struct Case {
        const char* source;
        const char* target;
        std::vector<Point> points;
    } cases[] = {
        {"EPSG:4326", "EPSG:32611", {{-117, 34}, {-118.5, 36.25}, {-114.1, 31.9}}},
        {"EPSG:32611", "EPSG:4326", {{500000, 3762155.5}, {412345.25, 4011223.75}}},
        {"EPSG:4326", "EPSG:3857", {{0, 0}, {13.4, 52.5}, {-179.5, -60}}},
        {"EPSG:2227", "EPSG:4326", {{6000000, 2100000}, {6200000, 2000000}}},
        {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=WGS84",
         "EPSG:4326",
         {{0, 0}, {-1500000, 250000}}},
        {"EPSG:4326", "EPSG:32761", {{0, -85}, {120, -88.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        std::vector<Point> expected = gdaltransform(c.source, c.target, c.points);
        ASSERT_EQ(expected.size(), c.points.size());
        std::string source = wktOf(c.source), target = wktOf(c.target);
        size_t n = c.points.size();
        std::vector<double> x(n), y(n), z(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            x[i] = c.points[i].x;
            y[i] = c.points[i].y;
        }
        // The flag array has a fixed size of 8, so a case may not hold more points than that; the
        // largest has three.
        bool ok[8] = {};
        ASSERT_EQ(QNIReprojectPoints::reproject(source.c_str(), target.c_str(), x.data(), y.data(),
                                                z.data(), ok, static_cast<unsigned>(n)),
                  0u);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(ok[i]);
            EXPECT_NEAR(x[i], expected[i].x, 1e-6);
            EXPECT_NEAR(y[i], expected[i].y, 1e-6);
        }

        // And back again.
        QNIReprojectPoints reprojector;
        ASSERT_EQ(reprojector.initialize(source.c_str(), target.c_str()), 0u);
        // x and y still hold the projected results here. Passing false runs target to source, so
        // the 1e-6 below is measured in the source system's units, and the null z shows that
        // heights are optional.
        ASSERT_EQ(
            reprojector.reproject(false, x.data(), y.data(), nullptr, ok, static_cast<unsigned>(n)),
            0u);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], c.points[i].x, 1e-6);
            EXPECT_NEAR(y[i], c.points[i].y, 1e-6);
        }
    }
}

TEST_F(GeoReprojectPointsTest, EdgeCases) {
    std::string geographic = wktOf("EPSG:4326"), mercator = wktOf("EPSG:3857");
    QNIReprojectPoints reprojector;
    double x[2] = {10, 20}, y[2] = {45, 95};
    bool ok[2] = {true, true};
    EXPECT_EQ(reprojector.reproject(true, x, y, nullptr, ok, 2), QN_STS_BAD_CONTEXT);

    ASSERT_EQ(reprojector.initialize(geographic.c_str(), mercator.c_str()), 0u);
    EXPECT_EQ(reprojector.reproject(true, nullptr, nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(reprojector.reproject(true, x, nullptr, nullptr, ok, 2), QN_STS_BAD_PARAMETER);
    QNStatus status = reprojector.reproject(true, x, y, nullptr, ok, 2);
    // Two outcomes are accepted for the latitude of 95: the call succeeds and flags that point
    // alone, or the call as a whole reports a reprojection error.
    if (status == 0) {
        EXPECT_TRUE(ok[0]);
        EXPECT_FALSE(ok[1]);  // the pole has no Mercator northing
    } else {
        EXPECT_EQ(status, QN_STS_GEO_REPROJECTION_ERROR);
    }

    EXPECT_EQ(reprojector.initialize("garbage", mercator.c_str()), QN_STS_GEO_TRANSFORMER_FAILED);
    // The failed initialize also drops the transformer of the earlier good one, so the object is
    // back to having no context.
    EXPECT_EQ(reprojector.reproject(true, x, y, nullptr, ok, 1), QN_STS_BAD_CONTEXT);
    {
        geotest::GDALDataOverride noData("/nonexistent/gdal");
        EXPECT_EQ(reprojector.initialize(geographic.c_str(), mercator.c_str()),
                  QN_STS_GEO_GDAL_DATA_NOT_SET);
    }
}

}  // namespace georeprojectpointstest
