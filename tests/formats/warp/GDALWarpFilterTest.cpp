#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "QNICoreStatus.h"
#include "QNIGDALWarpFilter.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIModificationFlags.h"
#include "QNIMultiResFilter.h"
#include "QNIWarpStatus.h"
#include "QNMemoryBudget.h"
#include "RC.h"
#include "WarpTestSupport.h"

using namespace Quenlo;
using namespace warptest;

namespace {

// A smooth two-band UINT8 image in UTM zone 33 north.
GeoImage utmImage(int width = 60, int height = 40) {
    GeoImage image;
    image.width = width;
    image.height = height;
    image.bands = 2;
    const double gt[6] = {500000, 30, 0, 5000000, 0, -30};
    std::copy(gt, gt + 6, image.gt);
    image.wkt = geotest::wktOf("EPSG:32633");
    for (int b = 0; b < 2; ++b) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                image.data.push_back(b == 0 ? 20 + 2 * c + r : 200 - 2 * c - r);
            }
        }
    }
    return image;
}

Warp makeWarp(const GeoImage& image, const char* destinationWKT, QNIResampleMethod method,
              QNStatus& status, bool multiResolution = false) {
    RC<QNIImageStage> stage = adopt<QNIImageStage>(stageOf(image));
    if (multiResolution) {
        // A source that serves every magnification.
        RC<QNIMultiResFilter> multi = adopt(QNIMultiResFilter::create());
        status = multi->initialize(stage.get());
        if (status != QN_STS_SUCCESS) return {};
        stage = multi;
    }
    return warptest::makeWarp(stage.get(), destinationWKT, method, status);
}

struct CrossCheck {
    const char* name;
    const char* srs;  // null: straightening within the source's units
    bool rotated;
    bool stripWKT;
    QNIResampleMethod method;
    double maxShareDiffering;  // of pixels differing at all
    double maxDifference;      // of any pixel
};

void PrintTo(const CrossCheck& c, std::ostream* os) { *os << c.name; }

class GDALWarpFilterTest : public geotest::GeoTest,
                           public ::testing::WithParamInterface<CrossCheck> {};

