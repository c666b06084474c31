#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ChainWalker.h"
#include "Error.h"
#include "FilterTestStages.h"
#include "PipelineParams.h"
#include "QNIImageFilter.h"
#include "QNIMetadataDatabase.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamUtils.h"
#include "QNISample.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"

namespace buildpipelinetest {
using namespace Quenlo;
using json = nlohmann::json;
using CS = QNIColorSpace;
using DT = QNIDataType;

namespace {

const std::string kProfiles = "/usr/share/color/icc/ghostscript/";

// A source over a synthetic image that can mark its alpha opaque and carry an ICC profile.
class Source : public QNIImageFilter {
public:
    static Source* create(const QNIPixel& pixel, bool opaque, const std::string& profile) {
        auto* reader =
            test::BufferImageReader::create(pixel, 9, 7, [](uint32_t c, uint32_t r, uint16_t b) {
                return double((c * 7 + r * 3 + b * 11) % 200 + 20);
            });
        auto* source = new Source();
        source->init(reader);
        reader->release();
        source->m_opaque = opaque;
        if (!profile.empty()) {
            std::ifstream in(kProfiles + profile, std::ios::binary);
            source->m_profile.assign(std::istreambuf_iterator<char>(in), {});
        }
        return source;
    }
    uint32_t getModifications(const QNIScene& scene) const override {
        return getPreviousStage()->getModifications(scene) | (m_opaque ? QNI_MOD_OPAQUE_ALPHA : 0);
    }
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        stream = nullptr;
        if (std::string(type) != "iccprofile" || m_profile.empty()) return 0;
        return QNIOStreamUtils::wrapInMemoryStream(stream, m_profile.data(), m_profile.size());
    }
    bool hasMetadataBlob(const char* type) const override {
        return std::string(type) == "iccprofile" && !m_profile.empty();
    }

private:
    bool m_opaque = false;
    std::vector<char> m_profile;
};

enum class Format { None, Jpeg, Png };

struct ChainCase {
    const char* name;
    CS space;
    uint16_t bands;
    DT type;
    bool opaque;
    const char* profile;
    Format format;
    json params;
    std::vector<std::string> chain;  // from the last stage back to the reader
    CS outSpace;
    uint16_t outBands;
    DT outType;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

void adjustFor(Format format, PipelineParams& params, const QNIImage& stage) {
    if (format == Format::Jpeg) {
        params.updateDataType(stage, {DT::UINT8});
        params.updateColorSpace(stage, {CS::GRAYSCALE, CS::RGB, CS::CMYK}, true);
        params.updateAlphaBand(stage, false);
    } else if (format == Format::Png) {
        params.updateDataType(stage, {DT::UINT8, DT::UINT16});
        params.updateColorSpace(stage, {CS::GRAYSCALE, CS::RGB}, true);
        params.updateAlphaBand(stage, true);
    }
}

RC<QNIImageStage> built(const ChainCase& c) {
    RC<QNIImageStage> stage =
        Source::create(QNIPixel(c.space, c.bands, c.type), c.opaque, c.profile ? c.profile : "");
    stage->release();
    // The configuration names the profiles CMYK goes through.
    ParameterBag config;
    config.insert({{"rgbcolorprofile", kProfiles + "default_rgb.icc"},
                   {"cmykcolorprofile", kProfiles + "default_cmyk.icc"}});
    ParameterBag bag(&config);
    bag.insert(c.params.is_null() ? json::object() : c.params);
    PipelineParams params;
    params.init(bag);
    adjustFor(c.format, params, *stage);
    params.buildPipeline(stage);
    return stage;
}

class BuildPipeline : public testing::TestWithParam<ChainCase> {};

}  // namespace

TEST_P(BuildPipeline, ChainAndOutputPixel) {
    const ChainCase& c = GetParam();
    const RC<QNIImageStage> stage = built(c);
    std::vector<std::string> expected = c.chain;
    expected.push_back("Source");
    expected.push_back("BufferImageReader");
    EXPECT_EQ(test::chainOf(stage.get()), expected);
    EXPECT_EQ(stage->getColorSpace(), c.outSpace);
    EXPECT_EQ(stage->getNumBands(), c.outBands);
    EXPECT_EQ(stage->getDataType(), c.outType);
    // The chain reads whole.
    const QNIScene scene(0, 0, stage->getWidth(), stage->getHeight(), 1.0);
    QNISceneBuffer buffer;
    ASSERT_EQ(buffer.initialize(stage->getPixelProps(), scene.getNumCols(), scene.getNumRows()),
              0u);
    EXPECT_EQ(stage->read(scene, buffer), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sources, BuildPipeline,
    testing::Values(
        ChainCase{"Rgb8Jpeg", CS::RGB, 3, DT::UINT8, false, nullptr, Format::Jpeg, nullptr, {},
                  CS::RGB, 3, DT::UINT8},
        ChainCase{"Gray16Jpeg", CS::GRAYSCALE, 1, DT::UINT16, false, nullptr, Format::Jpeg,
                  nullptr, {"QNIDynamicRangeFilter"}, CS::GRAYSCALE, 1, DT::UINT8},
        ChainCase{"OpaqueRgbaJpeg", CS::RGBA, 4, DT::UINT8, true, nullptr, Format::Jpeg, nullptr,
                  {"QNIBandSelectFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"RgbaJpeg", CS::RGBA, 4, DT::UINT8, false, nullptr, Format::Jpeg, nullptr,
                  {"QNIAlphaMaskFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"RgbaPng", CS::RGBA, 4, DT::UINT8, false, nullptr, Format::Png, nullptr, {},
                  CS::RGBA, 4, DT::UINT8},
        ChainCase{"GrayStrictRgb", CS::GRAYSCALE, 1, DT::UINT8, false, nullptr, Format::None,
                  json{{"colorspace", "RGB"}, {"strictcolorspace", true}},
                  {"QNIColorTransformer"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"OneBandStrictRgb", CS::MULTISPECTRAL, 1, DT::UINT8, false, nullptr,
                  Format::None, json{{"colorspace", "RGB"}, {"strictcolorspace", true}},
                  {"QNIBandSelectFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"FiveBandPng", CS::MULTISPECTRAL, 5, DT::UINT8, false, nullptr, Format::Png,
                  nullptr, {"QNIBandSelectFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"CmykKernelsOwnProfile", CS::CMYK, 4, DT::UINT8, false, "default_cmyk.icc",
                  Format::None, json{{"filter", json::array({{{"sepia", 0.5}}})}},
                  {"QNIApplyColorProfileFilter", "QNIPixelTransformFilter",
                   "QNIApplyColorProfileFilter"}, CS::CMYK, 4, DT::UINT8},
        ChainCase{"CmykKernelsNoProfile", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::None,
                  json{{"filter", json::array({{{"saturate", 2}}})}},
                  {"QNIApplyColorProfileFilter", "QNIPixelTransformFilter",
                   "QNIApplyColorProfileFilter"}, CS::CMYK, 4, DT::UINT8},
        // Without an output profile CMYK goes to RGB through the configured ones too.
        ChainCase{"CmykPng", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::Png, nullptr,
                  {"QNIApplyColorProfileFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"CmykKernelsPng", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::Png,
                  json{{"filter", json::array({{{"sepia", 0.5}}})}},
                  {"QNIPixelTransformFilter", "QNIApplyColorProfileFilter"}, CS::RGB, 3,
                  DT::UINT8},
        ChainCase{"CmykToRgbProfile", CS::CMYK, 4, DT::UINT8, false, "default_cmyk.icc",
                  Format::None,
                  json{{"colorprofile", kProfiles + "default_rgb.icc"}, {"colorspace", "RGB"}},
                  {"QNIApplyColorProfileFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"KernelsOrientationCropCanvas", CS::RGB, 3, DT::UINT8, false, nullptr,
                  Format::None,
                  json{{"filter", json::array({{{"brightness", 0.1}, {"contrast", 1.2}},
                                               {{"box-blur", 5}}})},
                       {"rotate", 90}, {"flip-horizontal", true}, {"crop", "1,1,5,4"},
                       {"forwatermark", "20,10"}},
                  {"QNIEmbeddedImage", "QNIEmbeddedImage", "QNIApplyOrientationFilter",
                   "QNIPixelTransformFilter", "QNIPixelTransformFilter"}, CS::RGB, 3, DT::UINT8},
        ChainCase{"QueryFilterString", CS::RGB, 3, DT::UINT8, false, nullptr, Format::None,
                  json{{"filter", "[{\"sepia\":1}]"}}, {"QNIPixelTransformFilter"}, CS::RGB, 3,
                  DT::UINT8},
        ChainCase{"WithoutEmbedding", CS::RGB, 3, DT::UINT8, false, "default_rgb.icc",
                  Format::Jpeg, json{{"embedcolorprofile", false}}, {"EditMetadataFilter"},
                  CS::RGB, 3, DT::UINT8}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(BuildPipelineFailures, NameTheirStep) {
    const struct {
        CS space;
        uint16_t bands;
        DT type;
        json params;
        int status;
        const char* message;
        std::vector<std::string> kept;  // filters inserted before the failure
    } cases[] = {
        {CS::RGB, 3, DT::UINT8, {{"rotate", 45}}, 3, "invalid orientation", {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"strictcolorspace", true}, {"bandmap", "0,1"}},
         3,
         "bad band too small for colorspace",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"strictcolorspace", true}, {"bandmap", "0,1,2,0"}},
         3,
         "bad band too large for colorspace",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"bandmap", json::array({0, 1, 3})}},
         3,
         "bandmap must list bands from 0 to 2 (3)",
         {}},
        {CS::GRAYSCALE,
         1,
         DT::FLOAT32,
         {{"datatype", "F32"}, {"filter", json::array({{{"sepia", 1}}})}},
         50314,
         "could not create the pixel kernel",
         {}},
        {CS::GRAYSCALE,
         1,
         DT::UINT16,
         {{"datatype", "U8"}, {"rotate", 45}},
         3,
         "invalid orientation",
         {"QNIDynamicRangeFilter"}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"colorprofile", "/nonexistent.icc"},
          {"sourcecolorprofile", kProfiles + "default_rgb.icc"}},
         3,
         "could not add color profile transformer filter",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"watermark", {{"filepath", "/nonexistent/mark.bmp"}, {"transparency", 0.5}}}},
         3,
         "unsupported image format: '/nonexistent/mark.bmp'",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        RC<QNIImageStage> stage = Source::create(QNIPixel(c.space, c.bands, c.type), false, "");
        stage->release();
        ParameterBag bag;
        bag.insert(c.params);
        PipelineParams params;
        params.init(bag);
        try {
            params.buildPipeline(stage);
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), c.status);
            EXPECT_STREQ(e.what(), c.message);
        }
        std::vector<std::string> expected = c.kept;
        expected.push_back("Source");
        expected.push_back("BufferImageReader");
        EXPECT_EQ(test::chainOf(stage.get()), expected);
    }
    PipelineParams params;
    RC<QNIImageStage> stage = Source::create(QNIPixel(CS::RGB, 3, DT::UINT8), false, "");
    stage->release();
    EXPECT_THROW(
        PipelineParams::hasDynamicRange(*stage, std::vector<PipelineParams::DynamicRange>(2)),
        Error);
    EXPECT_FALSE(PipelineParams::hasDynamicRange(*stage, {}));
}

// "embedcolorprofile": false leaves the profile out whatever else converts the colours, so no
// writer finds one; by default the source's (or the converted) profile goes on.
TEST(BuildPipelineProfiles, EmbeddingDecidesWhatTheWriterSees) {
    ParameterBag config;
    config.insert({{"rgbcolorprofile", kProfiles + "default_rgb.icc"},
                   {"cmykcolorprofile", kProfiles + "default_cmyk.icc"}});
    const struct {
        const char* name;
        CS space;
        uint16_t bands;
        json params;
        bool profile;
    } cases[] = {
        {"SourceProfileKept", CS::RGB, 3, json::object(), true},
        {"SourceProfileLeftOut", CS::RGB, 3, {{"embedcolorprofile", false}}, false},
        {"LeftOutAsText", CS::RGB, 3, {{"embedcolorprofile", "false"}}, false},
        {"ConvertedProfileKept",
         CS::RGB,
         3,
         {{"colorprofile", kProfiles + "default_rgb.icc"}},
         true},
        {"ConvertedProfileLeftOut",
         CS::RGB,
         3,
         {{"colorprofile", kProfiles + "default_rgb.icc"}, {"embedcolorprofile", false}},
         false},
        {"CmykKernelsLeftOut",
         CS::CMYK,
         4,
         {{"filter", json::array({{{"sepia", 0.5}}})}, {"embedcolorprofile", false}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIImageStage> stage =
            Source::create(QNIPixel(c.space, c.bands, DT::UINT8), false,
                           c.space == CS::CMYK ? "default_cmyk.icc" : "default_rgb.icc");
        stage->release();
        ParameterBag bag(&config);
        bag.insert(c.params);
        PipelineParams params;
        params.init(bag);
        params.buildPipeline(stage);
        QNIOStreamPtr blob;
        ASSERT_EQ(stage->getMetadataBlob("iccprofile", blob), 0u);
        EXPECT_EQ(blob != nullptr, c.profile);
        EXPECT_EQ(stage->hasMetadataBlob("iccprofile"), c.profile);
        EXPECT_FALSE(!c.profile && stage->getMetadata().has(QNI_TAG_ICC_Profile));
    }
}

namespace {

double sampleAt(const QNISceneBuffer& buffer, uint32_t c, uint32_t r) {
    QNISample sample = buffer.getPixelProps().getSample(0);
    sample.setValueAddr(buffer.getSample(c, r, 0));
    return sample.getValueAsDouble();
}

}  // namespace

// Geometry steps on pixels: a 100 x 80 source whose sample names its position.
TEST(BuildPipelineGeometry, CanvasCropAndOrientationMovePixels) {
    const auto position = [](uint32_t c, uint32_t r) { return double(c * 256 + r + 1); };
    const struct {
        json params;
        uint32_t width, height;
        // Source position of output pixel (x, y); x < 0 for the canvas around the image.
        std::function<std::pair<int, int>(int, int)> from;
    } cases[] = {
        {{{"forwatermark", "200,200"}},
         200,
         200,
         [](int x, int y) { return std::make_pair(x - 50, y - 60); }},
        {{{"crop", "10,5,20,30"}},
         20,
         30,
         [](int x, int y) { return std::make_pair(10 + x, 5 + y); }},
        {{{"rotate", 90}}, 80, 100, [](int x, int y) { return std::make_pair(y, 79 - x); }},
        {{{"rotate", 180}, {"flip-horizontal", true}},
         100,
         80,
         [](int x, int y) { return std::make_pair(x, 79 - y); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        RC<QNIImageStage> stage = test::BufferImageReader::create(
            QNIPixel(CS::GRAYSCALE, 1, DT::UINT16), 100, 80,
            [&](uint32_t col, uint32_t row, uint16_t) { return position(col, row); });
        stage->release();
        ParameterBag bag;
        bag.insert(c.params);
        PipelineParams params;
        params.init(bag);
        params.buildPipeline(stage);
        ASSERT_EQ(stage->getWidth(), c.width);
        ASSERT_EQ(stage->getHeight(), c.height);
        const QNIScene scene(0, 0, c.width, c.height, 1.0);
        QNISceneBuffer buffer;
        ASSERT_EQ(buffer.initialize(stage->getPixelProps(), c.width, c.height), 0u);
        ASSERT_EQ(stage->read(scene, buffer), 0u);
        int wrong = 0;
        for (int y = 0; y < int(c.height); ++y)
            for (int x = 0; x < int(c.width); ++x) {
                const auto [sx, sy] = c.from(x, y);
                const bool inside = sx >= 0 && sy >= 0 && sx < 100 && sy < 80;
                const double expected = inside ? position(sx, sy) : 0.0;
                if (sampleAt(buffer, x, y) != expected && ++wrong < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << sampleAt(buffer, x, y)
                                  << ", expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace buildpipelinetest
