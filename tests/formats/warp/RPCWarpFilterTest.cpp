/*
 * Tests the filter that warps an image by a rational polynomial camera model, from finding the
 * model in metadata to comparing positions with GDAL's tools. One synthetic model feeds two
 * encodings, metadata records for the filter and a GDAL string list for GDAL itself, so both sides
 * work from the same numbers. Most tests wrap a small in-memory image in a stage carrying the
 * records, initialize the filter over it and then question its options, its transformer or its
 * pixels. The transformer factory is also called directly, without a filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "GDALCreateGenImgProjTransformerRPC.h"
#include "MosaicTestSupport.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIMultiResFilter.h"
#include "QNIRPCWarpFilter.h"
#include "QNIWarpStatus.h"
#include "RC.h"
#include "WarpTestSupport.h"

using namespace Quenlo;
using namespace warptest;

namespace {

// A synthetic camera model: north up, slightly sheared, over 10 E 45 N.
struct Model {
    double lineOff = 40, sampOff = 50, latOff = 45, longOff = 10, heightOff = 0;
    double lineScale = 40, sampScale = 50, latScale = 0.05, longScale = 0.05, heightScale = 500;
    // The -1 weighs normalised latitude, so lines grow southwards; the small terms add the shear
    // and a slight curvature.
    double lineNum[20] = {0, 0.02, -1, 0.01, 0, 0, 0, 0.001};
    // With 1 as the sole non-zero coefficient the denominator is 1 everywhere, which reduces the
    // quotient to its numerator.
    double lineDen[20] = {1};
    double sampNum[20] = {0, 1, 0.03, 0, 0.002};
    double sampDen[20] = {1};
};

// The order must match the list scalars() returns, because keys and values are paired by index.
const char* const kScalarKeys[] = {"LINE_OFF",   "SAMP_OFF",    "LAT_OFF",    "LONG_OFF",
                                   "HEIGHT_OFF", "LINE_SCALE",  "SAMP_SCALE", "LAT_SCALE",
                                   "LONG_SCALE", "HEIGHT_SCALE"};
// Paired by index with array(), so the two orders have to change together.
const char* const kArrayKeys[] = {"LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF",
                                  "SAMP_DEN_COEFF"};

std::vector<double> scalars(const Model& m) {
    return {m.lineOff,   m.sampOff,   m.latOff,   m.longOff,   m.heightOff,
            m.lineScale, m.sampScale, m.latScale, m.longScale, m.heightScale};
}
// Returns a pointer into the model, valid as long as the model lives; i runs from 0 to 3.
const double* array(const Model& m, int i) {
    const double* arrays[] = {m.lineNum, m.lineDen, m.sampNum, m.sampDen};
    return arrays[i];
}

// The model as records of a family; `shortArray` stores the first array with 19 values.
QNIMetadataDatabase rpcRecords(const Model& m, const char* prefix, bool shortArray = false) {
    QNIMetadataDatabase db;
    const std::vector<double> values = scalars(m);
    for (size_t i = 0; i < values.size(); ++i) {
        db.add(QNIMetadataRecord((std::string(prefix) + kScalarKeys[i]).c_str(),
                                 QNI_METADATA_FLOAT64, &values[i]));
    }
    for (int i = 0; i < 4; ++i) {
        // The short variant passes a count of 19 for LINE_NUM_COEFF over the same 20 values, so
        // the record differs from a good one in its length alone.
        db.add(QNIMetadataRecord((std::string(prefix) + kArrayKeys[i]).c_str(),
                                 QNI_METADATA_FLOAT64, array(m, i),
                                 shortArray && i == 0 ? 19u : 20u));
    }
    return db;
}

// GDAL's RPC metadata domain of the model.
char** gdalRPC(const Model& m) {
    // CSLSetNameValue may reallocate the list, so its result has to replace md each time. The
    // caller frees the finished list with CSLDestroy.
    char** md = nullptr;
    const std::vector<double> values = scalars(m);
    for (size_t i = 0; i < values.size(); ++i) {
        // Seventeen significant digits bring a double back unchanged from text, so GDAL parses
        // exactly the values the records hold.
        md = CSLSetNameValue(md, kScalarKeys[i], CPLSPrintf("%.17g", values[i]));
    }
    for (int i = 0; i < 4; ++i) {
        std::string text;
        for (int k = 0; k < 20; ++k) text += CPLSPrintf("%.17g ", array(m, i)[k]);
        md = CSLSetNameValue(md, kArrayKeys[i], text.c_str());
    }
    return md;
}

const int kWidth = 100, kHeight = 80;

GeoImage rpcImage() {
    GeoImage image;
    image.width = kWidth;
    image.height = kHeight;
    for (int r = 0; r < kHeight; ++r) {
        // Samples run from 10 to 10 + 99 + 79 = 188, which fits a byte without clamping.
        for (int c = 0; c < kWidth; ++c) image.data.push_back(10 + c + r);
    }
    return image;
}

// A stage of the image in WGS 84 carrying the records.
RC<QNIImageStage> rpcStage(const QNIMetadataDatabase& records, const char* srs = "EPSG:4326") {
    // stageOf hands over one count, and adopt takes it without adding another.
    RC<QNIImageStage> stage = adopt<QNIImageStage>(stageOf(rpcImage()));
    const std::string wkt = geotest::wktOf(srs);
    stage->overrideGeoCoord(QNIGeoCoord(0, 0, 1, -1, 0, 0, wkt.c_str()));
    stage->overrideMetadata(records);
    return stage;
}

class RPCWarpFilterTest : public geotest::GeoTest {};

TEST_F(RPCWarpFilterTest, RecognisedMetadata) {
    const Model m;
    QNIMetadataDatabase mixed = rpcRecords(m, "RPC::");
    // Takes one value out of the RPC family and supplies it under the NITF name, so the model is
    // complete only if each value is looked up in both families.
    mixed.remove("RPC::LINE_OFF");
    const double one = 1;
    mixed.add(QNIMetadataRecord("NITF::IM001::TRE_RPC00B_LINE_OFF", QNI_METADATA_FLOAT64, &one));
    QNIMetadataDatabase missing = rpcRecords(m, "RPC::");
    missing.remove("RPC::HEIGHT_SCALE");
    // The has column drives two checks: what hasRPCMetadata says, and whether push puts a filter
    // on top of the stage.
    const struct {
        const char* name;
        QNIMetadataDatabase db;
        bool has;
    } cases[] = {
        {"RPC family only", rpcRecords(m, "RPC::"), true},
        {"NITF family only", rpcRecords(m, "NITF::IM001::TRE_RPC00B_"), true},
        {"families mixed", mixed, true},
        {"an array of 19 values", rpcRecords(m, "RPC::", true), false},
        {"a scale missing", missing, false},
        {"nothing", QNIMetadataDatabase(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QNIRPCWarpFilter::hasRPCMetadata(c.db), c.has) << c.name;
        RC<QNIImageStage> stage = rpcStage(c.db);
        QNIImageStage* raw = stage.get();
        QNIImageStage* pushed = raw;
        // The retain gives the bare pointer a count of its own, returned by the release below
        // whichever stage the pointer then names. The RC keeps the original alive meanwhile, so
        // comparing addresses is meaningful.
        pushed->retain();
        // Success is expected for incomplete metadata too: an image without a usable model passes
        // through unchanged and is not an error.
        ASSERT_EQ(QNIRPCWarpFilter::push(pushed, 0, QNIResampleMethod::BILINEAR, nullptr, false, 1,
                                         true, QNIBaseWarpFilter::kDefaultOctaveBias),
                  QN_STS_SUCCESS)
            << c.name;
        EXPECT_EQ(pushed != raw, c.has) << c.name;
        pushed->release();
    }
    // RPC metadata over a projected system is left alone.
    RC<QNIImageStage> projected = rpcStage(rpcRecords(m, "RPC::"), "EPSG:32633");
    QNIImageStage* pushed = projected.get();
    pushed->retain();
    EXPECT_EQ(QNIRPCWarpFilter::push(pushed, 0, QNIResampleMethod::BILINEAR, nullptr, false, 1,
                                     true, QNIBaseWarpFilter::kDefaultOctaveBias),
              QN_STS_SUCCESS);
    EXPECT_EQ(pushed, projected.get());
    pushed->release();
}

TEST_F(RPCWarpFilterTest, LoadedValuesAndDefaults) {
    QNIMetadataDatabase db;
    const int16_t small = -7;
    const float floats[20] = {1.5f, 2.5f};
    db.add(QNIMetadataRecord("RPC::LINE_OFF", QNI_METADATA_SINT16, &small));
    const char* text = "12";
    db.add(QNIMetadataRecord("RPC::SAMP_OFF", QNI_METADATA_ASCII, &text));
    db.add(QNIMetadataRecord("RPC::LINE_NUM_COEFF", QNI_METADATA_FLOAT32, floats, 20u));
    // The 99 is none of the expected results, so a call that writes nothing is noticed.
    double one = 99, twenty[20];
    // The NITF name is absent from the database, so the value comes from the second name and is
    // converted from a 16-bit integer to double.
    QNIRPCWarpFilter::loadValue<1>(db, "NITF::IM001::TRE_RPC00B_LINE_OFF", "RPC::LINE_OFF", &one,
                                   5);
    EXPECT_EQ(one, -7);
    // Text is not parsed, even when it spells a number: the result is the default 5, not 12.
    QNIRPCWarpFilter::loadValue<1>(db, "x", "RPC::SAMP_OFF", &one, 5);
    EXPECT_EQ(one, 5);
    QNIRPCWarpFilter::loadValue<1>(db, "x", "RPC::MIN_LONG", &one, -180);
    EXPECT_EQ(one, -180);
    // Both floats are exact in binary, so the widened values can be compared for equality.
    QNIRPCWarpFilter::loadValue<20>(db, "x", "RPC::LINE_NUM_COEFF", twenty, 3);
    EXPECT_EQ(twenty[0], 1.5);
    EXPECT_EQ(twenty[1], 2.5);
    EXPECT_EQ(twenty[19], 0);
    // An absent array is expected to start with 0 and not with the default 3. The element held 1.5
    // from the call before, so the zero must have been written.
    QNIRPCWarpFilter::loadValue<20>(db, "x", "RPC::SAMP_NUM_COEFF", twenty, 3);
    EXPECT_EQ(twenty[0], 0);
}

TEST_F(RPCWarpFilterTest, HeightOption) {
    // A height of 0 selects the model's height offset, and the option is left out when that is 0
    // as well. A non-zero height wins over the offset: 33.25 is used although the model says
    // 120.5.
    const struct {
        double height, heightOff;
        const char* option;  // null: none
    } cases[] = {{0, 0, nullptr}, {0, 120.5, "120.5"}, {33.25, 120.5, "33.25"}};
    for (const auto& c : cases) {
        Model m;
        m.heightOff = c.heightOff;
        RC<QNIImageStage> stage = rpcStage(rpcRecords(m, "RPC::"));
        RC<QNIRPCWarpFilter> filter = adopt(QNIRPCWarpFilter::create());
        ASSERT_EQ(filter->initialize(stage.get(), c.height, QNIResampleMethod::BILINEAR, nullptr,
                                     false, 1, true, QNIBaseWarpFilter::kDefaultOctaveBias),
                  QN_STS_SUCCESS);
        const char* option = CSLFetchNameValue(filter->getTransformerOptions(), "RPC_HEIGHT");
        if (c.option == nullptr) {
            EXPECT_EQ(option, nullptr);
        } else {
            ASSERT_NE(option, nullptr);
            EXPECT_STREQ(option, c.option);
        }
        // The RPC records are gone from the filter's metadata.
        EXPECT_FALSE(QNIRPCWarpFilter::hasRPCMetadata(filter->getMetadata()));
    }
}

TEST_F(RPCWarpFilterTest, ReducedReadsScaleTheTransformersCopy) {
    const Model m;
    RC<QNIImageStage> stage = rpcStage(rpcRecords(m, "RPC::"));
    // The multi-resolution stage underneath lets the warp filter read its source reduced, which
    // the magnifications checked below depend on.
    RC<QNIMultiResFilter> multi = adopt(QNIMultiResFilter::create());
    ASSERT_EQ(multi->initialize(stage.get()), QN_STS_SUCCESS);
    RC<QNIRPCWarpFilter> filter = adopt(QNIRPCWarpFilter::create());
    ASSERT_EQ(filter->initialize(multi.get(), 0, QNIResampleMethod::NEAREST_NEIGHBOR, nullptr,
                                 false, 1, true, QNIBaseWarpFilter::kDefaultOctaveBias),
              QN_STS_SUCCESS);
    // Both scopes are alive together, so the transformer at 0.5 must not disturb the one at 1.
    const FilterTransformer full(*filter, 1), half(*filter, 0.5);
    EXPECT_EQ(full.sourceMagnification, 1);
    EXPECT_EQ(half.sourceMagnification, 0.5);
    // One transformer serves as the exact and the fast one.
    EXPECT_EQ(full.exactArg, full.fastArg);
    // The same ground point: destination pixel (p, l) at 1 is (p / 2, l / 2) at 0.5, and so is
    // its source position, but for the model's half-pixel convention.
    double x1 = 20, y1 = 30, x2 = 10, y2 = 15;
    EXPECT_TRUE(full.transform(true, x1, y1));
    EXPECT_TRUE(half.transform(true, x2, y2));
    EXPECT_NEAR(x2, x1 / 2, 0.25);
    EXPECT_NEAR(y2, y1 / 2, 0.25);
    // The filter's stored model keeps its full-size values after the reduced transformer was made.
    // Halving in place would leave a line offset of 20 and a sample scale of 25, and would add up
    // over repeated reads.
    EXPECT_EQ(filter->getRPCInfo()->dfLINE_OFF, m.lineOff);
    EXPECT_EQ(filter->getRPCInfo()->dfSAMP_SCALE, m.sampScale);

    QNStatus status = QN_STS_SUCCESS;
    test::readInStrips(*filter, filter->getPixelProps(), {0, 0, 16, 16, 0.5}, 8, status);
    EXPECT_EQ(status, QN_STS_SUCCESS);
    EXPECT_EQ(filter->getSourceMagnification(), 0.5);
}

TEST_F(RPCWarpFilterTest, FactoryRefusals) {
    const Model m;
    QNIMetadataDatabase db = rpcRecords(m, "RPC::");
    GDALRPCInfo rpc{};
    char** md = gdalRPC(m);
    ASSERT_TRUE(GDALExtractRPCInfo(md, &rpc));
    CSLDestroy(md);
    // Both pixel sizes and both rotation terms are 0, so the determinant is 0 and the geotransform
    // has no inverse.
    const double flat[6] = {10, 0, 0, 45, 0, 0};
    // The quiet handler keeps the expected error off the console while GDAL still records its
    // message for the check below. The push needs its matching pop, or later errors would be
    // silenced too.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_EQ(GDALCreateGenImgProjTransformerRPC(&rpc, nullptr, flat), nullptr);
    EXPECT_STREQ(CPLGetLastErrorMsg(), "Cannot invert geotransform");
    CPLPopErrorHandler();
    void* identity = GDALCreateGenImgProjTransformerRPC(&rpc, nullptr, nullptr);
    ASSERT_NE(identity, nullptr);
    // Without a geotransform the destination is longitude and latitude themselves; the model's
    // offsets address pixel centres.
    double x = 10, y = 45, z = 0;
    int ok = 0;
    ASSERT_TRUE(GDALGenImgProjRPCTransform(identity, TRUE, 1, &x, &y, &z, &ok));
    EXPECT_NEAR(x, 50.5, 1e-6);
    EXPECT_NEAR(y, 40.5, 1e-6);
    ASSERT_TRUE(GDALGenImgProjRPCTransform(identity, FALSE, 1, &x, &y, &z, &ok));
    EXPECT_NEAR(x, 10, 1e-6);
    EXPECT_NEAR(y, 45, 1e-6);
    GDALDestroyGenImgProjRPCTransformer(identity);
}

TEST_F(RPCWarpFilterTest, PositionsAndFootprintAgreeWithGDAL) {
    const Model m;
    const std::string dir = tempDir("rpc");
    const std::string source = dir + "/rpc.tif";
    {
        GeoImage image = rpcImage();
        ASSERT_TRUE(writeGeoTIFF(source, image));
        GDALDatasetH ds = GDALOpen(source.c_str(), GA_Update);
        ASSERT_NE(ds, nullptr);
        char** md = gdalRPC(m);
        // The dataset is reopened for update to attach the model in GDAL's RPC domain, where the
        // tools look for it with -rpc. Closing it writes the metadata out before they run.
        GDALSetMetadata(ds, md, "RPC");
        CSLDestroy(md);
        GDALClose(ds);
    }
    RC<QNIImageStage> stage = rpcStage(rpcRecords(m, "RPC::"));
    RC<QNIRPCWarpFilter> filter = adopt(QNIRPCWarpFilter::create());
    ASSERT_EQ(filter->initialize(stage.get(), 0, QNIResampleMethod::BILINEAR, nullptr, false, 1,
                                 true, QNIBaseWarpFilter::kDefaultOctaveBias),
              QN_STS_SUCCESS);
    const QNIGeoCoord& g = filter->getGeoCoord();
    EXPECT_LT(gdaltransformDistance(*filter, source, "-rpc"), 1e-4);

    // gdalwarp's footprint of the image lies inside our grid.
    int rc = 0;
    const std::string warped = dir + "/rpc-gdal.tif";
    const std::string output = runTool(
        "gdalwarp -q -overwrite -rpc -t_srs EPSG:4326 " + source + " " + warped + " 2>&1", rc);
    ASSERT_EQ(rc, 0) << output;
    auto theirs = readGeoTIFF(warped);
    ASSERT_TRUE(theirs);
    // The georeference names the centre of the first pixel, so half a pixel leads to the outer
    // edge. The y resolution is negative, which makes subtracting its half move north.
    const double xMin = g.getX() - g.getXRes() / 2, yMax = g.getY() - g.getYRes() / 2;
    const double xMax = xMin + filter->getWidth() * g.getXRes();
    const double yMin = yMax + filter->getHeight() * g.getYRes();
    // One pixel of our grid is allowed on each side, since gdalwarp picks its own resolution and
    // extent.
    const double tol = g.getXRes();
    EXPECT_LE(xMin, theirs->gt[0] + tol);
    EXPECT_GE(yMax, theirs->gt[3] - tol);
    EXPECT_GE(xMax, theirs->gt[0] + theirs->width * theirs->gt[1] - tol);
    EXPECT_LE(yMin, theirs->gt[3] + theirs->height * theirs->gt[5] + tol);

    QNStatus status = QN_STS_SUCCESS;
    // Reads the full extent in strips to show that every part of the grid decodes; the positions
    // were compared above, so the status is enough here.
    auto ours = test::readInStrips(
        *filter, filter->getPixelProps(),
        {0, 0, double(filter->getWidth()), double(filter->getHeight()), 1}, 16, status);
    EXPECT_EQ(status, QN_STS_SUCCESS);
}

}  // namespace

namespace {

TEST_F(RPCWarpFilterTest, ModelsThatPlaceNoCorner) {
    Model m;
    // The constant was the denominators' sole non-zero coefficient. Without it both are 0 for any
    // ground point, so no image corner gets a finite position.
    m.lineDen[0] = 0;
    m.sampDen[0] = 0;
    RC<QNIImageStage> stage = rpcStage(rpcRecords(m, "RPC::"));
    RC<QNIRPCWarpFilter> filter = adopt(QNIRPCWarpFilter::create());
    const QNStatus status =
        filter->initialize(stage.get(), 0, QNIResampleMethod::BILINEAR, nullptr, false, 1, true,
                           QNIBaseWarpFilter::kDefaultOctaveBias);
    // The refusal may come from making the transformer or from projecting the corners, and either
    // is accepted; what matters is that initialize does not succeed with an unusable grid.
    EXPECT_TRUE(status == QN_STS_WARP_PROJECTION_TRANSFORMER_ERROR ||
                status == QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER)
        << status;
}

}  // namespace
