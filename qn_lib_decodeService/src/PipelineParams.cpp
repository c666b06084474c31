/*
 * Turns the keys of a ParameterBag into typed fields, then settles with the opened image what the
 * output will look like. Filling the fields comes first, through init or the setters; the update
 * functions then fit data type, colour space and alpha to the lists an output format allows, and
 * the getOutput functions answer from the result. A field left at NONE or ALPHA_SAME means "follow
 * the stage", so the getters need the stage as well as the fields. Their answers are final once
 * the update functions have run, because those write the same fields the getters read.
 */
#include "PipelineParams.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "QNIImage.h"
#include "QNIPixel.h"
#include "QNIUtils.h"
#include "SceneParams.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

// A linear search, meant for the short lists of types a format allows.
template <typename T>
bool contains(const std::vector<T>& set, T value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// What a format allows, as the keywords of a job: "U8 or U16", "GRAYSCALE, RGB or CMYK".
template <typename T>
std::string namesOf(const std::vector<T>& set) {
    std::string names;
    // The test for the first name comes before the test for the last, so a list of one name gets
    // no " or " in front of it.
    for (size_t i = 0; i < set.size(); ++i)
        names += (i == 0 ? "" : i + 1 == set.size() ? " or " : ", ") + nameOf(set[i]);
    return names;
}

// Reads the key into the field only when the bag resolves it to a value.
template <typename T>
void readKey(const ParameterBag& bag, const char* key, T& field) {
    const json& value = bag.getValue(key);
    if (!value.is_null()) field = ParameterBag::convertValue<T>(key, value);
}

// Partial ordering picks this overload for an Optional field, so T is the type inside it and
// convertValue is asked for that type. The assignment marks the field as set; a null value leaves
// it as it was.
template <typename T>
void readKey(const ParameterBag& bag, const char* key, Optional<T>& field) {
    const json& value = bag.getValue(key);
    if (!value.is_null()) field = ParameterBag::convertValue<T>(key, value);
}

}  // namespace

// A JSON boolean adds or removes the band; text is tested for true, then false, then same. A
// number or any other text falls through to convertError, which must not return since no value
// follows it.
template <>
PipelineParams::AlphaBand ParameterBag::convertValue<PipelineParams::AlphaBand>(
    const std::string& key, const json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? PipelineParams::ALPHA_ADD : PipelineParams::ALPHA_NONE;
    if (value.is_string()) {
        const char* text = value.get_ref<const std::string&>().c_str();
        if (Utils::isTrue(text)) return PipelineParams::ALPHA_ADD;
        if (Utils::isFalse(text)) return PipelineParams::ALPHA_NONE;
        if (Utils::isSame(text)) return PipelineParams::ALPHA_SAME;
    }
    convertError(key, value);
}

// Accepts the object itself or JSON text of it. Both members are required, and the checks run in
// order, so the iterators are not dereferenced before a missing member has been refused.
template <>
PipelineParams::Watermark ParameterBag::convertValue<PipelineParams::Watermark>(
    const std::string& key, const json& given) {
    const json value = jsonOfText(key, given);
    if (!value.is_object())
        convertError(key, value, "an object {\"filepath\": ..., \"transparency\": ...}");
    // A misspelt member is reported under its own name here instead of surfacing later as a
    // missing one.
    for (const auto& member : value.items())
        if (member.key() != "filepath" && member.key() != "transparency")
            convertError(key + "." + member.key(), value, "only filepath and transparency");
    const auto path = value.find("filepath");
    if (path == value.end()) convertError(key + ".filepath", value);
    if (!path->is_string() || path->get_ref<const std::string&>().empty())
        convertError(key + ".filepath", value, "the path of the mark image");
    const auto transparency = value.find("transparency");
    if (transparency == value.end()) convertError(key + ".transparency", value);
    const double opacity = memberNumber(key + ".transparency", value, *transparency);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. 0 is
    // refused, 1 is accepted.
    if (!(opacity > 0 && opacity <= 1))
        convertError(key + ".transparency", value, "above 0 and at most 1");
    return PipelineParams::Watermark{path->get<std::string>(), static_cast<float>(opacity)};
}

