/*
 * Turns the parameters of a request into a scene: a position, an output size and a magnification.
 * The conversions at the top read tiles, scenes, bounds, sizes and rectangles from JSON or text
 * through shared field readers, and refuse values that cannot be used. The factory picks a scene
 * kind by the parameters present and lets it read its own values, so bad input fails before an
 * image is needed. Later the kinds answer for a given image, computing from its size or
 * georeference where they depend on it. Fields travel as double, which holds 32-bit integers
 * exactly.
 */
#include "SceneParams.h"

#include <cmath>
#include <string>

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIImage.h"
#include "QNIImageUtils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

// Names convertValue as the failing function even when the error is raised in a helper such as
// checkSize.
#define QN_CONVERT_ERROR(status) ::Quenlo::Error(__FILE__, "convertValue", __LINE__, (status))

// Magnifications outside this range cannot be decoded (and 0 would divide by the scene width
// later), so they are refused as soon as they are known, with what gave them (by default the
// magnification a scene kind computed).
double checkedMag(double mag, const std::string& given = "") {
    // Written as a negated condition so that NaN is refused along with infinities, zero and
    // negative values. Both ends of the range are allowed.
    if (!(std::isfinite(mag) && mag >= std::ldexp(1.0, -31) && mag <= std::ldexp(1.0, 10))) {
        if (given.empty())
            throw QN_ERROR(QN_STS_SCENE_MAG_OUT_OF_RANGE)(
                "scene magnification out of range: %g (from 2^-31 to 1024)", mag);
        throw QN_ERROR(QN_STS_SCENE_MAG_OUT_OF_RANGE)(
            "scene magnification out of range: %s (from 2^-31 to 1024)", given.c_str());
    }
    return mag;
}

// Callers compute in 64 bits and pass the result here, so an overflow is detected instead of
// happening in their 32-bit arithmetic.
int32_t checkedPosition(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX)
        throw QN_ERROR(QN_STS_INTEGER_OVERFLOW)("integer overflow");
    return static_cast<int32_t>(value);
}

// The members of an object, each required, read as integers but for the trailing `numbers`.
void readMembers(const std::string& key, const json& value, const char* const* names, size_t count,
                 size_t numbers, double* fields) {
    for (size_t i = 0; i < count; ++i) {
        const auto found = value.find(names[i]);
        // The error names the missing member, such as "scene.mag". Members that are not asked for
        // are ignored.
        if (found == value.end()) ParameterBag::convertError(key + "." + names[i], value);
        fields[i] = i + numbers >= count
                        ? ParameterBag::memberNumber(key, value, *found)
                        : static_cast<double>(ParameterBag::memberInt(key, value, *found));
    }
}

// An array of exactly `count` elements, integers but for the trailing `numbers`.
void readElements(const std::string& key, const json& value, size_t count, size_t numbers,
                  double* fields) {
    // The length must match exactly, so surplus elements are refused here, unlike surplus members
    // of an object.
    if (value.size() != count) ParameterBag::convertError(key, value);
    for (size_t i = 0; i < count; ++i)
        fields[i] = i + numbers >= count
                        ? ParameterBag::memberNumber(key, value, value[i])
                        : static_cast<double>(ParameterBag::memberInt(key, value, value[i]));
}

// The common shape of the geometric conversions: a scanned string, an array, or (when member
// names are given) an object, the last two also as JSON text; every field required. `form`
// names the fields of the text; by default the member names, a comma apart.
void readFields(const std::string& key, const json& given, const char* kinds,
                const char* const* names, double* fields, const char* form = nullptr) {
    const json value = ParameterBag::jsonOfText(key, given);
    const size_t count = std::char_traits<char>::length(kinds);
    // Counts the 'd' kinds at the end: "iiiid" gives 1, "dddd" gives 4 and "iii" gives 0. Arrays
    // and objects read only these as numbers, so a 'd' placed before an 'i' would be read as an
    // integer there.
    size_t trailingNumbers = 0;
    while (trailingNumbers < count && kinds[count - 1 - trailingNumbers] == 'd') ++trailingNumbers;
    if (value.is_string()) {
        std::string shape = form ? form : "";
        // Builds the expected form for the error text, such as "x,y,width,height,mag", or
        // "number,number,number,number" without member names.
        for (size_t i = 0; !form && i < count; ++i) {
            if (i) shape += ',';
            shape += names ? names[i] : "number";
        }
        ParameterBag::scanFields(key, value, kinds, count, shape.c_str(), fields);
    } else if (value.is_array()) {
        readElements(key, value, count, trailingNumbers, fields);
    } else if (value.is_object() && names) {
        readMembers(key, value, names, count, trailingNumbers, fields);
    } else {
        ParameterBag::convertError(key, value);
    }
}

