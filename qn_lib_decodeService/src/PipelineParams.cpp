#include "PipelineParams.h"

#include <strings.h>

#include <algorithm>

#include "QNIImage.h"
#include "QNIModificationFlags.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNIUtils.h"
#include "SceneParams.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

template <typename T>
bool contains(const std::vector<T>& set, T value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Reads the key into the field only when the bag resolves it to a value.
template <typename T>
void readKey(const ParameterBag& bag, const char* key, T& field) {
    const json& value = bag.getValue(key);
    if (!value.is_null()) field = ParameterBag::convertValue<T>(key, value);
}

template <typename T>
void readKey(const ParameterBag& bag, const char* key, Optional<T>& field) {
    const json& value = bag.getValue(key);
    if (!value.is_null()) field = ParameterBag::convertValue<T>(key, value);
}

}  // namespace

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

template <>
PipelineParams::Watermark ParameterBag::convertValue<PipelineParams::Watermark>(
    const std::string& key, const json& value) {
    if (!value.is_object()) convertError(key, value);
    const auto path = value.find("filepath");
    if (path == value.end()) convertError(key + ".filepath", value);
    const auto transparency = value.find("transparency");
    if (transparency == value.end()) convertError(key + ".transparency", value);
    return PipelineParams::Watermark{path->get<std::string>(),
                                     static_cast<float>(memberNumber(*transparency))};
}

void PipelineParams::init(const ParameterBag& bag) {
    readKey(bag, "datatype", m_dataType);
    readKey(bag, "applydynamicrange", m_applyDynamicRange);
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
    readKey(bag, "crs", m_crs);
    readKey(bag, "flip-horizontal", m_flipHorizontal);
    readKey(bag, "rotate", m_rotation);
    m_filter = bag.getValue("filter");
    readKey(bag, "watermark", m_watermark);
    readKey(bag, "forwatermark", m_watermarkCanvas);
    readKey(bag, "crop", m_crop);
    readKey(bag, "cache-reader", m_cacheReader);
}

void PipelineParams::setColorSpace(QNIColorSpace space) {
    m_colorSpace = QNIUtils::getColorSpaceWithoutAlpha(space);
}

void PipelineParams::setColorProfile(const char* source, const char* output, bool embed) {
    m_sourceProfile = source ? source : "";
    m_outputProfile = output ? output : "";
    m_embedProfile = embed;
}

const PipelineParams::Watermark* PipelineParams::getWatermark() const {
    return m_watermark.isSet() ? &m_watermark.value() : nullptr;
}

void PipelineParams::setWatermark(const char* path, float transparency) {
    if (path && *path)
        m_watermark = Watermark{path, transparency};
    else
        m_watermark = Optional<Watermark>();
}

QNIDataType PipelineParams::getOutputDataType(const QNIImage& stage) const {
    return m_dataType != QNIDataType::NONE ? m_dataType : stage.getDataType();
}

bool PipelineParams::getOutputHasAlphaBand(const QNIImage* stage) const {
    if (m_alphaBand == ALPHA_ADD) return true;
    if (m_alphaBand == ALPHA_NONE) return false;
    if (!stage || !stage->getPixelProps().hasAlphaBand()) return false;
    const QNIScene whole(0, 0, stage->getWidth(), stage->getHeight(), 1.0);
    return (stage->getModifications(whole) & QNI_MOD_OPAQUE_ALPHA) == 0;
}

QNIColorSpace PipelineParams::getBetterColorspace(const QNIImage& stage) const {
    if (m_colorSpace != QNIColorSpace::NONE) return m_colorSpace;
    const QNIColorSpace own = QNIUtils::getColorSpaceWithoutAlpha(stage.getColorSpace());
    if (own == QNIColorSpace::GRAYSCALE && stage.getNumBandsWithoutAlpha() > 2)
        return QNIColorSpace::RGB;
    return own;
}

QNIColorSpace PipelineParams::getOutputColorspace(const QNIImage& stage) const {
    const QNIColorSpace better = getBetterColorspace(stage);
    if (!getOutputHasAlphaBand(&stage)) return better;
    const QNIColorSpace alphaFrom = stage.getPixelProps().hasAlphaBand()
                                        ? stage.getColorSpace()
                                        : colorSpaceFromCode(QNI_COLORSPACE_ALPHA_BIT);
    return QNIUtils::mergeAlpha(better, alphaFrom);
}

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

void PipelineParams::updateDataType(const QNIImage& stage,
                                    const std::vector<QNIDataType>& allowed) {
    if (m_dataType != QNIDataType::NONE) {
        if (!contains(allowed, m_dataType))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "output format does not support then given datatype");
        return;
    }
    const QNIDataType source = stage.getDataType();
    if (contains(allowed, source)) return;
    if (QNIUtils::isFloatingPoint(source)) {
        m_dataType = QNIDataType::UINT8;
        for (QNIDataType t : {QNIDataType::FLOAT32, QNIDataType::SINT16, QNIDataType::UINT16})
            if (contains(allowed, t)) {
                m_dataType = t;
                break;
            }
    } else if (source == QNIDataType::SINT16 && contains(allowed, QNIDataType::UINT16)) {
        m_dataType = QNIDataType::UINT16;
    } else {
        m_dataType = QNIDataType::UINT8;
    }
}

void PipelineParams::updateColorSpace(const QNIImage& stage,
                                      const std::vector<QNIColorSpace>& allowed, bool strict) {
    m_strictColorSpace = strict;
    if (m_colorSpace != QNIColorSpace::NONE) {
        if (!contains(allowed, m_colorSpace))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "output format does not support the given colorspace");
        return;
    }
    const QNIColorSpace own = QNIUtils::getColorSpaceWithoutAlpha(stage.getColorSpace());
    if (contains(allowed, own)) return;
    const uint16_t bands = stage.getNumBandsWithoutAlpha();
    if ((own == QNIColorSpace::MULTISPECTRAL || bands > QNIUtils::getMinNumSamplesPerPixel(own)) &&
        contains(allowed, QNIColorSpace::MULTISPECTRAL)) {
        m_colorSpace = QNIColorSpace::MULTISPECTRAL;
    } else {
        m_colorSpace = bands < 3 ? QNIColorSpace::GRAYSCALE : QNIColorSpace::RGB;
    }
}

void PipelineParams::updateAlphaBand(const QNIImage& stage, bool formatHoldsAlpha) {
    if (!formatHoldsAlpha && stage.getPixelProps().hasAlphaBand()) m_alphaBand = ALPHA_NONE;
}

}  // namespace Quenlo