namespace {

using FilterKernel = PipelineParams::FilterKernel;

// Shown in the messages of filterKernelOf; keep it in step with the table of names there.
const char* const kFilterNames =
    "the filters are saturate, hue-rotate, sepia, brightness with contrast, box-blur and "
    "unsharp-mask";
// The message in boxSideOf spells this number out, so the two change together.
constexpr int64_t kMaxBoxSide = 255;

// Text and booleans are refused: inside a filter, "1" in quotes is no number.
double amountOf(const std::string& key, const json& value) {
    if (!value.is_number()) ParameterBag::convertError(key, value, "a number");
    return value.get<double>();
}

// An amount that means something only within a range: outside it the kernel would extrapolate.
double amountIn(const std::string& key, const json& value, double low, double high,
                const char* range) {
    // The negated test refuses NaN as well as amounts past either end; both ends themselves are
    // allowed.
    const double amount = amountOf(key, value);
    if (!(amount >= low && amount <= high)) ParameterBag::convertError(key, value, range);
    return amount;
}

// The largest finite double, not infinity, so that an infinite amount still fails the upper test
// of amountIn.
const double kUnbounded = std::numeric_limits<double>::max();

// A box side: the box kernel takes odd sides of 3 or more; the upper bound keeps the padding of
// every strip small.
int32_t boxSideOf(const std::string& key, const json& value) {
    // Stays 0 for anything that is not a number, and 0 fails the test for 3 or more below.
    double side = 0;
    // Large unsigned values are compared as integers, before the conversion to double can round
    // them.
    if (value.is_number_unsigned())
        side = value.get<uint64_t>() > uint64_t(kMaxBoxSide) ? 0.0 : double(value.get<uint64_t>());
    else if (value.is_number())
        side = value.get<double>();
    // The range is tested before the cast because casting NaN or a double too large for int64_t is
    // undefined. Comparing back then finds what the cast lost: 5.5 becomes 5 and differs, -3
    // becomes 0 and differs, 5.0 passes. An even side such as 4 survives the cast and is refused
    // by the remainder.
    const auto whole = static_cast<int64_t>(side >= 0 && side <= double(kMaxBoxSide) ? side : 0);
    if (double(whole) != side || whole < 3 || whole % 2 == 0)
        ParameterBag::convertError(key, value, "an odd number from 3 to 255");
    return static_cast<int32_t>(whole);
}

// Refuses the first member whose name is not in the list, so a typing error does not silently
// leave a default in force.
void onlyMembers(const std::string& key, const json& object,
                 std::initializer_list<const char*> names) {
    for (const auto& member : object.items())
        if (std::none_of(names.begin(), names.end(),
                         [&](const char* name) { return member.key() == name; })) {
            // "only " is 5 characters long, so a longer text already holds a name and needs a
            // comma: "only width, height".
            std::string expected = "only ";
            for (const char* name : names)
                expected += (expected.size() > 5 ? ", " : "") + std::string(name);
            ParameterBag::convertError(key + "." + member.key(), object, expected);
        }
}

// "box-blur": a side, or an object of width and height (each 3 when absent); a mean.
void readBoxBlur(const std::string& key, const json& value, FilterKernel& kernel) {
    // Set before either form is read, since the kernel's own default of 0 would not mark a mean.
    kernel.weight = -1.0;
    if (!value.is_object()) {
        kernel.width = kernel.height = boxSideOf(key, value);
        return;
    }
    onlyMembers(key, value, {"width", "height"});
    // An absent side keeps the 3 of a new FilterKernel: {"width": 7} is a box 7 wide and 3 high,
    // and {} is 3 x 3.
    if (value.contains("width")) kernel.width = boxSideOf(key + ".width", value["width"]);
    if (value.contains("height")) kernel.height = boxSideOf(key + ".height", value["height"]);
}

// 0 leaves the image as it is; a negative weight would blur instead.
double unsharpWeightOf(const std::string& key, const json& value) {
    return amountIn(key, value, 0, kUnbounded, "0 or more");
}

// "unsharp-mask": a weight on a 3 x 3 box, or an object of size (or width and height) and
// weight (0.1 when absent).
void readUnsharpMask(const std::string& key, const json& value, FilterKernel& kernel) {
    // Applies when the object form names no weight: {"size": 5} gives a 5 x 5 box at 0.1. A bare
    // value is the weight here, whereas for box-blur it is the side.
    kernel.weight = 0.1;
    if (!value.is_object()) {
        kernel.weight = unsharpWeightOf(key, value);
        return;
    }
    onlyMembers(key, value, {"size", "width", "height", "weight"});
    if (value.contains("size")) {
        // With this combination refused, the reads of width and height below cannot overwrite a
        // side set from size.
        if (value.contains("width") || value.contains("height"))
            ParameterBag::convertError(key, value, "size or width and height, not both");
        kernel.width = kernel.height = boxSideOf(key + ".size", value["size"]);
    }
    if (value.contains("width")) kernel.width = boxSideOf(key + ".width", value["width"]);
    if (value.contains("height")) kernel.height = boxSideOf(key + ".height", value["height"]);
    if (value.contains("weight")) kernel.weight = unsharpWeightOf(key + ".weight", value["weight"]);
}

// One element of the list: an object naming one filter with its values.
FilterKernel filterKernelOf(const std::string& key, const json& element) {
    // The table lookups below go by member name, which an array or a bare value does not have.
    if (!element.is_object())
        ParameterBag::convertError(key, element, "a filter is an object such as {\"sepia\": 1}");
    // brightness and contrast map to the same kind, which lets the pair count as one filter.
    static const struct {
        const char* name;
        FilterKernel::Kind kind;
    } names[] = {{"saturate", FilterKernel::SATURATE},
                 {"hue-rotate", FilterKernel::HUE_ROTATE},
                 {"sepia", FilterKernel::SEPIA},
                 {"brightness", FilterKernel::BRIGHTNESS_CONTRAST},
                 {"contrast", FilterKernel::BRIGHTNESS_CONTRAST},
                 {"box-blur", FilterKernel::BOX_BLUR},
                 {"unsharp-mask", FilterKernel::UNSHARP}};
    FilterKernel kernel;
    unsigned kinds = 0;  // one bit a kind: brightness and contrast make one
    for (const auto& member : element.items()) {
        const auto* found = std::find_if(std::begin(names), std::end(names),
                                         [&](const auto& n) { return member.key() == n.name; });
        if (found == std::end(names))
            ParameterBag::convertError(key, element,
                                       "unknown filter \"" + member.key() + "\"; " + kFilterNames);
        // {"brightness": 0.1, "contrast": 2} sets the same bit twice and counts as one;
        // {"saturate": 2, "sepia": 1} sets bits 0 and 2, giving 5, and counts as two. An empty
        // object leaves 0.
        kinds |= 1u << found->kind;
        // Holds the kind of the last member met, which is unambiguous once the count below has
        // proved to be 1.
        kernel.kind = found->kind;
    }
    const int named = std::popcount(kinds);
    if (named != 1)
        ParameterBag::convertError(key, element,
                                   named == 0 ? std::string("no filter; ") + kFilterNames
                                              : "one filter an object; give each its own");
    const std::string name = key + ".";
    // The lookups by name read a const object, where a missing key is undefined behaviour. For
    // kinds with a single name, the bit set above proves the member exists.
    switch (kernel.kind) {
        case FilterKernel::SATURATE:
            // 0 is gray, 1 the image as it is, above 1 more saturated.
            kernel.amount =
                amountIn(name + "saturate", element["saturate"], 0, kUnbounded, "0 or more");
            break;
        // No range: negative angles and those beyond a full turn are accepted.
        case FilterKernel::HUE_ROTATE:
            kernel.amount = amountOf(name + "hue-rotate", element["hue-rotate"]);
            break;
        case FilterKernel::SEPIA:
            kernel.amount = amountIn(name + "sepia", element["sepia"], 0, 1, "from 0 to 1");
            break;
        // Either name alone sets this kind, so both must be looked for before they are read.
        case FilterKernel::BRIGHTNESS_CONTRAST:
            if (!element.contains("brightness") || !element.contains("contrast"))
                ParameterBag::convertError(key, element, "brightness and contrast go together");
            kernel.amount = amountOf(name + "brightness", element["brightness"]);
            kernel.contrast = amountOf(name + "contrast", element["contrast"]);
            // 0 alone is refused; a negative contrast passes.
            if (kernel.contrast == 0)
                ParameterBag::convertError(name + "contrast", element["contrast"],
                                           "a number other than 0");
            break;
        case FilterKernel::BOX_BLUR:
            readBoxBlur(name + "box-blur", element["box-blur"], kernel);
            break;
        case FilterKernel::UNSHARP:
            readUnsharpMask(name + "unsharp-mask", element["unsharp-mask"], kernel);
            break;
    }
    return kernel;
}

}  // namespace