void checkSize(int32_t width, int32_t height) {
    if (width < 1) throw QN_CONVERT_ERROR(3)("width must be greater than zero (%d)", width);
    if (height < 1) throw QN_CONVERT_ERROR(3)("height must be greater than zero (%d)", height);
}

QNIScene wholeSceneAt(const QNIImage& image, double mag) {
    QNIScene scene;
    const QNStatus status = QNIImageUtils::getWholeScene(image, mag, scene);
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not build the scene");
    return scene;
}

}  // namespace

template <>
TileId ParameterBag::convertValue<TileId>(const std::string& key, const json& value) {
    double f[3];
    readFields(key, value, "iii", nullptr, f, "level,row,column");
    // Levels, rows and columns count from 0; a negative one names no tile.
    if (f[0] < 0 || f[1] < 0 || f[2] < 0)
        convertError(key, value, "level,row,column, each a whole number from 0");
    return TileId{static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]),
                  static_cast<int32_t>(f[2])};
}

// The position may be negative, but each side must be at least 1. The magnification is only tested
// for being above 0 here; its full range is checked when a scene kind is initialised.
template <>
QNIScene ParameterBag::convertValue<QNIScene>(const std::string& key, const json& value) {
    static const char* const names[] = {"x", "y", "width", "height", "mag"};
    double f[5];
    readFields(key, value, "iiiid", names, f);
    checkSize(static_cast<int32_t>(f[2]), static_cast<int32_t>(f[3]));
    if (!(f[4] > 0)) throw QN_CONVERT_ERROR(3)("mag must be greater than zero (%f)", f[4]);
    return QNIScene(f[0], f[1], f[2], f[3], f[4]);
}

template <>
QNIGeomBBox<double> ParameterBag::convertValue<QNIGeomBBox<double>>(const std::string& key,
                                                                    const json& value) {
    double f[4];
    readFields(key, value, "dddd", nullptr, f);
    // Negated so that NaN is refused as well as equal edges. Bounds without extent would make the
    // map units per output pixel 0, which the geographic scene divides by.
    if (!(f[0] < f[2]))
        throw QN_CONVERT_ERROR(3)("xmin must be less than xmax (%f < %f)", f[0], f[2]);
    if (!(f[1] < f[3]))
        throw QN_CONVERT_ERROR(3)("ymin must be less than ymax (%f < %f)", f[1], f[3]);
    return QNIGeomBBox<double>{f[0], f[1], f[2], f[3]};
}

// One number stands for both sides: 300 gives 300 x 300, while "300,200" and [300,200] give 300 x
// 200. An object is refused.
template <>
QNIGeomDim<int> ParameterBag::convertValue<QNIGeomDim<int>>(const std::string& key,
                                                            const json& given) {
    const json value = jsonOfText(key, given);
    QNIGeomDim<int> size;
    if (value.is_number()) {
        size.width = size.height = memberInt(key, value, value);
    } else if (value.is_string()) {
        double f[2];
        // Only the first field is required. With one field given f[1] is never set, so it may be
        // read only when two were found.
        const size_t n = scanFields(key, value, "ii", 1, "one side or width,height", f);
        size.width = static_cast<int>(f[0]);
        size.height = static_cast<int>(n == 2 ? f[1] : f[0]);
    } else if (value.is_array()) {
        double f[2];
        readElements(key, value, 2, 0, f);
        size = {static_cast<int>(f[0]), static_cast<int>(f[1])};
    } else {
        convertError(key, value);
    }
    checkSize(size.width, size.height);
    return size;
}