TEST_P(GDALWarpFilterTest, MatchesGdalwarpOnTheSameGrid) {
    const CrossCheck& c = GetParam();
    GeoImage image = utmImage();
    if (c.rotated) {
        const double gt[6] = {500000, 25, 8, 5000000, 6, -24};
        std::copy(gt, gt + 6, image.gt);
    }
    if (c.stripWKT) image.wkt.clear();
    const std::string dir = tempDir("cross");
    const std::string source = dir + "/" + c.name + "-src.tif";
    ASSERT_TRUE(writeGeoTIFF(source, image));

    const std::string destinationWKT = c.srs ? geotest::wktOf(c.srs) : image.wkt;
    QNStatus status = QN_STS_SUCCESS;
    Warp warp = makeWarp(image, destinationWKT.empty() ? nullptr : destinationWKT.c_str(), c.method,
                         status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    const Difference d =
        differenceFromGdalwarp(warp, source, c.srs, c.method, dir + "/" + c.name + "-gdal.tif");
    EXPECT_LE(d.share, c.maxShareDiffering);
    EXPECT_LE(d.worst, c.maxDifference);

    expectCentresInside(*warp.filter, image.width, image.height);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GDALWarpFilterTest,
    ::testing::Values(CrossCheck{"utm_to_geographic_nearest", "EPSG:4326", false, false,
                                 QNIResampleMethod::NEAREST_NEIGHBOR, 0.02, 255},
                      CrossCheck{"utm_to_geographic_bilinear", "EPSG:4326", false, false,
                                 QNIResampleMethod::BILINEAR, 1, 1},
                      CrossCheck{"utm_to_geographic_cubic", "EPSG:4326", false, false,
                                 QNIResampleMethod::BICUBIC, 1, 1},
                      CrossCheck{"utm_to_mercator_bilinear", "EPSG:3857", false, false,
                                 QNIResampleMethod::BILINEAR, 1, 1},
                      CrossCheck{"rotated_straightened_with_wkt", nullptr, true, false,
                                 QNIResampleMethod::NEAREST_NEIGHBOR, 0.02, 255},
                      CrossCheck{"rotated_straightened_without_wkt", nullptr, true, true,
                                 QNIResampleMethod::BILINEAR, 1, 1}),
    [](const ::testing::TestParamInfo<CrossCheck>& info) { return info.param.name; });

// Source positions of destination pixel centres, ours and gdaltransform's.
TEST_F(GDALWarpFilterTest, SourcePositionsEqualGdaltransform) {
    const GeoImage image = utmImage();
    const std::string source = tempDir("positions") + "/src.tif";
    ASSERT_TRUE(writeGeoTIFF(source, image));
    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    QNStatus status = QN_STS_SUCCESS;
    Warp warp = makeWarp(image, wgs84.c_str(), QNIResampleMethod::NEAREST_NEIGHBOR, status);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    EXPECT_LT(gdaltransformDistance(*warp.filter, source, "-t_srs EPSG:4326"), 1e-6);
}

TEST_F(GDALWarpFilterTest, TransformerMadeOncePerMagnification) {
    QNStatus status = QN_STS_SUCCESS;
    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    Warp warp = makeWarp(utmImage(), wgs84.c_str(), QNIResampleMethod::BILINEAR, status, true);
    ASSERT_EQ(status, QN_STS_SUCCESS);
    const QNIPixel& pixel = warp.filter->getPixelProps();
    const struct {
        double mag;
        uint32_t made;
    } reads[] = {{1, 1}, {1, 1}, {0.5, 2}, {0.5, 2}, {1, 3}};
    for (const auto& r : reads) {
        QNStatus s = QN_STS_SUCCESS;
        test::readInStrips(*warp.filter, pixel, {0, 0, 8, 8, r.mag}, 4, s);
        ASSERT_EQ(s, QN_STS_SUCCESS);
        EXPECT_EQ(warp.filter->getTransformersMade(), r.made) << r.mag;
        EXPECT_EQ(warp.filter->getTransformerMagnification(), r.mag);
    }
}

TEST_F(GDALWarpFilterTest, OutputProperties) {
    GeoImage image = utmImage(12, 10);
    RC<QNIImageStage> stage = adopt<QNIImageStage>(stageOf(image));
    QNIMetadataDatabase metadata;
    QNIMetadataEditor editor(metadata);
    const double x[] = {0, 4, 4, 0}, y[] = {0, 0, 4, 4};
    ASSERT_EQ(editor.set_roi(0, x, y, 4, 1.0, QNIMetadataAcc::ROI_WEIGHT, 2.5, nullptr, 3, "roof",
                             nullptr, nullptr),
              QN_STS_SUCCESS);
    const double one = 1;
    const double twenty[20] = {};
    for (const char* name :
         {"RPC::LINE_OFF", "NITF::IM001::TRE_RPC00B_SAMP_OFF", "RPC::ERR_BIAS"}) {
        metadata.add(QNIMetadataRecord(name, QNI_METADATA_FLOAT64, &one));
    }
    metadata.add(QNIMetadataRecord("RPC::LINE_NUM_COEFF", QNI_METADATA_FLOAT64, twenty, 20));
    metadata.add(QNIMetadataRecord("IMAGE::KEPT", QNI_METADATA_FLOAT64, &one));
    ASSERT_EQ(stage->overrideMetadata(metadata), QN_STS_SUCCESS);

    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    QNIGeoCoord destination(0, 0, 1, -1, 0, 0, wgs84.c_str());
    uint32_t w = 0, h = 0;
    ASSERT_EQ(QNIGDALWarpFilter::guessDestGeoCoord(12, 10, stage->getGeoCoord(), nullptr,
                                                   destination, false, 1, false, w, h),
              QN_STS_SUCCESS);
    RC<QNIGDALWarpFilter> filter = adopt(QNIGDALWarpFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), stage->getGeoCoord(), destination, w, h,
                                 QNIResampleMethod::NEAREST_NEIGHBOR, 0, nullptr, true,
                                 QNIBaseWarpFilter::kDefaultOctaveBias),
              QN_STS_SUCCESS);

    // Without a source no-data pixel the filter has none: every source value is data.
    EXPECT_EQ(filter->getNoDataPixel(), nullptr);
    EXPECT_EQ(filter->getWidth(), w);
    EXPECT_EQ(filter->getGeoCoord(), destination);

    // The RPC records of both families are gone, the others kept.
    const QNIMetadataDatabase& out = filter->getMetadata();
    const QNIMetadataRecord* record = nullptr;
    for (const char* name : {"RPC::LINE_OFF", "NITF::IM001::TRE_RPC00B_SAMP_OFF", "RPC::ERR_BIAS",
                             "RPC::LINE_NUM_COEFF"}) {
        EXPECT_NE(out.get(name, record), QN_STS_SUCCESS) << name;
    }
    EXPECT_EQ(out.get("IMAGE::KEPT", record), QN_STS_SUCCESS);

    // The area's vertex (0, 0) is stored where the source point (0.5, 0.5) lands.
    QNIMetadataAcc acc(out);
    const double* ax = nullptr;
    const double* ay = nullptr;
    unsigned count = 0;
    double mag = 0, weight = 0;
    QNIMetadataAcc::ROIEncodingMethod method{};
    int layer = 0;
    ASSERT_EQ(acc.get_roi(0, ax, ay, count, mag, method, weight, nullptr, layer, nullptr, nullptr,
                          nullptr),
              QN_STS_SUCCESS);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(weight, 2.5);
    // The source pixel centre (0, 0) in the filter's pixels (corner-based).
    double px = 0.5, py = 0.5;
    EXPECT_TRUE(FilterTransformer(*filter).transform(false, px, py));
    EXPECT_NEAR(ax[0], px, 1e-9);
    EXPECT_NEAR(ay[0], py, 1e-9);

    uint32_t dw = 0, dh = 0;
    EXPECT_EQ(filter->getDimsAtMag(2.0, dw, dh), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    EXPECT_EQ(filter->getDimsAtMag(0.5, dw, dh), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    EXPECT_EQ(filter->getDimsAtMag(1, dw, dh), QN_STS_SUCCESS);
    EXPECT_EQ(dw, w);
    EXPECT_TRUE(filter->getModifications({0, 0, 4, 4, 1}) & QNI_MOD_REPROJECTED);
    EXPECT_TRUE(filter->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification));
}