// Keeps the order of the list. The index, counted from 0, goes into the key, so a bad amount in
// the third element is reported as "filter[2].sepia". An empty list is valid and gives no kernels.
template <>
PipelineParams::FilterList ParameterBag::convertValue<PipelineParams::FilterList>(
    const std::string& key, const json& given) {
    const json value = jsonOfText(key, given);
    if (!value.is_array()) convertError(key, value, "a list of filters such as [{\"sepia\": 1}]");
    PipelineParams::FilterList kernels;
    for (size_t i = 0; i < value.size(); ++i)
        kernels.push_back(filterKernelOf(key + "[" + std::to_string(i) + "]", value[i]));
    return kernels;
}

// Keys without a value leave their fields alone, so defaults and earlier settings survive. The
// source and destination dynamic ranges are not read here; their setters fill them.
void PipelineParams::init(const ParameterBag& bag) {
    readKey(bag, "datatype", m_dataType);
    readKey(bag, "applydynamicrange", m_applyDynamicRange);
    // Read into a copy so the value passes through setColorSpace, which strips alpha. Starting
    // from the present field makes an absent key harmless.
    QNIColorSpace space = m_colorSpace;
    readKey(bag, "colorspace", space);
    setColorSpace(space);
    readKey(bag, "strictcolorspace", m_strictColorSpace);
    readKey(bag, "colorprofile", m_outputProfile);
    readKey(bag, "sourcecolorprofile", m_sourceProfile);
    readKey(bag, "embedcolorprofile", m_embedProfile);
    readKey(bag, "rgbcolorprofile", m_rgbProfile);
    readKey(bag, "cmykcolorprofile", m_cmykProfile);
    readKey(bag, "alpha", m_alphaBand);
    readKey(bag, "resample", m_resample);
    readKey(bag, "bandmap", m_bandMap);
    // A key given with nothing in it would be dropped without a word.
    if (m_bandMap.empty() && !bag.getValue("bandmap").is_null())
        ParameterBag::convertError("bandmap", bag.getValue("bandmap"),
                                   "at least one band number from 0 to 65535");
    readKey(bag, "crs", m_crs);
    // An empty text would make getCRS answer null, as if no system had been asked for. Testing the
    // bag first keeps an absent key valid.
    if (!bag.getValue("crs").is_null() && m_crs.find_first_not_of(" \t") == std::string::npos)
        ParameterBag::convertError("crs", bag.getValue("crs"),
                                   "a coordinate system such as EPSG:4326");
    readKey(bag, "flip-horizontal", m_flipHorizontal);
    // checkedTiffOrientation is where a whole number that is no right angle, such as 45, is
    // refused.
    if (const json& rotate = bag.getValue("rotate"); !rotate.is_null())
        m_rotation = ParameterBag::convertWholeNumber<int>("rotate", rotate, "0, 90, 180 or 270");
    const json& filter = bag.getValue("filter");
    if (!filter.is_null()) {
        // Converted first: if a filter is refused, neither the kernels nor the JSON kept beside
        // them has changed, and the two still describe the same list.
        m_kernels = ParameterBag::convertValue<FilterList>("filter", filter);
        m_filter = ParameterBag::jsonOfText("filter", filter);
    }
    readKey(bag, "watermark", m_watermark);
    readKey(bag, "forwatermark", m_watermarkCanvas);
    readKey(bag, "crop", m_crop);
    readKey(bag, "cache-reader", m_cacheReader);
}