template <>
QNIGeomRectInclusive ParameterBag::convertValue<QNIGeomRectInclusive>(const std::string& key,
                                                                      const json& value) {
    static const char* const names[] = {"x", "y", "width", "height"};
    double f[4];
    readFields(key, value, "iiii", names, f);
    // A side of 0 would leave nothing to write.
    if (f[2] < 1 || f[3] < 1)
        convertError(key, value, "x,y,width,height with a width and a height of 1 or more");
    // The rectangle stores its last column and row, not the ones after them: x 10 with width 5
    // ends at 14. The sums are made in 64 bits, so x 2147483647 with width 1 still fits and with
    // width 2 is refused.
    const auto x = static_cast<int64_t>(f[0]), y = static_cast<int64_t>(f[1]);
    return QNIGeomRectInclusive{static_cast<int>(x), static_cast<int>(y),
                                checkedPosition(x + static_cast<int64_t>(f[2]) - 1),
                                checkedPosition(y + static_cast<int64_t>(f[3]) - 1)};
}

std::unique_ptr<SceneParams> SceneParams::create(const ParameterBag& bag) {
    // A parameter that is present but null counts as absent.
    const auto has = [&](const char* key) { return !bag.getValue(key).is_null(); };
    // init is not virtual, so it has to be called on the concrete kind, before the pointer is
    // converted to the base class.
    const auto made = [&](auto kind) -> std::unique_ptr<SceneParams> {
        kind->init(bag);
        return kind;
    };
    if (has("tile")) return made(std::make_unique<TileSceneParams>());
    if (has("scene")) return made(std::make_unique<ImageSceneParams>());
    // Must be tested before size: bounds come with a size, which would otherwise select a
    // thumbnail.
    if (has("bounds")) return made(std::make_unique<GeoSceneParams>());
    if (has("size")) return made(std::make_unique<ThumbnailSceneParams>());
    if (has("mag")) return made(std::make_unique<ScaleSceneParams>());
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "the output scene is missing: give one of mag (a magnification), size (a box to fit), "
        "scene (x,y,width,height,mag), tile (level,row,column) or bounds with size");
}

void TileSceneParams::init(const ParameterBag& bag) {
    m_tile = bag.getRequiredValue<TileId>("tile");
    // Level 3 means a magnification of 0.125. Level 31 reaches the lower limit exactly and level
    // 32 is refused.
    checkedMag(std::ldexp(1.0, -m_tile.level), "tile level " + std::to_string(m_tile.level));
    // Called only for the error. Column 4194303 starts at 2147483136 and fits; column 4194304
    // would start at 2147483648 and is refused.
    checkedPosition(int64_t(m_tile.column) * 512);
    checkedPosition(int64_t(m_tile.row) * 512);
}

double TileSceneParams::getMag(const QNIImage&) const {
    // Checked again because a tile passed to the constructor never went through init.
    return checkedMag(std::ldexp(1.0, -m_tile.level));
}

QNIScene TileSceneParams::getScene(const QNIImage& image) const {
    // Tiles are counted in pixels of their own level, so column 3 and row 2 start at x 1536 and y
    // 1024 whatever the level.
    return QNIScene(checkedPosition(int64_t(m_tile.column) * 512),
                    checkedPosition(int64_t(m_tile.row) * 512), 512, 512, getMag(image));
}

void ImageSceneParams::init(const ParameterBag& bag) {
    m_scene = bag.getRequiredValue<QNIScene>("scene");
    checkedMag(m_scene.getMag(), "scene " + jsonText(bag.getValue("scene")));
}

void GeoSceneParams::init(const ParameterBag& bag) {
    m_bounds = bag.getRequiredValue<QNIGeomBBox<double>>("bounds");
    m_size = bag.getRequiredValue<QNIGeomDim<int>>("size");
}

// The magnification of an axis is the image's resolution over the map units per output pixel. One
// scene has one magnification, so the geometric mean of both axes is used: 0.25 across and 1 down
// give 0.5. Absolute values are taken because a resolution may be negative.
double GeoSceneParams::getMag(const QNIImage& image) const {
    const QNIGeoCoord& geo = image.getGeoCoord();
    const double rx = (m_bounds.xMax - m_bounds.xMin) / m_size.width;
    const double ry = (m_bounds.yMax - m_bounds.yMin) / m_size.height;
    return checkedMag(std::sqrt(std::fabs(geo.getXRes() / rx) * std::fabs(geo.getYRes() / ry)));
}