TEST_F(GDALWarpFilterTest, RefusedSetUps) {
    RC<QNIImageStage> stage = adopt<QNIImageStage>(stageOf(utmImage(8, 8)));
    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    const QNIGeoCoord withWKT(0, 0, 1, -1, 0, 0, wgs84.c_str());
    const QNIGeoCoord northUp(0, 0, 1, -1, 0, 0);
    struct Case {
        const char* name;
        QNIGeoCoord source, destination;
        QNStatus status;
    };
    const Case cases[] = {
        {"neither has a system, north up", northUp, northUp, QN_STS_WARP_DEST_WKT_NOT_SET},
        {"no destination system", withWKT, northUp, QN_STS_WARP_DEST_WKT_NOT_SET},
        {"no source system", northUp, withWKT, QN_STS_WARP_SOURCE_WKT_NOT_SET},
    };
    for (const Case& c : cases) {
        RC<QNIGDALWarpFilter> filter = adopt(QNIGDALWarpFilter::create());
        QNIGeoCoord source = c.source;
        EXPECT_EQ(filter->initialize(stage.get(), source, c.destination, 8, 8,
                                     QNIResampleMethod::NEAREST_NEIGHBOR, 0, nullptr, true,
                                     QNIBaseWarpFilter::kDefaultOctaveBias),
                  c.status)
            << c.name;
    }
    // A system GDAL cannot read fails when the transformer is made.
    RC<QNIGDALWarpFilter> filter = adopt(QNIGDALWarpFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), QNIGeoCoord(0, 0, 1, -1, 0, 0, "GEOGCS[nonsense"),
                                 withWKT, 8, 8, QNIResampleMethod::NEAREST_NEIGHBOR, 0, nullptr,
                                 true, QNIBaseWarpFilter::kDefaultOctaveBias),
              QN_STS_SUCCESS);
    QNStatus status = QN_STS_SUCCESS;
    test::readInStrips(*filter, filter->getPixelProps(), {0, 0, 8, 8, 1}, 8, status);
    EXPECT_EQ(status, QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER);
}

}  // namespace