// The field never carries alpha, which is held in m_alphaBand; the comparisons with a format's
// allowed list rely on that.
void PipelineParams::setColorSpace(QNIColorSpace space) {
    m_colorSpace = QNIUtils::getColorSpaceWithoutAlpha(space);
}

// Replaces all three settings at once; a null clears its profile instead of keeping the old one.
void PipelineParams::setColorProfile(const char* source, const char* output, bool embed) {
    m_sourceProfile = source ? source : "";
    m_outputProfile = output ? output : "";
    m_embedProfile = embed;
}

// The pointer leads into this object, so it must not outlive the object or a later setWatermark.
const PipelineParams::Watermark* PipelineParams::getWatermark() const {
    return m_watermark.isSet() ? &m_watermark.value() : nullptr;
}

void PipelineParams::setWatermark(const char* path, float transparency) {
    if (path && *path)
        m_watermark = Watermark{path, transparency};
    else
        m_watermark = Optional<Watermark>();
}

// NONE covers both "not asked for" and "the format can hold the source's type", since
// updateDataType leaves the field alone in that case.
QNIDataType PipelineParams::getOutputDataType(const QNIImage& stage) const {
    return m_dataType != QNIDataType::NONE ? m_dataType : stage.getDataType();
}

// The stage matters just for ALPHA_SAME, where a null stage counts as having no alpha.
bool PipelineParams::getOutputHasAlphaBand(const QNIImage* stage) const {
    if (m_alphaBand == ALPHA_ADD) return true;
    if (m_alphaBand == ALPHA_NONE) return false;
    return stage && stage->hasRealAlphaBand();
}

