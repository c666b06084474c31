#include <gtest/gtest.h>

#include <string>

#include "FilterTestStages.h"
#include "PipelineParams.h"
#include "RC.h"

namespace pipelineparamstest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

RC<test::BufferImageReader> stage(QNIColorSpace space, uint16_t bands, QNIDataType type) {
    RC<test::BufferImageReader> reader =
        test::BufferImageReader::create(QNIPixel(space, bands, type), 4, 4);
    reader->release();
    return reader;
}

PipelineParams paramsOf(const json& values) {
    ParameterBag bag;
    bag.insert(values);
    PipelineParams params;
    params.init(bag);
    return params;
}

std::string errorOf(const json& values) {
    try {
        paramsOf(values);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PipelineParams, EmptyBagDefaults) {
    const PipelineParams p = paramsOf(json::object());
    EXPECT_EQ(p.getDataType(), QNIDataType::NONE);
    EXPECT_TRUE(p.getApplySourceFileDynamicRange());
    EXPECT_EQ(p.getColorSpace(), QNIColorSpace::NONE);
    EXPECT_FALSE(p.getStrictColorSpace());
    EXPECT_EQ(p.getSourceColorProfile(), "");
    EXPECT_EQ(p.getColorProfile(), "");
    EXPECT_TRUE(p.getEmbedColorProfile());
    EXPECT_EQ(p.getAlphaBand(), PipelineParams::ALPHA_SAME);
    EXPECT_TRUE(p.getBandMap().empty());
    EXPECT_EQ(p.getResampleMethod(), QNIResampleMethod::BILINEAR);
    EXPECT_EQ(p.getCRS(), nullptr);
    EXPECT_FALSE(p.getFlipHorizontal());
    EXPECT_EQ(p.getRotation(), 0);
    EXPECT_TRUE(p.getFilter().is_null());
    EXPECT_EQ(p.getWatermark(), nullptr);
    EXPECT_FALSE(p.getWatermarkCanvas().isSet());
    EXPECT_FALSE(p.getCropRect().isSet());
    EXPECT_TRUE(p.shouldCacheReader());
    EXPECT_TRUE(p.getSourceDynamicRange().empty());
    EXPECT_FALSE(PipelineParams::DynamicRange().isSet());
}

TEST(PipelineParams, Keys) {
    const PipelineParams p =
        paramsOf({{"datatype", "U16"},
                  {"colorspace", "CMYK"},
                  {"alpha", "No"},
                  {"bandmap", "2,1,0"},
                  {"crs", "EPSG:3857"},
                  {"rotate", "90"},
                  {"flip-horizontal", "yes"},
                  {"filter", json::array({{{"name", "sepia"}}})},
                  {"watermark", {{"filepath", "/m.png"}, {"transparency", 0.5}}},
                  {"forwatermark", 640},
                  {"crop", "1,2,3,4"},
                  {"cache-reader", false}});
    EXPECT_EQ(p.getDataType(), QNIDataType::UINT16);
    EXPECT_EQ(p.getColorSpace(), QNIColorSpace::CMYK);
    EXPECT_EQ(p.getAlphaBand(), PipelineParams::ALPHA_NONE);
    EXPECT_EQ(p.getBandMap(), (ParameterBag::BandList{2, 1, 0}));
    EXPECT_STREQ(p.getCRS(), "EPSG:3857");
    EXPECT_EQ(p.getTiffOrientation(), 5);
    EXPECT_EQ(p.getFilter()[0]["name"], "sepia");
    ASSERT_NE(p.getWatermark(), nullptr);
    EXPECT_EQ(p.getWatermark()->filepath, "/m.png");
    EXPECT_EQ(p.getWatermark()->transparency, 0.5f);
    EXPECT_EQ(p.getWatermarkCanvas().value().width, 640);
    EXPECT_EQ(p.getCropRect().value().y1, 5);
    EXPECT_FALSE(p.shouldCacheReader());

    EXPECT_EQ(paramsOf({{"alpha", "same"}}).getAlphaBand(), PipelineParams::ALPHA_SAME);
    EXPECT_EQ(paramsOf({{"alpha", true}}).getAlphaBand(), PipelineParams::ALPHA_ADD);
    EXPECT_EQ(errorOf({{"alpha", 1}}), "could not parse alpha : 1");
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", "/m.png"}}}}),
              "could not parse watermark.transparency : {\"filepath\":\"/m.png\"}");
    EXPECT_EQ(errorOf({{"watermark", "/m.png"}}), "could not parse watermark : \"/m.png\"");
    EXPECT_THROW(paramsOf({{"watermark", {{"filepath", 3}, {"transparency", 0}}}}),
                 json::type_error);
    EXPECT_EQ(errorOf({{"forwatermark", "0"}}), "width must be greater than zero (0)");
    // The first failing key stops the reading.
    EXPECT_EQ(errorOf({{"datatype", "U64"}, {"rotate", "x"}}),
              "could not parse datatype : \"U64\"");

    const struct {
        int rotation;
        bool flip;
        uint16_t orientation;
    } orientations[] = {{0, false, 1},   {0, true, 2},   {90, false, 6},  {90, true, 5},
                        {180, false, 3}, {180, true, 4}, {270, false, 8}, {270, true, 7},
                        {45, false, 0},  {-90, true, 0}};
    for (const auto& o : orientations) {
        PipelineParams p2;
        p2.setRotation(o.rotation);
        p2.setFlipHorizontal(o.flip);
        EXPECT_EQ(p2.getTiffOrientation(), o.orientation) << o.rotation << " " << o.flip;
    }
}