namespace {

// The kernel's filter follows the local scale, so the strip height changes pixels by rounding
// at most.
TEST_F(GDALWarpFilterTest, StripHeightChangesPixelsByRoundingAtMost) {
    const std::string wgs84 = geotest::wktOf("EPSG:4326");
    for (QNIResampleMethod method : {QNIResampleMethod::BILINEAR, QNIResampleMethod::BICUBIC}) {
        QNStatus status = QN_STS_SUCCESS;
        Warp warp = makeWarp(utmImage(), wgs84.c_str(), method, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        const QNIScene scene(0, 0, warp.width, warp.height, 1);
        auto whole = test::readInStrips(*warp.filter, warp.filter->getPixelProps(), scene,
                                        warp.height, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        for (uint32_t rows : {3u, 8u, 16u}) {
            auto strips =
                test::readInStrips(*warp.filter, warp.filter->getPixelProps(), scene, rows, status);
            ASSERT_EQ(status, QN_STS_SUCCESS);
            GeoImage reference;
            reference.width = int(warp.width);
            reference.height = int(warp.height);
            reference.bands = 2;
            for (uint16_t b = 0; b < 2; ++b)
                for (uint32_t r = 0; r < warp.height; ++r)
                    for (uint32_t c = 0; c < warp.width; ++c)
                        reference.data.push_back(test::sampleAt(*whole, c, r, b));
            EXPECT_LE(compare(*strips, reference).worst, 1) << rows << " rows";
        }
    }
}

}  // namespace

namespace {

// The process's memory budget at a limit and an admission that waits for nothing, for the length
// of a test.
struct BudgetSetting {
    BudgetSetting(uint64_t limit, bool beyondLimitAlone)
        : oldLimit(QNMemoryBudget::process().getLimit()),
          oldAdmission(QNMemoryBudget::process().getAdmission()) {
        QNMemoryBudget::Admission admission = oldAdmission;
        admission.wait = std::chrono::milliseconds(0);
        admission.beyondLimitAlone = beyondLimitAlone;
        QNMemoryBudget::process().setAdmission(admission);
        QNMemoryBudget::process().setLimit(limit);
    }
    ~BudgetSetting() {
        QNMemoryBudget::process().setLimit(oldLimit);
        QNMemoryBudget::process().setAdmission(oldAdmission);
    }
    uint64_t oldLimit;
    QNMemoryBudget::Admission oldAdmission;
};

// A source window larger than its strip allows (a wide grid turned in the source, or a grid
// much coarser than the source, whose kernel reads every source pixel under it) is granted by the
// memory budget; when the budget has nothing free the strip is warped in pieces with the same
// pixels; a window that no piece avoids waits for its grant, and one the budget can never hold is
// refused naming the holding and its bytes.
TEST_F(GDALWarpFilterTest, WideSourceWindowsAreGranted) {
    const double turned[6] = {500000, 30, 3, 5000000, 3, -30};
    const double upright[6] = {500000, 30, 0, 5000000, 0, -30};
    const double wide[6] = {200000, 300, 0, 5000000, 0, -300};
    const struct {
        const char* name;
        const double* gt;
        double resolution;  // of the destination; 0: the source's pixel area
        QNIResampleMethod method;
        uint64_t limit;
        bool beyondLimitAlone;
        QNStatus status;
        const char* srs = nullptr;  // of the destination; null: the source's
        int width = 200;
        int height = 20;
        bool noisy = false;  // samples that change from pixel to pixel, not smoothly
    } cases[] = {
        {"turned_granted", turned, 0, QNIResampleMethod::NEAREST_NEIGHBOR, 256u << 20, false,
         QN_STS_SUCCESS},
        {"turned_refused", turned, 0, QNIResampleMethod::NEAREST_NEIGHBOR, 0, false,
         QN_STS_MEMORY_NOT_GRANTED},
        {"coarser_granted_alone", upright, 240, QNIResampleMethod::BILINEAR, 0, true,
         QN_STS_SUCCESS},
        {"coarser_refused", upright, 240, QNIResampleMethod::BILINEAR, 0, false,
         QN_STS_MEMORY_NOT_GRANTED},
        // The answer is the same whatever the budget holds: the approximate transformer follows
        // the area warped at once.
        {"reprojected_granted_alone", wide, 0, QNIResampleMethod::BILINEAR, 0, true, QN_STS_SUCCESS,
         "EPSG:3995", 1733, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeoImage image = utmImage(c.width, c.height);
        std::copy(c.gt, c.gt + 6, image.gt);
        if (c.noisy)
            for (size_t i = 0; i < image.data.size(); ++i) image.data[i] = double(i * 7919 % 251);
        RC<QNIImageStage> stage = adopt<QNIImageStage>(stageOf(image));
        Warp warp;
        const std::string destinationWKT = c.srs ? geotest::wktOf(c.srs) : image.wkt;
        warp.destination.setWKT(destinationWKT.c_str());
        warp.destination.setXRes(c.resolution);
        warp.destination.setYRes(-c.resolution);
        QNStatus status = QNIGDALWarpFilter::guessDestGeoCoord(
            stage->getWidth(), stage->getHeight(), stage->getGeoCoord(), nullptr, warp.destination,
            c.resolution > 0, 1.0, false, warp.width, warp.height);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        warp.filter = adopt(QNIGDALWarpFilter::create());
        ASSERT_EQ(warp.filter->initialize(stage.get(), stage->getGeoCoord(), warp.destination,
                                          warp.width, warp.height, c.method, 0.125, nullptr, true,
                                          QNIBaseWarpFilter::kDefaultOctaveBias),
                  QN_STS_SUCCESS);
        const QNIScene scene(0, 0, warp.width, warp.height, 1);
        const QNIPixel& pixel = warp.filter->getPixelProps();
        const auto reference = test::readInStrips(*warp.filter, pixel, scene, 8, status);
        ASSERT_EQ(status, QN_STS_SUCCESS) << getLastStatusString(status);

        const BudgetSetting setting(c.limit, c.beyondLimitAlone);
        const auto got = test::readInStrips(*warp.filter, pixel, scene, 8, status);
        EXPECT_EQ(QNMemoryBudget::process().getHeld(), 0u);
        ASSERT_EQ(status, c.status) << getLastStatusString(status);
        if (status != QN_STS_SUCCESS) {
            const std::string text = getLastStatusString(status);
            EXPECT_NE(text.find("the source window of a warped strip: "), std::string::npos)
                << text;
            EXPECT_NE(text.find(" bytes needed; 0 of the 0 bytes of the memory budget"),
                      std::string::npos)
                << text;
            continue;
        }
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
            for (uint32_t r = 0; r < warp.height; ++r)
                for (uint32_t col = 0; col < warp.width; ++col)
                    ASSERT_EQ(test::sampleAt(*got, col, r, b),
                              test::sampleAt(*reference, col, r, b))
                        << col << ", " << r;
    }
}

}  // namespace