QNIColorSpace PipelineParams::getBetterColorspace(const QNIImage& stage) const {
    if (m_colorSpace != QNIColorSpace::NONE) return m_colorSpace;
    const QNIColorSpace own = QNIUtils::getColorSpaceWithoutAlpha(stage.getColorSpace());
    // Gray with three or more bands is treated as RGB; with two bands it stays gray.
    if (own == QNIColorSpace::GRAYSCALE && stage.getNumBandsWithoutAlpha() > 2)
        return QNIColorSpace::RGB;
    return own;
}

QNIColorSpace PipelineParams::getOutputColorspace(const QNIImage& stage) const {
    const QNIColorSpace better = getBetterColorspace(stage);
    if (!getOutputHasAlphaBand(&stage)) return better;
    // A stage with an alpha band passes on its own colour space, and with it the kind of alpha it
    // has; otherwise a code holding the alpha bit alone stands in for an added band.
    const QNIColorSpace alphaFrom = stage.getPixelProps().hasAlphaBand()
                                        ? stage.getColorSpace()
                                        : colorSpaceFromCode(QNI_COLORSPACE_ALPHA_BIT);
    return QNIUtils::mergeAlpha(better, alphaFrom);
}

// A band map wins over the strict count, and that over the stage's own bands; alpha is counted on
// top. A map of 4 bands with alpha added gives 5, whatever the stage holds. MULTISPECTRAL takes
// the stage's count even when strict.
uint16_t PipelineParams::getOutputNumBands(const QNIImage& stage) const {
    uint32_t bands;
    const QNIColorSpace better = getBetterColorspace(stage);
    if (!m_bandMap.empty())
        bands = static_cast<uint32_t>(m_bandMap.size());
    else if (m_strictColorSpace && better != QNIColorSpace::MULTISPECTRAL)
        bands = QNIUtils::getMinNumSamplesPerPixel(better);
    else
        bands = stage.getNumBandsWithoutAlpha();
    return static_cast<uint16_t>(bands + (getOutputHasAlphaBand(&stage) ? 1 : 0));
}

// The flip acts after the rotation: a clockwise quarter turn followed by a left-right mirror is a
// transpose, code 5, while mirroring first would give 7. Angles are not reduced, so 360 and -90
// give 0.
uint16_t PipelineParams::getTiffOrientation() const {
    switch (m_rotation) {
        case 0:
            return m_flipHorizontal ? 2 : 1;
        case 90:
            return m_flipHorizontal ? 5 : 6;
        case 180:
            return m_flipHorizontal ? 4 : 3;
        case 270:
            return m_flipHorizontal ? 7 : 8;
        default:
            return 0;
    }
}