// With an image this is the horizontal magnification over the vertical one: 0.25 across and 1 down
// give 0.25. Together with getMag's 0.5 it restores both axes, as 0.5 times the root of 0.25 is
// 0.25, and 0.5 divided by it is 1. Without an image it compares only the map units per output
// pixel, as if the image's pixels were square.
double GeoSceneParams::getStretchRatio(const QNIImage* image) const {
    const double rx = (m_bounds.xMax - m_bounds.xMin) / m_size.width;
    const double ry = (m_bounds.yMax - m_bounds.yMin) / m_size.height;
    if (!image) return ry / rx;
    const QNIGeoCoord& geo = image->getGeoCoord();
    return ry / rx * std::fabs(geo.getXRes() / geo.getYRes());
}

QNIScene GeoSceneParams::getScene(const QNIImage& image) const {
    const double mag = getMag(image);
    const QNIGeoCoord& geo = image.getGeoCoord();
    const double corners[4][2] = {{m_bounds.xMin, m_bounds.yMax},
                                  {m_bounds.xMin, m_bounds.yMin},
                                  {m_bounds.xMax, m_bounds.yMax},
                                  {m_bounds.xMax, m_bounds.yMin}};
    // A flipped or rotated georeference can put any corner leftmost or topmost, so all four are
    // converted and the smallest column and row are taken independently, possibly from different
    // corners.
    double minX = INFINITY, minY = INFINITY;
    for (const auto& corner : corners) {
        double col = 0, row = 0;
        // A georeference that cannot be inverted places no corner.
        if (geo.geoToPixelEx(corner[0], corner[1], mag, col, row) != 0)
            throw QN_ERROR(QN_STS_FAILURE)("could not build the scene");
        if (col < minX) minX = col;
        if (row < minY) minY = row;
    }
    // The bounds are the output's outer edges: a corner lies half a pixel before the centre
    // of the pixel it bounds. The edge is kept exact, also between two pixel edges, so that
    // the decode can move the grid onto it; its whole columns and rows are the rounded ones.
    return QNIScene(minX + 0.5, minY + 0.5, m_size.width, m_size.height, mag);
}

void ThumbnailSceneParams::init(const ParameterBag& bag) {
    const QNIGeomDim<int> size = bag.getRequiredValue<QNIGeomDim<int>>("size");
    m_width = size.width;
    m_height = size.height;
    const json& snap = bag.getValue("snaptolevel");
    // Without the parameter snapping is off after init, although the constructors default to on.
    m_snap = !snap.is_null() && ParameterBag::convertValue<bool>("snaptolevel", snap);
}

double ThumbnailSceneParams::getMag(const QNIImage& image) const {
    uint64_t width = image.getWidth(), height = image.getHeight();
    // The tighter side decides: 4000 x 3000 in a 400 x 400 box gives the smaller of 0.1333 and
    // 0.1, so 0.1. A small image may come out above 1 and be enlarged.
    if (!m_snap)
        return checkedMag(
            std::min(double(m_height) / double(height), double(m_width) / double(width)));
    // Starts at full size and only halves, so a snapped thumbnail is never enlarged. Odd sides
    // round up: 4000 x 3000 in 400 x 400 passes 2000 x 1500, 1000 x 750 and 500 x 375 and ends at
    // 250 x 188 with 0.0625. A side never halves below 1, so the loop needs a box of at least 1 x
    // 1 to end.
    double mag = 1.0;
    while (width > uint64_t(m_width) || height > uint64_t(m_height)) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        mag /= 2;
    }
    return checkedMag(mag);
}

QNIScene ThumbnailSceneParams::getScene(const QNIImage& image) const {
    const double mag = getMag(image);
    const QNIScene scene = wholeSceneAt(image, mag);
    // The whole scene's sides are computed elsewhere from the magnification, so they are capped to
    // keep the output within the box even if rounding adds a pixel.
    return QNIScene(0, 0, std::min(scene.getWidth(), double(m_width)),
                    std::min(scene.getHeight(), double(m_height)), mag);
}

void ScaleSceneParams::init(const ParameterBag& bag) {
    // The error quotes the parameter as it was given, not the converted number.
    m_mag = checkedMag(bag.getRequiredValue<double>("mag"), "mag " + jsonText(bag.getValue("mag")));
}

QNIScene ScaleSceneParams::getScene(const QNIImage& image) const {
    return wholeSceneAt(image, m_mag);
}

}  // namespace Quenlo
