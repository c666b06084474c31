/*
 * Tests the helpers under the warp filters one at a time: geotransforms, the source area a
 * destination scene needs, resampling of buffers, bounds and scale between systems, and the choice
 * of output grid. Most tests are tables of cases walked by one loop. Where a transformer is
 * needed, ShiftTransformer stands for GDAL's, so that source positions are simple sums and
 * failures can be switched on. The tests of systems and bounds use real definitions instead, and
 * depend on the fixture for GDAL's data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GeoTestSupport.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIImageWarpUtils.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNIWarpStatus.h"

using namespace Quenlo;

namespace {

// A transformer that shifts points and can fail: it records how many points it was given.
struct ShiftTransformer {
    double dx = 0, dy = 0;
    bool callFails = false;
    bool pointsFail = false;
    // Set on entry, before a failure is decided, so it also counts the points of a failing call.
    int lastCount = 0;

    // Has the signature of a GDAL transformer function; the unnamed argument is z, which is left
    // alone. Destination to source adds the shift and the other direction subtracts it, so the two
    // are inverses.
    static int transform(void* arg, int dstToSrc, int n, double* x, double* y, double*, int* ok) {
        auto* t = static_cast<ShiftTransformer*>(arg);
        t->lastCount = n;
        // A failing call leaves the coordinates and flags untouched, whereas pointsFail reports
        // success for the call and failure for each point.
        if (t->callFails) return FALSE;
        const double sign = dstToSrc ? 1 : -1;
        for (int i = 0; i < n; ++i) {
            x[i] += sign * t->dx;
            y[i] += sign * t->dy;
            ok[i] = !t->pointsFail;
        }
        return TRUE;
    }
};

class WarpUtilsTest : public geotest::GeoTest {};

constexpr auto kNearest = QNIResampleMethod::NEAREST_NEIGHBOR;
constexpr auto kBilinear = QNIResampleMethod::BILINEAR;
constexpr auto kBicubic = QNIResampleMethod::BICUBIC;

TEST_F(WarpUtilsTest, GeoTransformKeepsPixelCentresAtEveryMagnification) {
    struct Case {
        QNIGeoCoord geo;
        double mag;
    };
    // Covers full size, two reductions, one of them with rotation terms, and an enlargement.
    const Case cases[] = {{{100, 200, 2, -3, 0, 0}, 1},
                          {{100, 200, 2, -3, 0, 0}, 0.5},
                          {{-5, 7, 1, -1, 0.25, -0.5}, 0.25},
                          {{0, 0, 1, -1, 0, 0}, 4}};
    for (const Case& c : cases) {
        double gt[6];
        QNIImageWarpUtils::geoCoordToGeoTrans(c.geo, gt, c.mag);
        for (double p : {0.0, 3.0, 10.0}) {
            for (double l : {0.0, 5.0}) {
                double x = 0, y = 0;
                c.geo.pixelToGeo(p, l, c.mag, x, y);
                // A geotransform counts from outer corners and pixelToGeo from centres, hence the
                // added halves. In the first case the x origin must be 99: pixel 3 then gives 99 +
                // 3.5 * 2 = 106, the same as 100 + 3 * 2.
                EXPECT_NEAR(gt[0] + (p + 0.5) * gt[1] + (l + 0.5) * gt[2], x, 1e-9);
                EXPECT_NEAR(gt[3] + (p + 0.5) * gt[4] + (l + 0.5) * gt[5], y, 1e-9);
            }
        }
    }
}

TEST_F(WarpUtilsTest, SceneOutlineAndChildScene) {
    // The child is the source area to read, and the extras say by how much it exceeds the scene in
    // each direction, with 0 as the least.
    struct Case {
        const char* name;
        QNIScene scene;
        QNIResampleMethod method;
        double dx;
        unsigned sourceWidth;
        int points;
        QNIScene child;
        double extraColumns, extraRows;
    };
    // The outline has 4 points per edge for 3 segments, 16 on four edges; a fourth segment adds
    // one to the top and one to the bottom, 18. Bilinear turns columns 10 to 30 into 9 to 32,
    // which is 23 or 3 more than 20. In the last case the shift moves 80 to 110 to 85 to 115,
    // bicubic widens that to 83 to 118, and the source ends at 100: 17 columns are left, fewer
    // than the 30 asked for, so the extra is 0.
    const Case cases[] = {
        // clang-format off
        // name, scene, method, shift, source width, outline points, child, margins
        {"1024 columns: 3 segments", {0, 0, 1024, 16, 1}, kNearest, 0, 4096, 16, {0, 0, 1025, 17, 1}, 1, 1},
        {"1025 columns: 3 segments", {0, 0, 1025, 16, 1}, kNearest, 0, 4096, 16, {0, 0, 1026, 17, 1}, 1, 1},
        {"1537 columns: 4 segments", {0, 0, 1537, 16, 1}, kNearest, 0, 4096, 18, {0, 0, 1538, 17, 1}, 1, 1},
        {"bilinear inside", {10, 10, 20, 16, 1}, kBilinear, 0, 100, 16, {9, 9, 23, 19, 1}, 3, 3},
        {"bicubic at the left border", {0, 10, 20, 16, 1}, kBicubic, 0, 100, 16, {0, 8, 23, 21, 1}, 3, 5},
        {"clipped at the right border", {80, 0, 30, 16, 1}, kBicubic, 5, 100, 16, {83, 0, 17, 19, 1}, 0, 3},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShiftTransformer t;
        t.dx = c.dx;
        QNIScene child;
        // No case expects -1, so margins that are not written show up.
        double ec = -1, er = -1;
        ASSERT_EQ(
            QNIImageWarpUtils::transfromScene(c.scene, ShiftTransformer::transform, &t, true,
                                              c.method, 1.0, c.sourceWidth, 1000, child, ec, er),
            QN_STS_SUCCESS);
        EXPECT_EQ(t.lastCount, c.points);
        EXPECT_EQ(child.getUpperLeftCol(), c.child.getUpperLeftCol());
        EXPECT_EQ(child.getUpperLeftRow(), c.child.getUpperLeftRow());
        EXPECT_EQ(child.getNumCols(), c.child.getNumCols());
        EXPECT_EQ(child.getNumRows(), c.child.getNumRows());
        EXPECT_EQ(ec, c.extraColumns);
        EXPECT_EQ(er, c.extraRows);
    }
}

TEST_F(WarpUtilsTest, SceneOutlineFailures) {
    struct Case {
        const char* name;
        bool callFails, pointsFail;
        QNIResampleMethod method;
        QNStatus status;
    };
    // A transformer that fails as a whole and one that fails at each point lead to the same
    // status. The last case has a working transformer, so its status can come from the resampler
    // alone.
    const Case cases[] = {
        {"the call fails", true, false, QNIResampleMethod::BILINEAR,
         QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR},
        {"no point transforms", false, true, QNIResampleMethod::BILINEAR,
         QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR},
        {"unknown resampler", false, false, QNIResampleMethod(4),
         QN_STS_WARP_UNSUPPORTED_RESAMPLER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShiftTransformer t;
        t.callFails = c.callFails;
        t.pointsFail = c.pointsFail;
        QNIScene child;
        double ec = 0, er = 0;
        EXPECT_EQ(QNIImageWarpUtils::transfromScene({0, 0, 8, 8, 1}, ShiftTransformer::transform,
                                                    &t, true, c.method, 1.0, 8, 8, child, ec, er),
                  c.status);
    }
}

// Resamples a 4 x 1 source through an identity transformer into a 6 x 1 destination.
struct BufferCase {
    const char* name;
    QNIPixel source;
    QNIPixel destination;
    std::vector<std::vector<double>> sourceBands;  // per band, 4 values
    // Set in every band of a pixel in the source's format.
    std::optional<double> noData;
    // Set in every band of a pixel in the destination's format; without it, pixels that receive
    // nothing are expected to be 0.
    std::optional<double> fill;
    QNStatus status;
    // Empty for a case that is refused.
    std::vector<std::vector<double>> expected;  // per band, 6 values
};

TEST_F(WarpUtilsTest, BufferValidityAndAlpha) {
    const QNIPixel gray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8, nullptr);
    const QNIPixel grayA(QNIColorSpace::GRAYSCALEA, 2, QNIDataType::UINT8, nullptr);
    const QNIPixel gray8s(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT8, nullptr);
    const QNIPixel grayF(QNIColorSpace::GRAYSCALEA, 2, QNIDataType::FLOAT32, nullptr);
    // The destination is two pixels wider than the source, so its last two have nothing to read
    // and show what unwritten pixels hold. For bytes the alpha limit lies between 127 and 128, and
    // a kept pixel retains its alpha of 128 instead of becoming opaque. For floats 0.5 itself is
    // still transparent. A source without alpha gives 255 where it was written. The fill goes to
    // masked pixels and to those beyond the source alike.
    const BufferCase cases[] = {
        {"alpha 127 is transparent, 128 kept",
         grayA,
         grayA,
         {{10, 20, 30, 40}, {255, 127, 128, 0}},
         {},
         {},
         QN_STS_SUCCESS,
         {{10, 0, 30, 0, 0, 0}, {255, 0, 128, 0, 0, 0}}},
        {"floating alpha at most 0.5 is transparent",
         grayF,
         grayF,
         {{0.1, 0.2, 0.3, 0.4}, {1, 0.5, 0.51, 0}},
         {},
         {},
         QN_STS_SUCCESS,
         {{0.1f, 0, 0.3f, 0, 0, 0}, {1, 0, 0.51f, 0, 0, 0}}},
        {"written pixels of an alpha destination are opaque",
         gray,
         grayA,
         {{1, 2, 3, 4}},
         {},
         {},
         QN_STS_SUCCESS,
         {{1, 2, 3, 4, 0, 0}, {255, 255, 255, 255, 0, 0}}},
        {"no-data pixels take the fill",
         gray,
         gray,
         {{5, 0, 7, 0}},
         0.0,
         9.0,
         QN_STS_SUCCESS,
         {{5, 9, 7, 9, 9, 9}}},
        {"signed bytes cannot be masked",
         gray8s,
         gray8s,
         {{1, 2, 3, 4}},
         0.0,
         {},
         QN_STS_WARP_UNSUPPORTED_DATATYPE,
         {}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        QNISceneBuffer source(c.source, 4, 1);
        for (uint16_t b = 0; b < c.source.getNumBands(); ++b) {
            for (uint32_t i = 0; i < 4; ++i) {
                // The pixel's sample serves as a typed converter: it takes a double, holds it in
                // the band's own type, and its bytes are then copied into the buffer. Reading the
                // result below goes the opposite way.
                QNISample s = c.source.getSample(b);
                s.setValueFromDouble(c.sourceBands[b][i]);
                std::memcpy(source.getSample(i, 0, b), s.getValueAddr(), s.getNumBytes());
            }
        }
        // Null pointers mean that the case has no such value. They are declared here so that the
        // pixels outlive the call using them.
        std::unique_ptr<QNIPixel> noData, fill;
        if (c.noData) {
            noData = std::make_unique<QNIPixel>(c.source);
            noData->setSampleValuesFromDouble(*c.noData);
        }
        if (c.fill) {
            fill = std::make_unique<QNIPixel>(c.destination);
            fill->setSampleValuesFromDouble(*c.fill);
        }
        QNISceneBuffer destination(c.destination, 6, 1);
        ShiftTransformer identity;
        const QNStatus status = QNIImageWarpUtils::transfromBuffer(
            {0, 0, 4, 1, 1}, 0, 0, source, noData.get(), ShiftTransformer::transform, &identity,
            QNIResampleMethod::NEAREST_NEIGHBOR, true, {0, 0, 6, 1, 1}, destination, true,
            fill.get());
        ASSERT_EQ(status, c.status);
        // A refused case has no expected values to index, so the comparison must be skipped.
        if (status != QN_STS_SUCCESS) continue;
        for (uint16_t b = 0; b < c.destination.getNumBands(); ++b) {
            for (uint32_t i = 0; i < 6; ++i) {
                QNISample s = c.destination.getSample(b);
                std::memcpy(s.getValueAddr(), destination.getSample(i, 0, b), s.getNumBytes());
                EXPECT_NEAR(s.getValueAsDouble(), c.expected[b][i], 1e-6)
                    << "band " << b << " pixel " << i;
            }
        }
    }
}

TEST_F(WarpUtilsTest, MercatorSystems) {
    // Both the spherical and the ellipsoidal Mercator count. EPSG:32633 does not, although its
    // projection is called Transverse Mercator, so looking for the bare word would be wrong.
    const struct {
        const char* srs;
        bool mercator;
    } cases[] = {{"EPSG:3857", true},
                 {"EPSG:3395", true},
                 {"EPSG:4326", false},
                 {"EPSG:32633", false},
                 {"", false}};
    for (const auto& c : cases) {
        // Text that cannot be parsed as a system is expected to give false.
        const std::string wkt = c.srs[0] ? geotest::wktOf(c.srs) : "not a WKT";
        EXPECT_EQ(QNIImageWarpUtils::isMercator(wkt.c_str()), c.mercator) << c.srs;
    }
}

TEST_F(WarpUtilsTest, BoundsIntoOtherSystems) {
    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    const std::string mercator = geotest::wktOf("EPSG:3857");
    const std::string utm = geotest::wktOf("EPSG:32633");
    // Half the extent of the Web Mercator square, pi * 6378137.
    const double poleY = 20037508.342789244;
    struct Case {
        const char* name;
        QNIGeomBBox<double> box;
        // References to the strings above, which must therefore outlive the table.
        const std::string& from;
        const std::string& to;
        QNStatus status;
        double yMax;
    };
    // Mercator sends latitude 90 to infinity, so the first box has a finite upper bound only by
    // clamping. In the second, latitudes run from 0 to 400 and those above 90 do not exist, which
    // is 310 of 400 or more than three quarters of the box.
    const Case cases[] = {
        {"a box reaching the pole is clamped",
         {-10, 80, 10, 90},
         wgs84,
         mercator,
         QN_STS_SUCCESS,
         poleY},
        {"most of the grid fails",
         {10, 0, 20, 400},
         wgs84,
         utm,
         QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIGeomBBox<double> out;
        QNIGeomPoint<double> centre;
        ASSERT_EQ(
            QNIImageWarpUtils::transformBounds(c.box, c.from.c_str(), out, centre, c.to.c_str()),
            c.status);
        if (c.status == QN_STS_SUCCESS) {
            EXPECT_NEAR(out.yMax, c.yMax, 1e-3);
        }
    }
}

TEST_F(WarpUtilsTest, ScaleFactors) {
    // The radius of the WGS 84 ellipsoid at the equator in metres; a * pi / 180 is then about
    // 111319.49 metres for a degree.
    const double a = 6378137.0;
    struct Case {
        const char* from;
        const char* to;
        QNIGeomBBox<double> box;
        // Destination units for one source unit: metres to US survey feet give 3937 / 1200, and
        // swapping two systems gives the reciprocal.
        double scale;
        double tolerance = 1e-6;
    };
    // The last box lies near 60 degrees north on its zone's central meridian and is already in
    // metres, so only Mercator's stretch of 1 / cos 60 = 2 remains. The two cases away from the
    // equator get a wider tolerance because the stretch varies across the box.
    const Case cases[] = {
        {"EPSG:4326", "EPSG:4326", {0, 0, 1, 1}, 1},
        {"EPSG:32633", "EPSG:32634", {0, 0, 1, 1}, 1},
        {"EPSG:32633", "EPSG:2264", {0, 0, 1, 1}, 3937.0 / 1200},
        {"EPSG:4326", "EPSG:3857", {-1, -1, 1, 1}, a * M_PI / 180},
        {"EPSG:3857", "EPSG:4326", {-1, -1, 1, 1}, 180 / (a * M_PI)},
        // At 60 degrees north Mercator lengths are twice the ground's, and a degree square
        // there has sqrt(1/2) of the equator's side on the ground.
        {"EPSG:4326", "EPSG:3857", {-1, 59, 1, 61}, a * M_PI / 180 * std::sqrt(2.0), 5e-3},
        {"EPSG:32633", "EPSG:3857", {499000, 6649000, 501000, 6651000}, 2, 5e-3},
    };
    for (const Case& c : cases) {
        const std::string from = geotest::wktOf(c.from), to = geotest::wktOf(c.to);
        double scale = 0;
        ASSERT_EQ(
            QNIImageWarpUtils::getScaleFactor(c.box, from.c_str(), {}, {0, 0}, to.c_str(), scale),
            QN_STS_SUCCESS);
        // The ratio is compared, because the factors range from about 1e-5 to 1e5 and one absolute
        // tolerance could not suit them.
        EXPECT_NEAR(scale / c.scale, 1, c.tolerance) << c.from << " to " << c.to;
    }
    double scale = 0;
    // With both systems bad the source is the one reported; the destination's status needs a valid
    // source, as in the next call.
    EXPECT_EQ(QNIImageWarpUtils::getScaleFactor({}, "bad", {}, {}, "bad", scale),
              QN_STS_WARP_SOURCE_WKT_NOT_SET);
    EXPECT_EQ(QNIImageWarpUtils::getScaleFactor({}, geotest::wktOf("EPSG:4326").c_str(), {}, {},
                                                "bad", scale),
              QN_STS_WARP_DEST_WKT_NOT_SET);
}

TEST_F(WarpUtilsTest, OutputGrids) {
    struct Case {
        const char* name;
        QNIGeomBBox<double> box;
        bool snap;
        double xRes, yRes;
        double x, y;
        uint32_t width, height;
    };
    // Pixel centres lie on the box's edges, so a side holds one pixel more than it has steps.
    // Snapping moves 10.3 to 20.7 out to 10 to 21, which is 11 steps and 12 columns, and 5.2 to
    // 9.8 out to 5 to 10, which is 6 rows. Without it, 10.6 steps round to 11 and give 12 columns.
    // The sign of the y resolution changes neither the origin nor the size.
    const Case cases[] = {
        {"snap grows outward", {10.3, 5.2, 20.7, 9.8}, true, 1, -1, 10, 10, 12, 6},
        {"snap with a positive y resolution", {10.3, 5.2, 20.7, 9.8}, true, 1, 1, 10, 10, 12, 6},
        {"no snap: centres on both edges", {0, 0, 10, 4}, false, 2, -2, 0, 4, 6, 3},
        {"half a pixel rounds", {0, 0, 10.6, 1}, false, 1, -1, 0, 1, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIGeoCoord geo;
        uint32_t w = 0, h = 0;
        QNIGDALWarpFilter::setupGeoCoord(geo, w, h, c.box, c.snap, c.xRes, c.yRes);
        EXPECT_DOUBLE_EQ(geo.getX(), c.x);
        EXPECT_DOUBLE_EQ(geo.getY(), c.y);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(geo.getXRes(), c.xRes);
        EXPECT_EQ(geo.getYRes(), c.yRes);
    }
}

TEST_F(WarpUtilsTest, GuessedGridsWithoutCoordinateSystems) {
    const double s = std::sqrt(0.5);
    // The area is the determinant, s * s + s * s = 1.
    const QNIGeoCoord rotated(100, 200, s, -s, s, s);  // 45 degrees, pixel area 1
    struct Case {
        const char* name;
        QNIGeoCoord source;
        QNIGeoCoord destination;
        bool useDestinationResolution;
        double aspect;
        QNStatus status;
        double xRes, yRes;
    };
    // Square pixels of area 1 are 1 by 1. An aspect of 4 keeps the area and makes x four times y,
    // hence 2 by 0.5. A rotated source needs no coordinate system, since it is only turned north
    // up; one that is north up already asks for a destination system.
    const Case cases[] = {
        {"rotated, square pixels of the same area", rotated, {}, false, 1, QN_STS_SUCCESS, 1, -1},
        {"rotated, aspect 4", rotated, {}, false, 4, QN_STS_SUCCESS, 2, -0.5},
        {"rotated, the caller's resolutions",
         rotated,
         {0, 0, 3, -2, 0, 0},
         true,
         1,
         QN_STS_SUCCESS,
         3,
         -2},
        {"north up without systems",
         {0, 0, 1, -1, 0, 0},
         {},
         false,
         1,
         QN_STS_WARP_DEST_WKT_NOT_SET,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The georeference is both input and output, so each case works on a copy.
        QNIGeoCoord destination = c.destination;
        uint32_t w = 0, h = 0;
        ASSERT_EQ(
            QNIGDALWarpFilter::guessDestGeoCoord(11, 11, c.source, nullptr, destination,
                                                 c.useDestinationResolution, c.aspect, false, w, h),
            c.status);
        if (c.status != QN_STS_SUCCESS) continue;
        EXPECT_NEAR(destination.getXRes(), c.xRes, 1e-12);
        EXPECT_NEAR(destination.getYRes(), c.yRes, 1e-12);
        // The rotated corners' bounding box: x from 100 to 100 + 20 s, y from 200 - 10 s ...
        EXPECT_NEAR(destination.getX(), 100, 1e-9);
        EXPECT_NEAR(destination.getY(), 200 + 10 * s, 1e-9);
        // The 11 pixels span 10 steps on each side, and the box is 20 s = 14.14 wide: 15 columns
        // at resolution 1, 8 at 2 and 6 at 3.
        EXPECT_EQ(w, uint32_t(std::floor(20 * s / c.xRes + 0.5)) + 1);
    }
    // Here the destination has a system and the source has none, so the status names the source.
    QNIGeoCoord destination(0, 0, 1, -1, 0, 0, geotest::wktOf("EPSG:4326").c_str());
    uint32_t w = 0, h = 0;
    EXPECT_EQ(QNIGDALWarpFilter::guessDestGeoCoord(4, 4, {0, 0, 1, -1, 0, 0}, nullptr, destination,
                                                   false, 1, false, w, h),
              QN_STS_WARP_SOURCE_WKT_NOT_SET);
}

}  // namespace

namespace {

TEST_F(WarpUtilsTest, RefusalsOfTheEnvironmentAndTheKernel) {
    // Without GDAL's data directory nothing is reprojected.
    {
        // The override is confined to this block so that the second half does not run under it.
        geotest::GDALDataOverride missing("/nonexistent/gdal-data");
        const std::string wkt = geotest::wktOf("EPSG:4326");
        QNIGeoCoord destination(0, 0, 1, -1, 0, 0, wkt.c_str());
        uint32_t w = 0, h = 0;
        // One georeference serves as source and destination. Both have a system, so neither of the
        // statuses for an unset WKT can come in the way.
        EXPECT_EQ(QNIGDALWarpFilter::guessDestGeoCoord(4, 4, destination, nullptr, destination,
                                                       false, 1, false, w, h),
                  QN_STS_GEO_GDAL_DATA_NOT_SET);
    }
    // The kernel has no working type for signed bytes: refused, not left unwarped.
    const QNIPixel gray8s(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT8, nullptr);
    QNISceneBuffer source(gray8s, 4, 1), destination(gray8s, 4, 1);
    ShiftTransformer identity;
    // No no-data pixel is passed here, so the refusal concerns the data type itself and not the
    // masking tested above.
    EXPECT_EQ(QNIImageWarpUtils::transfromBuffer({0, 0, 4, 1, 1}, 0, 0, source, nullptr,
                                                 ShiftTransformer::transform, &identity,
                                                 QNIResampleMethod::NEAREST_NEIGHBOR, false,
                                                 {0, 0, 4, 1, 1}, destination, true, nullptr),
              QN_STS_WARP_UNSUPPORTED_DATATYPE);
}

}  // namespace
