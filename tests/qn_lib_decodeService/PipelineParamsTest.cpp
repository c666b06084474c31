/*
 * Checks how a set of JSON values becomes a PipelineParams, and how those settings are then fitted
 * to a source image and an output format. Values travel from a json object through a ParameterBag
 * into init(), which either fills the getters or throws an Error whose exact text is compared. The
 * last test applies the update calls to small in-memory stages and reads back the chosen data
 * type, colour space, alpha mode and band count. Message texts are part of what is tested, so
 * rewording one in the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "FilterTestStages.h"
#include "PipelineParams.h"
#include "RC.h"

namespace pipelineparamstest {
using namespace Quenlo;
using json = nlohmann::json;

namespace {

// Makes a 4 x 4 source of which the tests vary only the colour space, band count and data type.
// release() is called while the RC already holds the reader, so the RC handed back is what keeps
// it alive.
RC<test::BufferImageReader> stage(QNIColorSpace space, uint16_t bands, QNIDataType type) {
    RC<test::BufferImageReader> reader =
        test::BufferImageReader::create(QNIPixel(space, bands, type), 4, 4);
    reader->release();
    return reader;
}

// Sends the values along the route json, bag, init(). An Error thrown on the way is not caught
// here, so a test that expects the values to be accepted fails on the exception.
PipelineParams paramsOf(const json& values) {
    ParameterBag bag;
    bag.insert(values);
    PipelineParams params;
    params.init(bag);
    return params;
}

// Only Error is caught, so an exception of an unrelated type leaves the helper and fails the test
// instead of being compared as a message.
std::string errorOf(const json& values) {
    try {
        paramsOf(values);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// NONE for the data type and colour space means that no choice was made, which leaves the update
// calls in FormatAdjustments free to pick one. The CRS and the watermark come back as null
// pointers when not given, so a caller has to test them before use.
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
    // The values mix JSON types and letter case on purpose: "No" and "yes" act as switches, "90"
    // is text for a number, "2,1,0" is text for a list, and 640 and false are native JSON.
    const PipelineParams p =
        paramsOf({{"datatype", "U16"},
                  {"colorspace", "CMYK"},
                  {"alpha", "No"},
                  {"bandmap", "2,1,0"},
                  {"crs", "EPSG:3857"},
                  {"rotate", "90"},
                  {"flip-horizontal", "yes"},
                  {"filter", json::array({{{"sepia", 0.5}}})},
                  {"watermark", {{"filepath", "/m.png"}, {"transparency", 0.5}}},
                  {"forwatermark", 640},
                  {"crop", "1,2,3,4"},
                  {"cache-reader", false}});
    EXPECT_EQ(p.getDataType(), QNIDataType::UINT16);
    EXPECT_EQ(p.getColorSpace(), QNIColorSpace::CMYK);
    EXPECT_EQ(p.getAlphaBand(), PipelineParams::ALPHA_NONE);
    EXPECT_EQ(p.getBandMap(), (ParameterBag::BandList{2, 1, 0}));
    EXPECT_STREQ(p.getCRS(), "EPSG:3857");
    // The quarter turn and the flip merge into one TIFF orientation: 90 with the flip gives 5,
    // while 90 alone would give 6.
    EXPECT_EQ(p.getTiffOrientation(), 5);
    // The list is readable in two forms, the JSON as given and the kernels parsed from it, and
    // both must describe the same filter.
    EXPECT_EQ(p.getFilter()[0]["sepia"], 0.5);
    ASSERT_EQ(p.getFilterKernels().size(), 1u);
    EXPECT_EQ(p.getFilterKernels()[0].kind, PipelineParams::FilterKernel::SEPIA);
    ASSERT_NE(p.getWatermark(), nullptr);
    EXPECT_EQ(p.getWatermark()->filepath, "/m.png");
    EXPECT_EQ(p.getWatermark()->transparency, 0.5f);
    // A single number is enough for this key and sets the width; the text form may also carry
    // width,height.
    EXPECT_EQ(p.getWatermarkCanvas().value().width, 640);
    // Read as x, y, width, height, the crop starts at row 2 and is 4 rows high, so y1 = 2 + 4 - 1
    // = 5 is the last row inside it, not the one after.
    EXPECT_EQ(p.getCropRect().value().y1, 5);
    EXPECT_FALSE(p.shouldCacheReader());

    // alpha has three states, not two: a "no" drops the band, "same" follows the source and true
    // adds one. The number 1 is refused rather than taken as true.
    EXPECT_EQ(paramsOf({{"alpha", "same"}}).getAlphaBand(), PipelineParams::ALPHA_SAME);
    EXPECT_EQ(paramsOf({{"alpha", true}}).getAlphaBand(), PipelineParams::ALPHA_ADD);
    EXPECT_EQ(errorOf({{"alpha", 1}}), "could not parse alpha : 1");
    // The key in the message names the failing member, while the value printed after it is the
    // whole watermark object. A missing member gets no reason in brackets, unlike the wrong values
    // below.
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", "/m.png"}}}}),
              "could not parse watermark.transparency : {\"filepath\":\"/m.png\"}");
    EXPECT_EQ(errorOf({{"watermark", "/m.png"}}),
              "could not parse watermark : \"/m.png\" (an object {\"filepath\": ..., "
              "\"transparency\": ...})");
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", 3}, {"transparency", 0.5}}}}),
              "could not parse watermark.filepath : {\"filepath\":3,\"transparency\":0.5} (the "
              "path of the mark image)");
    // The range is open at the bottom and closed at the top: 0 is refused here, while a
    // transparency of 1 is accepted in the query case below.
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", "/m.png"}, {"transparency", 0}}}}),
              "could not parse watermark.transparency : {\"filepath\":\"/m.png\","
              "\"transparency\":0} (above 0 and at most 1)");
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", "/m.png"}, {"transparency", "0.5"}}}}),
              "could not parse watermark.transparency : {\"filepath\":\"/m.png\","
              "\"transparency\":\"0.5\"} (\"0.5\" is not a number)");
    // A member that is not known is refused even when the needed ones are right. nlohmann::json
    // keeps object keys sorted, which is why "at", given last, is printed first.
    EXPECT_EQ(errorOf({{"watermark", {{"filepath", "/m.png"}, {"transparency", 1}, {"at", 1}}}}),
              "could not parse watermark.at : {\"at\":1,\"filepath\":\"/m.png\","
              "\"transparency\":1} (only filepath and transparency)");
    // As a query argument the object is its JSON text.
    const PipelineParams queried =
        paramsOf({{"watermark", R"({"filepath": "/q.png", "transparency": 1})"}});
    ASSERT_NE(queried.getWatermark(), nullptr);
    EXPECT_EQ(queried.getWatermark()->filepath, "/q.png");
    EXPECT_EQ(queried.getWatermark()->transparency, 1.0f);
    // The text "0" does parse as a number, so the refusal comes from a check on the size and has
    // another form than the "could not parse" messages.
    EXPECT_EQ(errorOf({{"forwatermark", "0"}}), "width must be greater than zero (0)");
    // Values are read whole: a part left over, or a key with nothing in it, is refused.
    const struct {
        // Each value is echoed as its JSON dump, so the quotes tell the text "90.0" from the
        // number 90.0. Both are refused for rotate although they are whole in value, because the
        // key takes only the integer form.
        json values;
        std::string message;
    } refused[] = {
        {{{"forwatermark", "400,300,5"}},
         "could not parse forwatermark : \"400,300,5\" (one side or width,height; \",5\" is left "
         "over)"},
        {{{"crs", ""}}, "could not parse crs : \"\" (a coordinate system such as EPSG:4326)"},
        {{{"bandmap", json::array()}},
         "could not parse bandmap : [] (at least one band number from 0 to 65535)"},
        {{{"bandmap", ""}},
         "could not parse bandmap : \"\" (at least one band number from 0 to 65535)"},
        {{{"flip-horizontal", 2}}, "could not parse flip-horizontal : 2 (true, false, yes or no)"},
        {{{"cache-reader", 0}}, "could not parse cache-reader : 0 (true, false, yes or no)"},
        // A whole-number key refused names its own values.
        {{{"rotate", "90.0"}}, "could not parse rotate : \"90.0\" (0, 90, 180 or 270)"},
        {{{"rotate", 90.0}}, "could not parse rotate : 90.0 (0, 90, 180 or 270)"},
    };
    // The dump after the comparison shows which row failed, since the loop has no name for it.
    for (const auto& r : refused) EXPECT_EQ(errorOf(r.values), r.message) << r.values.dump();
    // The first failing key stops the reading.
    EXPECT_EQ(errorOf({{"datatype", "U64"}, {"rotate", "x"}}),
              "could not parse datatype : \"U64\"");

    const struct {
        // The setters take numbers that the rotate key would refuse, and the orientation then
        // comes out as 0. A negative turn is not wrapped round: -90 gives 0, not the 8 or 7 of
        // 270. For a valid pair, 180 with a horizontal flip equals a vertical mirror, which is
        // TIFF orientation 4.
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

// Every element of "filter" names one known filter with the values it needs; anything else is
// refused with the element and the reason, whether the list comes as JSON or as its text.
TEST(PipelineParams, FilterLists) {
    using K = PipelineParams::FilterKernel;
    const struct {
        const char* name;
        json filter;
        // List elements are counted from 0, so filter[1] is the second one, but the byte in a
        // syntax error is counted from 1: in [{sepia: 1}] the unquoted s is byte 3.
        std::string error;  // empty: accepted as the kernel below
        // Fields a row leaves out take the defaults of the kernel type and are compared as well,
        // so a sepia kernel must not touch the box size. The box rows show the parser's own
        // defaults: {"width": 7} gives 7 x 3, and an unsharp-mask with only a size gets the weight
        // 0.1.
        K kernel;
    } cases[] = {
        {"Sepia", json::parse(R"([{"sepia": 1}])"), "", {K::SEPIA, 1}},
        {"SepiaAsQueryText", R"([{"sepia": 0.5}])", "", {K::SEPIA, 0.5}},
        {"Saturate", json::parse(R"([{"saturate": 2}])"), "", {K::SATURATE, 2}},
        {"HueRotate", json::parse(R"([{"hue-rotate": -90}])"), "", {K::HUE_ROTATE, -90}},
        {"BrightnessContrast",
         json::parse(R"([{"contrast": 1.2, "brightness": 0.1}])"),
         "",
         {K::BRIGHTNESS_CONTRAST, 0.1, 1.2}},
        {"BoxBlurSide", json::parse(R"([{"box-blur": 5}])"), "", {K::BOX_BLUR, 0, 1, 5, 5, -1}},
        {"BoxBlurObject",
         json::parse(R"([{"box-blur": {"width": 7}}])"),
         "",
         {K::BOX_BLUR, 0, 1, 7, 3, -1}},
        {"UnsharpWeight",
         json::parse(R"([{"unsharp-mask": 0.5}])"),
         "",
         {K::UNSHARP, 0, 1, 3, 3, 0.5}},
        {"UnsharpSize",
         json::parse(R"([{"unsharp-mask": {"size": 7}}])"),
         "",
         {K::UNSHARP, 0, 1, 7, 7, 0.1}},
        {"BrightnessAlone",
         json::parse(R"([{"brightness": 1.5}])"),
         "could not parse filter[0] : {\"brightness\":1.5} (brightness and contrast go together)",
         {}},
        {"UnknownName",
         json::parse(R"([{"sepia": 1}, {"nosuch": 1}])"),
         "could not parse filter[1] : {\"nosuch\":1} (unknown filter \"nosuch\"; the filters are "
         "saturate, hue-rotate, sepia, brightness with contrast, box-blur and unsharp-mask)",
         {}},
        {"NameKey",
         json::parse(R"([{"name": "sepia"}])"),
         "could not parse filter[0] : {\"name\":\"sepia\"} (unknown filter \"name\"; the "
         "filters are saturate, hue-rotate, sepia, brightness with contrast, box-blur and "
         "unsharp-mask)",
         {}},
        {"TwoInOne",
         json::parse(R"([{"sepia": 1, "contrast": 2}])"),
         "could not parse filter[0] : {\"contrast\":2,\"sepia\":1} (one filter an object; give "
         "each its own)",
         {}},
        {"Empty",
         json::parse(R"([{}])"),
         "could not parse filter[0] : {} (no filter; the filters are saturate, hue-rotate, sepia, "
         "brightness with contrast, box-blur and unsharp-mask)",
         {}},
        {"Number",
         5,
         "could not parse filter : 5 (a list of filters such as [{\"sepia\": 1}])",
         {}},
        {"ObjectNotInAList",
         json::parse(R"({"sepia": 1})"),
         "could not parse filter : {\"sepia\":1} (a list of filters such as [{\"sepia\": 1}])",
         {}},
        {"StringWhereAnObjectBelongs",
         json::parse(R"(["sepia"])"),
         "could not parse filter[0] : \"sepia\" (a filter is an object such as {\"sepia\": 1})",
         {}},
        {"AmountAsText",
         json::parse(R"([{"sepia": "1"}])"),
         "could not parse filter[0].sepia : \"1\" (a number)",
         {}},
        {"EvenBox",
         json::parse(R"([{"box-blur": 4}])"),
         "could not parse filter[0].box-blur : 4 (an odd number from 3 to 255)",
         {}},
        {"HugeBox",
         json::parse(R"([{"unsharp-mask": {"width": 1001}}])"),
         "could not parse filter[0].unsharp-mask.width : 1001 (an odd number from 3 to 255)",
         {}},
        {"BoxMember",
         json::parse(R"([{"box-blur": {"size": 5}}])"),
         "could not parse filter[0].box-blur.size : {\"size\":5} (only width, height)",
         {}},
        {"ZeroContrast",
         json::parse(R"([{"brightness": 0, "contrast": 0}])"),
         "could not parse filter[0].contrast : 0 (a number other than 0)",
         {}},
        // An amount outside the filter's range would extrapolate its effect.
        {"SepiaOverOne",
         json::parse(R"([{"sepia": 2}])"),
         "could not parse filter[0].sepia : 2 (from 0 to 1)",
         {}},
        {"SepiaNegative",
         json::parse(R"([{"sepia": -1}])"),
         "could not parse filter[0].sepia : -1 (from 0 to 1)",
         {}},
        {"SaturateNegative",
         json::parse(R"([{"saturate": -1}])"),
         "could not parse filter[0].saturate : -1 (0 or more)",
         {}},
        {"UnsharpNegative",
         json::parse(R"([{"unsharp-mask": -1}])"),
         "could not parse filter[0].unsharp-mask : -1 (0 or more)",
         {}},
        {"UnsharpWeightNegative",
         json::parse(R"([{"unsharp-mask": {"weight": -0.5}}])"),
         "could not parse filter[0].unsharp-mask.weight : -0.5 (0 or more)",
         {}},
        {"SepiaZero", json::parse(R"([{"sepia": 0}])"), "", {K::SEPIA, 0}},
        {"QueryTextNotJson",
         "[{sepia: 1}]",
         "could not parse filter : \"[{sepia: 1}]\" (not JSON: a syntax error at byte 3)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused rows stop here, because their kernel is a placeholder that must not be compared.
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf({{"filter", c.filter}}), c.error);
            continue;
        }
        const PipelineParams p = paramsOf({{"filter", c.filter}});
        // This holds for the query text row too: the string has to be parsed and stored as an
        // array, not kept as text.
        ASSERT_TRUE(p.getFilter().is_array());
        ASSERT_EQ(p.getFilterKernels().size(), 1u);
        const K& k = p.getFilterKernels()[0];
        // The comparison is exact, without a tolerance, so the parser must keep the number as read
        // and not rescale or round it.
        EXPECT_EQ(k.kind, c.kernel.kind);
        EXPECT_EQ(k.amount, c.kernel.amount);
        EXPECT_EQ(k.contrast, c.kernel.contrast);
        EXPECT_EQ(k.width, c.kernel.width);
        EXPECT_EQ(k.height, c.kernel.height);
        EXPECT_EQ(k.weight, c.kernel.weight);
    }
}

TEST(PipelineParams, FormatAdjustments) {
    using DT = QNIDataType;
    using CS = QNIColorSpace;
    // These lists stand for what an output format can store; updateDataType gets them as an
    // argument, so no real encoder is needed.
    const std::vector<DT> jpeg{DT::UINT8}, png{DT::UINT8, DT::UINT16};
    const struct {
        DT source;
        json datatype;
        std::vector<DT> allowed;
        // In the rows without a datatype, a source type that is not on the list becomes the widest
        // type listed: SINT16 turns into UINT16 for png but UINT8 for jpeg.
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
        // A null datatype goes through the bag like a real value and has to count as not given;
        // otherwise these rows would be refused instead of adjusted.
        PipelineParams p = paramsOf({{"datatype", t.datatype}});
        const auto s = stage(CS::GRAYSCALE, 1, t.source);
        if (!t.datatype.is_null()) {
            // A type the user asked for is never swapped silently: S16 is refused although the
            // UINT8 source itself would fit. The try block is used instead of EXPECT_THROW because
            // the message is checked, and ADD_FAILURE catches the case where nothing is thrown.
            try {
                p.updateDataType(*s, t.allowed);
                ADD_FAILURE();
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(),
                             "output format does not support the given datatype: datatype S16 "
                             "(U8 or U16)");
            }
            continue;
        }
        p.updateDataType(*s, t.allowed);
        EXPECT_EQ(p.getDataType(), t.result);
    }

    // Four multispectral bands into PNG: RGB, strict, so three colour bands come out.
    PipelineParams p;
    const auto ms = stage(CS::MULTISPECTRAL, 4, DT::UINT8);
    // The last argument asks for strictness, which has to show up in the params. It matters for
    // the count below: the fourth band is dropped, not carried along as an extra.
    p.updateColorSpace(*ms, {CS::GRAYSCALE, CS::RGB}, true);
    EXPECT_EQ(p.getColorSpace(), CS::RGB);
    EXPECT_TRUE(p.getStrictColorSpace());
    EXPECT_EQ(p.getOutputNumBands(*ms), 3);
    PipelineParams tiff;
    tiff.updateColorSpace(*ms, {CS::GRAYSCALE, CS::RGB, CS::MULTISPECTRAL}, false);
    EXPECT_EQ(tiff.getColorSpace(), CS::NONE);  // the source's own space is allowed
    PipelineParams extra;
    // RGB is not on the list and the source has four bands, so MULTISPECTRAL is preferred to
    // GRAYSCALE. The temporary stage lives until the end of the full expression, long enough for
    // the call.
    extra.updateColorSpace(*stage(CS::RGB, 4, DT::UINT8), {CS::GRAYSCALE, CS::MULTISPECTRAL},
                           false);
    EXPECT_EQ(extra.getColorSpace(), CS::MULTISPECTRAL);
    PipelineParams cmyk = paramsOf({{"colorspace", "CMYK"}});
    // As with the data type, a colour space given by the user is refused when the format lacks it,
    // whereas one left open is replaced.
    EXPECT_THROW(cmyk.updateColorSpace(*ms, {CS::RGB}, false), Error);
    PipelineParams multispectral = paramsOf({{"colorspace", "multispectral"}});
    // The request equals the source's own space and still fails, because the format's list
    // decides. The message prints the name in capitals whatever the case of the input.
    try {
        multispectral.updateColorSpace(*ms, {CS::GRAYSCALE, CS::RGB, CS::CMYK}, true);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "output format does not support the given colorspace: colorspace "
                     "MULTISPECTRAL (GRAYSCALE, RGB or CMYK)");
    }
    PipelineParams gray;
    // With only two bands the result is GRAYSCALE, even though the list passed in names RGB alone.
    gray.updateColorSpace(*stage(CS::MULTISPECTRAL, 2, DT::UINT8), {CS::RGB}, false);
    EXPECT_EQ(gray.getColorSpace(), CS::GRAYSCALE);

    const auto rgba = stage(CS::RGBA, 4, DT::UINT8);
    PipelineParams alpha;
    // Nothing was set, so alpha stays at ALPHA_SAME and the output follows the source: RGBA with 4
    // bands.
    EXPECT_TRUE(alpha.getOutputHasAlphaBand(rgba.get()));
    EXPECT_EQ(alpha.getOutputColorspace(*rgba), CS::RGBA);
    EXPECT_EQ(alpha.getOutputNumBands(*rgba), 4);
    // false says that the format cannot hold alpha. The mode changes to ALPHA_NONE, and the output
    // space follows from RGBA to RGB.
    alpha.updateAlphaBand(*rgba, false);
    EXPECT_EQ(alpha.getAlphaBand(), PipelineParams::ALPHA_NONE);
    EXPECT_EQ(alpha.getOutputColorspace(*rgba), CS::RGB);
    PipelineParams added = paramsOf({{"alpha", "yes"}});
    const auto grayThree = stage(CS::GRAYSCALE, 3, DT::UINT8);
    // Three bands labelled GRAYSCALE are treated as RGB first, and the added alpha then makes
    // RGBA, so 3 + 1 = 4 bands come out.
    EXPECT_EQ(added.getBetterColorspace(*grayThree), CS::RGB);
    EXPECT_EQ(added.getOutputColorspace(*grayThree), CS::RGBA);
    EXPECT_EQ(added.getOutputNumBands(*grayThree), 4);
    // No data type was chosen, so the source's own type is the answer rather than NONE.
    EXPECT_EQ(added.getOutputDataType(*grayThree), DT::UINT8);
}

}  // namespace pipelineparamstest