TEST(PipelineParams, FormatAdjustments) {
    using DT = QNIDataType;
    using CS = QNIColorSpace;
    const std::vector<DT> jpeg{DT::UINT8}, png{DT::UINT8, DT::UINT16};
    const struct {
        DT source;
        json datatype;
        std::vector<DT> allowed;
        DT result;  // NONE: refused
    } types[] = {
        {DT::UINT16, nullptr, jpeg, DT::UINT8},
        {DT::FLOAT32, nullptr, png, DT::UINT16},
        {DT::SINT16, nullptr, png, DT::UINT16},
        {DT::SINT16, nullptr, jpeg, DT::UINT8},
        {DT::FLOAT64, nullptr, {DT::FLOAT32}, DT::FLOAT32},
        {DT::UINT8, "S16", png, DT::NONE},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(static_cast<int>(t.source));
        PipelineParams p = paramsOf({{"datatype", t.datatype}});
        const auto s = stage(CS::GRAYSCALE, 1, t.source);
        if (!t.datatype.is_null()) {
            EXPECT_THROW(p.updateDataType(*s, t.allowed), Error);
            continue;
        }
        p.updateDataType(*s, t.allowed);
        EXPECT_EQ(p.getDataType(), t.result);
    }

    // Four multispectral bands into PNG: RGB, strict, so three colour bands come out.
    PipelineParams p;
    const auto ms = stage(CS::MULTISPECTRAL, 4, DT::UINT8);
    p.updateColorSpace(*ms, {CS::GRAYSCALE, CS::RGB}, true);
    EXPECT_EQ(p.getColorSpace(), CS::RGB);
    EXPECT_TRUE(p.getStrictColorSpace());
    EXPECT_EQ(p.getOutputNumBands(*ms), 3);
    PipelineParams tiff;
    tiff.updateColorSpace(*ms, {CS::GRAYSCALE, CS::RGB, CS::MULTISPECTRAL}, false);
    EXPECT_EQ(tiff.getColorSpace(), CS::NONE);  // the source's own space is allowed
    PipelineParams extra;
    extra.updateColorSpace(*stage(CS::RGB, 4, DT::UINT8), {CS::GRAYSCALE, CS::MULTISPECTRAL},
                           false);
    EXPECT_EQ(extra.getColorSpace(), CS::MULTISPECTRAL);
    PipelineParams cmyk = paramsOf({{"colorspace", "CMYK"}});
    EXPECT_THROW(cmyk.updateColorSpace(*ms, {CS::RGB}, false), Error);
    PipelineParams gray;
    gray.updateColorSpace(*stage(CS::MULTISPECTRAL, 2, DT::UINT8), {CS::RGB}, false);
    EXPECT_EQ(gray.getColorSpace(), CS::GRAYSCALE);

    const auto rgba = stage(CS::RGBA, 4, DT::UINT8);
    PipelineParams alpha;
    EXPECT_TRUE(alpha.getOutputHasAlphaBand(rgba.get()));
    EXPECT_EQ(alpha.getOutputColorspace(*rgba), CS::RGBA);
    EXPECT_EQ(alpha.getOutputNumBands(*rgba), 4);
    alpha.updateAlphaBand(*rgba, false);
    EXPECT_EQ(alpha.getAlphaBand(), PipelineParams::ALPHA_NONE);
    EXPECT_EQ(alpha.getOutputColorspace(*rgba), CS::RGB);
    PipelineParams added = paramsOf({{"alpha", "yes"}});
    const auto grayThree = stage(CS::GRAYSCALE, 3, DT::UINT8);
    EXPECT_EQ(added.getBetterColorspace(*grayThree), CS::RGB);
    EXPECT_EQ(added.getOutputColorspace(*grayThree), CS::RGBA);
    EXPECT_EQ(added.getOutputNumBands(*grayThree), 4);
    EXPECT_EQ(added.getOutputDataType(*grayThree), DT::UINT8);
}

}  // namespace pipelineparamstest
