/*
 * Runs small synthetic images through PipelineParams::buildPipeline and checks the chain that
 * comes out. The parameterised cases make the same source twice: one copy is read and turned into
 * the wanted pixels by an expectation function, the other gets the pipeline, and the two are
 * compared sample by sample. Further tests cover the message and the partial chain after a
 * failure, whether an ICC profile is still visible at the end, and where geometry steps move
 * pixels. buildPipeline works on the caller's handle, which afterwards names the last stage of the
 * chain, so results are read through that same handle.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ChainWalker.h"
#include "Error.h"
#include "FilterTestStages.h"
#include "PipelineParams.h"
#include "QNIFilterStatus.h"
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

// The trailing slash is needed, as file names are appended directly. The profiles must be
// installed here: Source::create reads a missing one as empty and then acts like a source without
// a profile.
const std::string kProfiles = "/usr/share/color/icc/ghostscript/";

// A source over a synthetic image that can mark its alpha opaque and carry an ICC profile.
class Source : public QNIImageFilter {
public:
    static Source* create(const QNIPixel& pixel, bool opaque, const std::string& profile) {
        auto* reader =
            test::BufferImageReader::create(pixel, 9, 7, [](uint32_t c, uint32_t r, uint16_t b) {
                // Pixel (2, 1) of band 1 gives 14 + 3 + 11 + 20 = 48. On 9 x 7 pixels and up to
                // five bands the sum before the modulo stays at 118 or less, so samples run from
                // 20 to 138 and fit 8 bits.
                return double((c * 7 + r * 3 + b * 11) % 200 + 20);
            });
        auto* source = new Source();
        source->init(reader);
        // From here the filter reaches the reader as its previous stage, so the reference from
        // creation is given up.
        reader->release();
        source->m_opaque = opaque;
        if (!profile.empty()) {
            std::ifstream in(kProfiles + profile, std::ios::binary);
            // The empty braces are the end-of-stream iterator, so this takes the whole file.
            source->m_profile.assign(std::istreambuf_iterator<char>(in), {});
        }
        return source;
    }
    uint32_t getModifications(const QNIScene& scene) const override {
        // Adds the flag to what the earlier stages report. It decides how a JPEG loses its alpha
        // band: with the flag the band is just dropped, without it the colours are masked by it
        // first.
        return getPreviousStage()->getModifications(scene) | (m_opaque ? QNI_MOD_OPAQUE_ALPHA : 0);
    }
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        stream = nullptr;
        // Having no profile is a success with a null stream, so a caller has to look at the stream
        // and not at the status alone.
        if (std::string(type) != "iccprofile" || m_profile.empty()) return 0;
        return QNIOStreamUtils::wrapInMemoryStream(stream, m_profile.data(), m_profile.size());
    }
    bool hasMetadataBlob(const char* type) const override {
        // The same condition as in getMetadataBlob; the two must change together, since the
        // profile test asks both and expects one answer.
        return std::string(type) == "iccprofile" && !m_profile.empty();
    }

private:
    bool m_opaque = false;
    std::vector<char> m_profile;
};

// None applies no format limits, so the job's parameters alone shape the result.
enum class Format { None, Jpeg, Png };

// A whole image read from a stage, band-sequential.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<double>> bands;
    // Samples lie row by row. The cast makes the product 64 bits wide on 64-bit platforms; the
    // indices are not checked.
    double at(uint32_t c, uint32_t r, uint16_t b) const { return bands[b][size_t(r) * width + c]; }
};

// The pixels a row expects from the pixels of its source.
using Expect = std::function<Image(const Image& source)>;

// Rows fill this by position, so the order of the fields matters, and a new field belongs at the
// end with a default, as range has.
struct ChainCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    CS space;
    uint16_t bands;
    DT type;
    bool opaque;
    // Null for a source without a profile.
    const char* profile;
    Format format;
    // Null for a job without parameters.
    json params;
    Expect expect;
    double tolerance;  // of each sample; the colour transforms round in their own ways
    CS outSpace;
    uint16_t outBands;
    DT outType;
    std::vector<std::pair<double, double>> range = {};  // the source's, per band; none: natural
};

// GoogleTest finds this by its name and argument type, so both must stay; without it a failing
// case would be printed as raw bytes.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

// Narrows the parameters to what the output format can hold: JPEG gets 8 bits and no alpha, PNG 8
// or 16 bits with alpha but no CMYK. It has to run after init() and before buildPipeline(), and it
// looks at the stage as it is before any filter is added.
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

// Builds the source of a row and the pipeline on top of it, and returns the end of the chain. The
// test reads a second source made from the same arguments, so a change to the construction here
// must be repeated there.
RC<QNIImageStage> built(const ChainCase& c) {
    RC<QNIImageStage> stage =
        Source::create(QNIPixel(c.space, c.bands, c.type), c.opaque, c.profile ? c.profile : "");
    // The handle holds a reference of its own, so the one from creation is dropped and the handle
    // alone keeps the stage alive.
    stage->release();
    if (!c.range.empty()) {
        // Both pixels start as copies of the stage's properties, which gives them the right type
        // and band count; only the bands the row lists are then set.
        QNIPixel min(stage->getPixelProps()), max(stage->getPixelProps());
        for (uint16_t b = 0; b < c.range.size(); ++b) {
            min.getSample(b).setValueFromDouble(c.range[b].first);
            max.getSample(b).setValueFromDouble(c.range[b].second);
        }
        // Must come before the pipeline is built, because this range is what gets stretched. It
        // changes the recorded range and not the samples, so the untouched source in the test
        // still gives the right input.
        EXPECT_EQ(stage->overrideDynamicRange(min, max), 0u);
    }
    // The configuration names the profiles CMYK goes through.
    ParameterBag config;
    config.insert({{"rgbcolorprofile", kProfiles + "default_rgb.icc"},
                   {"cmykcolorprofile", kProfiles + "default_cmyk.icc"}});
    // The job's parameters sit on top of the configuration. config is declared first and so
    // outlives the bag that points at it.
    ParameterBag bag(&config);
    // Rows without parameters carry a null json, which is turned into an empty object here.
    bag.insert(c.params.is_null() ? json::object() : c.params);
    PipelineParams params;
    params.init(bag);
    adjustFor(c.format, params, *stage);
    params.buildPipeline(stage);
    return stage;
}

// Reads a stage at full size and converts each sample to double, so that images of different data
// types can be compared. The size and the bands are those of the stage passed in, which after a
// crop or a canvas differ from the source's.
Image readWhole(QNIImageStage& stage) {
    Image out;
    out.width = stage.getWidth();
    out.height = stage.getHeight();
    QNISceneBuffer buffer;
    // A failure is recorded but does not stop the read, since ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_EQ(buffer.initialize(stage.getPixelProps(), out.width, out.height), 0u);
    EXPECT_EQ(stage.read(QNIScene(0, 0, out.width, out.height, 1.0), buffer), 0u);
    for (uint16_t b = 0; b < stage.getNumBands(); ++b) {
        std::vector<double> band;
        for (uint32_t r = 0; r < out.height; ++r)
            for (uint32_t c = 0; c < out.width; ++c)
                band.push_back(test::sampleAt(buffer, c, r, b));
        out.bands.push_back(std::move(band));
    }
    return out;
}

Expect same() {
    // Hands the source back unchanged, for rows where the pipeline must not alter a sample.
    return [](const Image& in) { return in; };
}

// The bands listed, in that order.
Expect bandsOf(std::vector<uint16_t> list) {
    // The list is captured by value because the returned function outlives this call. An index may
    // repeat: {0, 0, 0} makes three equal bands of one grey band.
    return [=](const Image& in) {
        Image out = in;
        out.bands.clear();
        for (uint16_t b : list) out.bands.push_back(in.bands[b]);
        return out;
    };
}

// 16-bit samples in 8 bits over the type's range.
Expect eightBit() {
    return [](const Image& in) {
        Image out = in;
        // The factor is 1/257: 65535 becomes 255, 128 becomes 0 (0.498) and 129 becomes 1 (0.502).
        for (auto& band : out.bands)
            for (double& v : band) v = std::round(v * 255.0 / 65535.0);
        return out;
    };
}

// The colour bands stretched from one range onto the 16 bits, the alpha band from its own.
Expect stretched16(double lo, double hi, uint16_t colourBands, double alphaLo, double alphaHi) {
    return [=](const Image& in) {
        Image out = in;
        for (size_t b = 0; b < out.bands.size(); ++b) {
            // The ends of the range for this band: bands below colourBands share one pair, the
            // rest use the alpha pair.
            const double a = b < colourBands ? lo : alphaLo, z = b < colourBands ? hi : alphaHi;
            // With the range 10 to 300 a sample of 48 becomes 38 * 65535 / 290 = 8587.3, so 8587.
            // With the alpha range 0 to 1000 a sample of 53 becomes 3473. Nothing is clamped, so
            // the source's samples must lie inside the range.
            for (double& v : out.bands[b]) v = std::floor((v - a) * 65535.0 / (z - a) + 0.5);
        }
        return out;
    };
}

// The colour bands where the alpha band (the last) reaches half its range (127 of 8 bits), else
// black; without the alpha band.
Expect alphaMasked() {
    return [](const Image& in) {
        Image out = in;
        out.bands.pop_back();
        // Taken from the input, as the copy has just lost its last band. In the 9 x 7 source this
        // band runs from 53 at (0, 0) to 127 at (8, 6), so only that last pixel reaches the limit
        // and keeps its colours. Another size or pattern changes which pixels survive.
        const std::vector<double>& alpha = in.bands.back();
        for (auto& band : out.bands)
            for (size_t i = 0; i < band.size(); ++i) band[i] = alpha[i] < 127 ? 0 : band[i];
        return out;
    };
}

// The 8-bit samples through lcms2 from one profile to the other, perceptually; CMYK leaves for
// the output with black point compensation, and a round trip through RGB keeps the black as it
// is.
Expect viaProfiles(const char* from, const char* to, bool blackPoint = true) {
    // Only the two pointers are captured, so the names passed in must be string literals or live
    // as long as the function does.
    return [=](const Image& in) {
        cmsHPROFILE source = cmsOpenProfileFromFile((kProfiles + from).c_str(), "r");
        cmsHPROFILE target = cmsOpenProfileFromFile((kProfiles + to).c_str(), "r");
        // The sample layout and the band counts follow the profiles and not the image, so the
        // image must have at least as many bands as the source profile takes.
        const bool fromCmyk = cmsGetColorSpace(source) == cmsSigCmykData;
        const bool toCmyk = cmsGetColorSpace(target) == cmsSigCmykData;
        cmsHTRANSFORM transform = cmsCreateTransform(
            source, fromCmyk ? TYPE_CMYK_8 : TYPE_RGB_8, target, toCmyk ? TYPE_CMYK_8 : TYPE_RGB_8,
            INTENT_PERCEPTUAL, blackPoint ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
        Image out = in;
        const size_t inBands = fromCmyk ? 4 : 3, outBands = toCmyk ? 4 : 3;
        // The output may have more or fewer bands than the input, so all of them are made anew at
        // the image's size.
        out.bands.assign(outBands, std::vector<double>(size_t(in.width) * in.height));
        for (size_t i = 0; i < out.bands[0].size(); ++i) {
            // lcms2 takes the samples of a pixel side by side, while Image keeps each band apart,
            // so pixels are gathered, transformed and spread again one at a time. Four entries are
            // enough for either layout.
            uint8_t a[4] = {}, b[4] = {};
            for (size_t k = 0; k < inBands; ++k) a[k] = uint8_t(in.bands[k][i]);
            cmsDoTransform(transform, a, b, 1);
            for (size_t k = 0; k < outBands; ++k) out.bands[k][i] = b[k];
        }
        cmsDeleteTransform(transform);
        cmsCloseProfile(source);
        cmsCloseProfile(target);
        return out;
    };
}

// What the pipeline's kernels make of an RGB image of these pixels, alone.
Expect kernelsOnRgb(json filter) {
    return [=](const Image& in) {
        // adopt() takes over the reference from creation, so no release() follows here, unlike
        // where a raw pointer is assigned to a handle.
        RC<QNIImageStage> stage = RC<QNIImageStage>::adopt(test::BufferImageReader::create(
            QNIPixel(CS::RGB, 3, DT::UINT8), in.width, in.height,
            [&](uint32_t c, uint32_t r, uint16_t b) { return in.at(c, r, b); }));
        ParameterBag bag;
        bag.insert({{"filter", filter}});
        PipelineParams params;
        params.init(bag);
        // The kernels come from the same pipeline code that is under test. Rows using this
        // therefore check where the kernels run, between which colour conversions or before which
        // geometry, and not the arithmetic of a kernel.
        params.buildPipeline(stage);
        return readWhole(*stage);
    };
}

Expect then(Expect first, Expect second) {
    // Applies first and then second, so nested calls read in the order of the pipeline's steps.
    return [=](const Image& in) { return second(first(in)); };
}

// Turned 90 degrees and flipped left to right (a transpose), cropped to 5 x 4 from (1, 1), on a
// 20 x 10 canvas of zeros that centres it.
Expect transposedCroppedOnCanvas() {
    return [](const Image& in) {
        Image out;
        out.width = 20;
        out.height = 10;
        for (const auto& band : in.bands) {
            // 200 is the whole 20 x 10 canvas; what the loop below does not reach stays zero.
            std::vector<double> o(200, 0.0);
            // The 5 x 4 crop starts at column (20 - 5) / 2 = 7, rounded down, and row (10 - 4) / 2
            // = 3. Being a transpose, output (x + 7, y + 3) takes source column y + 1 and row x +
            // 1: canvas pixel (11, 6) comes from column 4, row 5.
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                    o[size_t(y + 3) * 20 + x + 7] = band[size_t(x + 1) * in.width + y + 1];
            out.bands.push_back(std::move(o));
        }
        return out;
    };
}

// Holds no state; it only ties the row type to the test and to the instantiation below.
class BuildPipeline : public testing::TestWithParam<ChainCase> {};

}  // namespace

// What the pipeline makes of a small synthetic source: its pixel properties and every sample.
TEST_P(BuildPipeline, OutputPixels) {
    const ChainCase& c = GetParam();
    RC<QNIImageStage> source =
        Source::create(QNIPixel(c.space, c.bands, c.type), c.opaque, c.profile ? c.profile : "");
    source->release();
    // Read from a source without a pipeline, so what goes into the expectation owes nothing to the
    // code under test.
    const Image want = c.expect(readWhole(*source));
    const RC<QNIImageStage> stage = built(c);
    EXPECT_EQ(stage->getColorSpace(), c.outSpace);
    EXPECT_EQ(stage->getNumBands(), c.outBands);
    EXPECT_EQ(stage->getDataType(), c.outType);
    const Image got = readWhole(*stage);
    // These three stop the test on a mismatch, because the loops below index the wanted image by
    // the sizes of the one received.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bands.size(), want.bands.size());
    for (size_t b = 0; b < got.bands.size(); ++b) {
        size_t wrong = 0;
        for (size_t i = 0; i < got.bands[b].size(); ++i) {
            // The counter is reached only when a sample is off by more than the tolerance. It
            // counts them all, but just the first three of a band are reported one by one.
            if (std::fabs(got.bands[b][i] - want.bands[b][i]) > c.tolerance && wrong++ < 3) {
                ADD_FAILURE() << "band " << b << " sample " << i << " is " << got.bands[b][i]
                              << ", expected " << want.bands[b][i];
            }
        }
        EXPECT_EQ(wrong, 0u) << "band " << b;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sources, BuildPipeline,
    testing::Values(
        ChainCase{"Rgb8Jpeg", CS::RGB, 3, DT::UINT8, false, nullptr, Format::Jpeg, nullptr, same(),
                  0, CS::RGB, 3, DT::UINT8},
        ChainCase{"Gray16Jpeg", CS::GRAYSCALE, 1, DT::UINT16, false, nullptr, Format::Jpeg,
                  nullptr, eightBit(), 0, CS::GRAYSCALE, 1, DT::UINT8},
        ChainCase{"OpaqueRgbaJpeg", CS::RGBA, 4, DT::UINT8, true, nullptr, Format::Jpeg, nullptr,
                  bandsOf({0, 1, 2}), 0, CS::RGB, 3, DT::UINT8},
        ChainCase{"RgbaJpeg", CS::RGBA, 4, DT::UINT8, false, nullptr, Format::Jpeg, nullptr,
                  alphaMasked(), 0, CS::RGB, 3, DT::UINT8},
        ChainCase{"RgbaPng", CS::RGBA, 4, DT::UINT8, false, nullptr, Format::Png, nullptr, same(),
                  0, CS::RGBA, 4, DT::UINT8},
        // A recorded range that differs by band is applied as one: a grey pixel stays grey.
        ChainCase{"RangePerBandRgba16Png", CS::RGBA, 4, DT::UINT16, false, nullptr, Format::Png,
                  nullptr, stretched16(10, 300, 3, 0, 1000), 1, CS::RGBA, 4, DT::UINT16,
                  {{20, 219}, {10, 250}, {15, 300}, {0, 1000}}},
        ChainCase{"GrayStrictRgb", CS::GRAYSCALE, 1, DT::UINT8, false, nullptr, Format::None,
                  json{{"colorspace", "RGB"}, {"strictcolorspace", true}}, bandsOf({0, 0, 0}), 0,
                  CS::RGB, 3, DT::UINT8},
        ChainCase{"OneBandStrictRgb", CS::MULTISPECTRAL, 1, DT::UINT8, false, nullptr,
                  Format::None, json{{"colorspace", "RGB"}, {"strictcolorspace", true}},
                  bandsOf({0, 0, 0}), 0, CS::RGB, 3, DT::UINT8},
        ChainCase{"FiveBandPng", CS::MULTISPECTRAL, 5, DT::UINT8, false, nullptr, Format::Png,
                  nullptr, bandsOf({0, 1, 2}), 0, CS::RGB, 3, DT::UINT8},
        // The kernels of a CMYK image run on its RGB, between the two profiles.
        ChainCase{"CmykKernelsOwnProfile", CS::CMYK, 4, DT::UINT8, false, "default_cmyk.icc",
                  Format::None, json{{"filter", json::array({{{"sepia", 0.5}}})}},
                  then(then(viaProfiles("default_cmyk.icc", "default_rgb.icc", false),
                            kernelsOnRgb(json::array({{{"sepia", 0.5}}}))),
                       viaProfiles("default_rgb.icc", "default_cmyk.icc", false)),
                  2, CS::CMYK, 4, DT::UINT8},
        ChainCase{"CmykKernelsNoProfile", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::None,
                  json{{"filter", json::array({{{"saturate", 2}}})}},
                  then(then(viaProfiles("default_cmyk.icc", "default_rgb.icc", false),
                            kernelsOnRgb(json::array({{{"saturate", 2}}}))),
                       viaProfiles("default_rgb.icc", "default_cmyk.icc", false)),
                  2, CS::CMYK, 4, DT::UINT8},
        // Without an output profile CMYK goes to RGB through the configured ones too.
        ChainCase{"CmykPng", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::Png, nullptr,
                  viaProfiles("default_cmyk.icc", "default_rgb.icc"), 1, CS::RGB, 3, DT::UINT8},
        ChainCase{"CmykKernelsPng", CS::CMYK, 4, DT::UINT8, false, nullptr, Format::Png,
                  json{{"filter", json::array({{{"sepia", 0.5}}})}},
                  then(viaProfiles("default_cmyk.icc", "default_rgb.icc"),
                       kernelsOnRgb(json::array({{{"sepia", 0.5}}}))),
                  1, CS::RGB, 3, DT::UINT8},
        ChainCase{"CmykToRgbProfile", CS::CMYK, 4, DT::UINT8, false, "default_cmyk.icc",
                  Format::None,
                  json{{"colorprofile", kProfiles + "default_rgb.icc"}, {"colorspace", "RGB"}},
                  viaProfiles("default_cmyk.icc", "default_rgb.icc"), 1, CS::RGB, 3, DT::UINT8},
        // A CMYK profile makes a CMYK output when the job asks for one.
        ChainCase{"RgbToCmykProfile", CS::RGB, 3, DT::UINT8, false, "default_rgb.icc",
                  Format::Jpeg,
                  json{{"colorprofile", kProfiles + "default_cmyk.icc"}, {"colorspace", "CMYK"}},
                  viaProfiles("default_rgb.icc", "default_cmyk.icc", false), 1, CS::CMYK, 4,
                  DT::UINT8},
        // The kernels run on the source's pixels, then the orientation, the crop and the canvas.
        ChainCase{"KernelsOrientationCropCanvas", CS::RGB, 3, DT::UINT8, false, nullptr,
                  Format::None,
                  json{{"filter", json::array({{{"brightness", 0.1}, {"contrast", 1.2}},
                                               {{"box-blur", 5}}})},
                       {"rotate", 90}, {"flip-horizontal", true}, {"crop", "1,1,5,4"},
                       {"forwatermark", "20,10"}},
                  then(kernelsOnRgb(json::array({{{"brightness", 0.1}, {"contrast", 1.2}},
                                                 {{"box-blur", 5}}})),
                       transposedCroppedOnCanvas()),
                  0, CS::RGB, 3, DT::UINT8},
        ChainCase{"QueryFilterString", CS::RGB, 3, DT::UINT8, false, nullptr, Format::None,
                  json{{"filter", "[{\"sepia\":1}]"}}, kernelsOnRgb(json::array({{{"sepia", 1}}})),
                  0, CS::RGB, 3, DT::UINT8},
        // Leaving the profile out leaves the pixels as they are.
        ChainCase{"WithoutEmbedding", CS::RGB, 3, DT::UINT8, false, "default_rgb.icc",
                  Format::Jpeg, json{{"embedcolorprofile", false}}, same(), 0,
                  CS::RGB, 3, DT::UINT8}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(BuildPipelineFailures, NameTheirStep) {
    // A file that can be read but holds something else, to tell this error apart from a missing
    // file.
    const std::string notProfile = std::string(QN_TEST_BINARY_DIR) + "/not-a-profile.icc";
    // The temporary stream closes the file at the end of the statement, before a pipeline reads
    // it.
    std::ofstream(notProfile) << "not a profile";
    const struct {
        CS space;
        uint16_t bands;
        DT type;
        json params;
        int status;
        std::string message;
        // Listed from the end of the chain towards the source. A failed build does not undo its
        // earlier steps: a 16-bit source asked for U8 and a turn of 45 degrees keeps the range
        // filter, since that goes in before the orientation is refused.
        std::vector<std::string> kept;  // filters inserted before the failure
        const char* profile = "";       // the source's own
    } cases[] = {
        {CS::RGB,
         3,
         DT::UINT8,
         {{"rotate", 45}},
         3,
         "invalid orientation: rotate 45 (0, 90, 180 or 270)",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"strictcolorspace", true}, {"bandmap", "0,1"}},
         3,
         "bad band too small for colorspace: bandmap [0,1] (RGB takes 3 bands)",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"strictcolorspace", true}, {"bandmap", "0,1,2,0"}},
         3,
         "bad band too large for colorspace: bandmap [0,1,2,0] (RGB takes 3 bands)",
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
         QN_STS_FILTER_UNSUPPORTED_DATATYPE,
         "could not create the pixel kernel",
         {}},
        {CS::GRAYSCALE,
         1,
         DT::UINT16,
         {{"datatype", "U8"}, {"rotate", 45}},
         3,
         "invalid orientation: rotate 45 (0, 90, 180 or 270)",
         {"QNIDynamicRangeFilter"}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"colorprofile", "/nonexistent.icc"},
          {"sourcecolorprofile", kProfiles + "default_rgb.icc"}},
         3035,
         "could not read colorprofile: '/nonexistent.icc': No such file or directory",
         {}},
        // A source profile is read whether the image has its own or not.
        {CS::RGB,
         3,
         DT::UINT8,
         {{"colorprofile", kProfiles + "default_rgb.icc"}, {"sourcecolorprofile", "/none.icc"}},
         3035,
         "could not read sourcecolorprofile: '/none.icc': No such file or directory",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"colorprofile", kProfiles + "default_rgb.icc"}, {"sourcecolorprofile", "/none.icc"}},
         3035,
         "could not read sourcecolorprofile: '/none.icc': No such file or directory",
         {},
         "default_rgb.icc"},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"sourcecolorprofile", "/tmp"}},
         3035,
         "could not read sourcecolorprofile: '/tmp': Is a directory",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"sourcecolorprofile", notProfile}},
         3,
         "sourcecolorprofile: '" + notProfile + "' holds no ICC profile",
         {}},
        // A CMYK profile would make CMYK that the output then takes as ink, not colour.
        {CS::RGB,
         3,
         DT::UINT8,
         {{"colorprofile", kProfiles + "default_cmyk.icc"}},
         3,
         "could not use colorprofile '/usr/share/color/icc/ghostscript/default_cmyk.icc': a "
         "CMYK profile for an output of RGB (give a profile of the output's colour space, or "
         "that of the profile as colorspace)",
         {}},
        {CS::RGB,
         3,
         DT::UINT8,
         {{"watermark", {{"filepath", "/nonexistent/mark.bmp"}, {"transparency", 0.5}}}},
         3,
         "unsupported image format: '/nonexistent/mark.bmp' (the formats read are QG4, QG3, "
         "QG2, JPEG 2000, PNG, JPEG, TIFF, and camera raw)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        RC<QNIImageStage> stage =
            Source::create(QNIPixel(c.space, c.bands, c.type), false, c.profile);
        stage->release();
        // No configuration lies below this bag, so a row sees only its own parameters.
        ParameterBag bag;
        bag.insert(c.params);
        PipelineParams params;
        params.init(bag);
        try {
            params.buildPipeline(stage);
            // Reached only when the build did not throw.
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.error(), c.status);
            // The wanted message is a std::string, so the texts are compared and not the pointers.
            EXPECT_EQ(e.what(), c.message);
        }
        // The handle must still name a usable chain after the throw: the filters kept so far, then
        // the two stages that every source here consists of.
        std::vector<std::string> expected = c.kept;
        expected.push_back("Source");
        expected.push_back("BufferImageReader");
        EXPECT_EQ(test::chainOf(stage.get()), expected);
    }
    PipelineParams params;
    RC<QNIImageStage> stage = Source::create(QNIPixel(CS::RGB, 3, DT::UINT8), false, "");
    stage->release();
    // Two ranges do not match a stage of three bands, which is an error, while an empty list
    // simply means that there is no range.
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
        // Whether a profile is to be found at the end of the chain.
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
        // All cases share the one configuration; a fresh bag keeps the parameters of one case out
        // of the next.
        ParameterBag bag(&config);
        bag.insert(c.params);
        PipelineParams params;
        params.init(bag);
        params.buildPipeline(stage);
        QNIOStreamPtr blob;
        // The status is 0 in either case; only the stream tells whether there is a profile.
        ASSERT_EQ(stage->getMetadataBlob("iccprofile", blob), 0u);
        EXPECT_EQ(blob != nullptr, c.profile);
        EXPECT_EQ(stage->hasMetadataBlob("iccprofile"), c.profile);
        // The profile's metadata tag is a third way to find it. It must be gone when the profile
        // is left out; for the other cases this line demands nothing.
        EXPECT_FALSE(!c.profile && stage->getMetadata().has(QNI_TAG_ICC_Profile));
    }
}

namespace {

// Reads the first band only. The sample takes its type from the buffer's pixel properties and then
// points into the buffer, so the value is converted from whatever type is stored there.
double sampleAt(const QNISceneBuffer& buffer, uint32_t c, uint32_t r) {
    QNISample sample = buffer.getPixelProps().getSample(0);
    sample.setValueAddr(buffer.getSample(c, r, 0));
    return sample.getValueAsDouble();
}

}  // namespace

// Geometry steps on pixels: a 100 x 80 source whose sample names its position.
TEST(BuildPipelineGeometry, CanvasCropAndOrientationMovePixels) {
    // The row part stays at 80 or below, under 256, so each position has its own value: (2, 3)
    // gives 512 + 4 = 516. Adding 1 keeps 0 free for the canvas, and the largest value, 25424 at
    // (99, 79), fits 16 bits.
    const auto position = [](uint32_t c, uint32_t r) { return double(c * 256 + r + 1); };
    // The canvas centres the image: (200 - 100) / 2 = 50 columns and (200 - 80) / 2 = 60 rows
    // before it. A turn of 90 degrees is clockwise, so output (0, 0) comes from the bottom left,
    // (0, 79). A turn of 180 degrees with a left-right flip leaves only the rows reversed.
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
        // The size must match before the read, since the buffer and the loops below use the size
        // from the table.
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
                // All four sides are checked, as the canvas also lies right of and below the
                // image: output column 49 maps to -1 and column 150 to 100, and both must be 0.
                const bool inside = sx >= 0 && sy >= 0 && sx < 100 && sy < 80;
                const double expected = inside ? position(sx, sy) : 0.0;
                // Compared exactly, because these steps only move samples. The first three
                // differences are reported and the rest just counted.
                if (sampleAt(buffer, x, y) != expected && ++wrong < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << sampleAt(buffer, x, y)
                                  << ", expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace buildpipelinetest