// 0 is no EXIF orientation, so it can mark a bad angle without clashing with a real answer.
uint16_t PipelineParams::checkedTiffOrientation() const {
    const uint16_t orientation = getTiffOrientation();
    if (orientation == 0)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("invalid orientation: rotate %d (0, 90, 180 or 270)",
                                             int(m_rotation));
    return orientation;
}

// A type the job asked for is accepted or refused, not replaced. Otherwise the field changes only
// when the format cannot hold the source's type.
void PipelineParams::updateDataType(const QNIImage& stage,
                                    const std::vector<QNIDataType>& allowed) {
    if (m_dataType != QNIDataType::NONE) {
        if (!contains(allowed, m_dataType))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "output format does not support the given datatype: datatype %s (%s)",
                nameOf(m_dataType).c_str(), namesOf(allowed).c_str());
        return;
    }
    const QNIDataType source = stage.getDataType();
    if (contains(allowed, source)) return;
    if (QNIUtils::isRangedBySamples(source)) {
        // The first allowed type in the order FLOAT32, SINT16, UINT16 replaces this: a format of
        // UINT8 and UINT16 gets UINT16.
        m_dataType = QNIDataType::UINT8;
        for (QNIDataType t : {QNIDataType::FLOAT32, QNIDataType::SINT16, QNIDataType::UINT16})
            if (contains(allowed, t)) {
                m_dataType = t;
                break;
            }
    } else if (source == QNIDataType::SINT16 && contains(allowed, QNIDataType::UINT16)) {
        m_dataType = QNIDataType::UINT16;
    } else {
        // Taken without looking it up, so the allowed list is expected to hold UINT8.
        m_dataType = QNIDataType::UINT8;
    }
}

void PipelineParams::updateColorSpace(const QNIImage& stage,
                                      const std::vector<QNIColorSpace>& allowed, bool strict) {
    // Stored ahead of the early returns, because getOutputNumBands depends on it whichever way the
    // colour space is settled.
    m_strictColorSpace = strict;
    if (m_colorSpace != QNIColorSpace::NONE) {
        if (!contains(allowed, m_colorSpace))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "output format does not support the given colorspace: colorspace %s (%s)",
                nameOf(m_colorSpace).c_str(), namesOf(allowed).c_str());
        return;
    }
    const QNIColorSpace own = QNIUtils::getColorSpaceWithoutAlpha(stage.getColorSpace());
    // One band selected is gray where the format holds gray.
    if (m_bandMap.size() == 1 && contains(allowed, QNIColorSpace::GRAYSCALE)) {
        // Decided before the stage's own space is considered; otherwise one band picked from an
        // RGB image would still be labelled RGB.
        m_colorSpace = QNIColorSpace::GRAYSCALE;
        return;
    }
    if (contains(allowed, own)) return;
    const uint16_t bands = stage.getNumBandsWithoutAlpha();
    // MULTISPECTRAL keeps bands that the stage's own colour space does not account for, provided
    // the format holds it.
    if ((own == QNIColorSpace::MULTISPECTRAL || bands > QNIUtils::getMinNumSamplesPerPixel(own)) &&
        contains(allowed, QNIColorSpace::MULTISPECTRAL)) {
        m_colorSpace = QNIColorSpace::MULTISPECTRAL;
    } else {
        // For a format of gray and RGB, a CMYK stage of four bands ends as RGB and a multispectral
        // one of two bands as gray. The stage's bands are counted, not those of the band map.
        m_colorSpace = bands < 3 ? QNIColorSpace::GRAYSCALE : QNIColorSpace::RGB;
    }
}

void PipelineParams::updateAlphaBand(const QNIImage& stage, bool formatHoldsAlpha) {
    if (formatHoldsAlpha) return;
    // An alpha band asked for is refused, not dropped: the file would not hold it.
    if (m_alphaBand == ALPHA_ADD)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)(
            "alpha : true is not possible: the output format has no alpha band");
    // Turns "same" into an explicit "none", so getOutputHasAlphaBand and the band count stop
    // following the stage's alpha.
    if (stage.getPixelProps().hasAlphaBand()) m_alphaBand = ALPHA_NONE;
}

}  // namespace Quenlo
