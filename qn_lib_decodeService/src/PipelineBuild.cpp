#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Error.h"
#include "OutputParams.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNFileUtilsStatus.h"
#include "QNIAddAlphaFilter.h"
#include "QNIAlphaMaskFilter.h"
#include "QNIApplyColorProfileFilter.h"
#include "QNIApplyOrientationFilter.h"
#include "QNIBandSelectFilter.h"
#include "QNIColorTransformer.h"
#include "QNIDynamicRangeFilter.h"
#include "QNIEmbeddedImage.h"
#include "QNIFilterStatus.h"
#include "QNIImageStage.h"
#include "QNIOStreamUtils.h"
#include "QNIPixel.h"
#include "QNIPixelTransformFilter.h"
#include "QNISample.h"
#include "QNIUniformAffineKernel.h"
#include "QNIUniformBoxKernel.h"
#include "QNIUniformPerBandKernel.h"
#include "QNIUtils.h"
#include "QNIWatermarkFilter.h"
#include "QNUtilStatusData.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

using Utils::check;

// Runs one of the filters' push operations on the handle's stage, throwing on failure.
template <typename Push>
void pushOnto(RC<QNIImageStage>& handle, const char* message, Push push) {
    check(Utils::pushOnto(handle, push), message);
}

// Initialises a new filter over the handle's stage and puts it into the handle.
template <typename Filter, typename Init>
void insert(RC<QNIImageStage>& handle, Filter* created, const char* createMessage,
            const char* initMessage, Init init) {
    const RC<Filter> filter = adopt(created);
    if (!filter) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("%s", createMessage);
    const QNStatus status = init(*filter);
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("%s", initMessage);
    handle = filter;
}

// One range for the colour bands of a pixel, the union of theirs: a stretch of each band over
// its own range would change the pixel's hue. An alpha band keeps its own.
void shareColourRange(QNIPixel& min, QNIPixel& max) {
    const uint16_t colour = std::min(min.getNumBandsWithoutAlpha(), max.getNumBandsWithoutAlpha());
    if (colour < 2) return;
    double lo = min.getSample(0).getValueAsDouble(), hi = max.getSample(0).getValueAsDouble();
    for (uint16_t b = 1; b < colour; ++b) {
        lo = std::min(lo, min.getSample(b).getValueAsDouble());
        hi = std::max(hi, max.getSample(b).getValueAsDouble());
    }
    for (uint16_t b = 0; b < colour; ++b) {
        min.getSample(b).setValueFromDouble(lo);
        max.getSample(b).setValueFromDouble(hi);
    }
}

// The range over which values kept from one type to another map onto themselves: what both
// types hold, floats bounded only by what 32 bits hold, and a float end taken towards zero to
// one both hold exactly (a 32-bit integer's maximum is none).
std::pair<double, double> keptRange(QNIDataType from, QNIDataType to) {
    const auto low = [](QNIDataType t) {
        return QNIUtils::isFloatingPoint(t) ? -FLT_MAX : QNIUtils::getMinValue(t);
    };
    const auto high = [](QNIDataType t) {
        return QNIUtils::isFloatingPoint(t) ? FLT_MAX : QNIUtils::getMaxValue(t);
    };
    const auto held = [to](double v) {
        if (to != QNIDataType::FLOAT32) return v;
        const float f = float(v);
        return double(std::fabs(double(f)) > std::fabs(v) ? std::nextafter(f, 0.0f) : f);
    };
    return {held(std::max(low(from), low(to))), held(std::min(high(from), high(to)))};
}

// Ghostscript's colour profiles as Debian ships them (libgs-common), for when neither the job
// nor the configuration names profiles: the RGB one receives a CMYK source's own profile, and
// both carry the pixel kernels' CMYK round trip.
constexpr const char* kShippedRGBProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";
constexpr const char* kShippedCMYKProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The configured profile, else the shipped one when it is installed, else none.
std::string profileOrShipped(const std::string& configured, const char* shipped) {
    if (!configured.empty()) return configured;
    return ::access(shipped, R_OK) == 0 ? std::string(shipped) : std::string();
}

bool isCMYK(QNIColorSpace space) {
    return QNIUtils::getColorSpaceWithoutAlpha(space) == QNIColorSpace::CMYK;
}

QNIOStreamPtr profileBlob(const QNIImageStage& stage) {
    QNIOStreamPtr blob;
    check(stage.getMetadataBlob("iccprofile", blob), "could not load source color profile");
    return blob;
}

// The colour space of a profile file a job names, read before anything is converted with it:
// a file that cannot be read is refused with its path and the system's reason, one that holds
// no profile with its path.
QNIColorSpace profileSpaceOf(const char* key, const std::string& path) {
    const char* file = path.c_str();
    // A folder opens as a stream and fails only at its first read.
    struct stat st;
    const int error = ::stat(file, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    const QNIOStreamPtr stream(error ? nullptr : QNIOStreamUtils::openFileStream(file, "rb"));
    if (!stream)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_UTIL_FILE_NOT_FOUND))(
            "could not read %s: '%s': %s", key, file, strerror(error ? error : errno));
    QNIColorSpace space = QNIColorSpace::NONE;
    const QNStatus status = QNIApplyColorProfileFilter::getProfileColorSpace(*stream, space);
    if (status != 0)
        throw QN_ERROR(static_cast<int32_t>(status))("%s: '%s' holds no ICC profile", key, file);
    return space;
}

bool grayOrRGB(QNIColorSpace space) {
    return space == QNIColorSpace::GRAYSCALE || space == QNIColorSpace::RGB;
}

// A kernel for the stage's current pixels; only 8- and 16-bit integer samples have them.
template <typename Kernel>
Kernel* makeKernel(const QNIImageStage& stage) {
    Kernel* kernel = Kernel::create(stage.getPixelProps());
    if (kernel) return kernel;
    const QNIDataType type = stage.getDataType();
    const bool supported = type == QNIDataType::UINT8 || type == QNIDataType::SINT8 ||
                           type == QNIDataType::UINT16 || type == QNIDataType::SINT16;
    throw QN_ERROR(supported ? QN_STS_OUT_OF_MEMORY : QN_STS_FILTER_UNSUPPORTED_DATATYPE)(
        "could not create the pixel kernel");
}

// The kernel of one checked element of the "filter" list, for the stage's current pixels.
QNIPixelTransformKernel* kernelFor(const PipelineParams::FilterKernel& k,
                                   const QNIImageStage& stage) {
    using Kernel = PipelineParams::FilterKernel;
    switch (k.kind) {
        case Kernel::SATURATE:
        case Kernel::HUE_ROTATE:
        case Kernel::SEPIA: {
            QNIUniformAffineKernel* kernel = makeKernel<QNIUniformAffineKernel>(stage);
            if (k.kind == Kernel::SATURATE)
                kernel->pushSaturate(k.amount);
            else if (k.kind == Kernel::HUE_ROTATE)
                kernel->pushHueRotate(k.amount);
            else
                kernel->pushSepia(k.amount);
            return kernel;
        }
        case Kernel::BRIGHTNESS_CONTRAST: {
            QNIUniformPerBandKernel* kernel = makeKernel<QNIUniformPerBandKernel>(stage);
            const double max = QNIUtils::getMaxValue(stage.getDataType());
            for (uint16_t b = 0; b < stage.getNumBandsWithoutAlpha(); ++b)
                kernel->setLinearBrightnessAndContrast(b, k.amount * max, k.contrast, 1.0);
            return kernel;
        }
        case Kernel::BOX_BLUR:
        case Kernel::UNSHARP:
            break;
    }
    QNIUniformBoxKernel* kernel = makeKernel<QNIUniformBoxKernel>(stage);
    if (kernel->setBox(k.width, k.height, k.weight) != 0) {
        delete kernel;
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("could not set a %d x %d box", k.width, k.height);
    }
    return kernel;
}

}  // namespace

bool PipelineParams::hasDynamicRange(const QNIImage& stage,
                                     const std::vector<DynamicRange>& ranges) {
    const size_t n = ranges.size();
    if (n > 1 && n != stage.getNumBands() && n != stage.getNumBandsWithoutAlpha())
        throw QN_ERROR(QN_STS_BAD_CONTEXT)("wrong number of bands for the dynamic range");
    return std::any_of(ranges.begin(), ranges.end(),
                       [](const DynamicRange& r) { return r.isSet(); });
}

void PipelineParams::updateDynamicRange(QNIPixel& min, QNIPixel& max,
                                        const std::vector<DynamicRange>& ranges) {
    if (ranges.size() == 1) {
        if (ranges[0].isMinSet()) min.setNonAlphaSampleValuesFromDouble(ranges[0].min);
        if (ranges[0].isMaxSet()) max.setNonAlphaSampleValuesFromDouble(ranges[0].max);
        return;
    }
    for (size_t i = 0; i < ranges.size() && i < min.getNumBands() && i < max.getNumBands(); ++i) {
        const auto band = static_cast<uint16_t>(i);
        if (ranges[i].isMinSet()) min.getSample(band).setValueFromDouble(ranges[i].min);
        if (ranges[i].isMaxSet()) max.getSample(band).setValueFromDouble(ranges[i].max);
    }
}

void PipelineParams::pushApplyColorProfileFilter(RC<QNIImageStage>& handle, const std::string& dst,
                                                 const std::string& fallbackSrc, bool embed,
                                                 bool keepBlack) {
    QNIOStreamPtr blob = profileBlob(*handle);
    if (!blob && fallbackSrc.empty()) return;
    insert(handle, QNIApplyColorProfileFilter::create(),
           "could not create a color profile transformer filter",
           "could not add color profile transformer filter", [&](auto& f) {
               f.setBlackPointCompensation(keepBlack);
               const QNFileSpec dstFile(dst.c_str());
               return blob ? f.initialize(handle.get(), blob.release(), dstFile, embed)
                           : f.initialize(handle.get(), QNFileSpec(fallbackSrc.c_str()), dstFile,
                                          embed);
           });
}

void PipelineParams::pushPixelTransform(RC<QNIImageStage>& handle,
                                        QNIPixelTransformKernel* kernel) {
    QNIPixelTransformFilter* filter = QNIPixelTransformFilter::create();
    if (!filter) delete kernel;
    insert(handle, filter, "could not create a pixel transform filter",
           "could not add a pixel transform filter",
           [&](auto& f) { return f.initialize(handle.get(), kernel); });
}

void PipelineParams::pushKernels(RC<QNIImageStage>& handle, QNIColorSpace outputSpace) const {
    const bool cmyk = isCMYK(handle->getColorSpace());
    const std::string rgbProfile = profileOrShipped(m_rgbProfile, kShippedRGBProfile);
    const std::string cmykProfile = profileOrShipped(m_cmykProfile, kShippedCMYKProfile);
    QNIOStreamPtr kept;
    if (cmyk) {
        if (m_outputProfile.empty()) kept = profileBlob(*handle);
        pushApplyColorProfileFilter(handle, rgbProfile, cmykProfile, true, !isCMYK(outputSpace));
    }
    for (const FilterKernel& kernel : m_kernels)
        pushPixelTransform(handle, kernelFor(kernel, *handle));
    if (!cmyk) {
        if (!m_outputProfile.empty())
            pushApplyColorProfileFilter(handle, m_outputProfile, m_sourceProfile, m_embedProfile);
        return;
    }
    if (!m_outputProfile.empty()) {
        if (m_outputProfile != rgbProfile)
            pushApplyColorProfileFilter(handle, m_outputProfile, m_sourceProfile, m_embedProfile);
        return;
    }
    // An output of another colour space takes the RGB pixels as they are.
    if (!isCMYK(outputSpace)) return;
    // Back to CMYK: to the source's own profile when it had one, else the default one.
    QNIOStreamPtr current = profileBlob(*handle);
    insert(handle, QNIApplyColorProfileFilter::create(),
           "could not create a color profile transformer filter",
           "could not add color profile transformer filter", [&](auto& f) {
               return kept ? f.initialize(handle.get(), current.release(), kept.release(), true)
                           : f.initialize(handle.get(), current.release(),
                                          QNFileSpec(cmykProfile.c_str()), false);
           });
}

void PipelineParams::pushCMYKToRGB(RC<QNIImageStage>& handle, QNIColorSpace outputSpace) const {
    const QNIDataType type = handle->getDataType();
    if (!isCMYK(handle->getColorSpace()) || isCMYK(outputSpace) ||
        (type != QNIDataType::UINT8 && type != QNIDataType::UINT16))
        return;
    const std::string rgbProfile = profileOrShipped(m_rgbProfile, kShippedRGBProfile);
    if (rgbProfile.empty()) return;
    const QNFileSpec rgbFile(rgbProfile.c_str());
    const auto converter = [] {
        QNIApplyColorProfileFilter* filter = QNIApplyColorProfileFilter::create();
        if (filter) filter->setBlackPointCompensation(true);
        return filter;
    };
    QNIOStreamPtr own(profileBlob(*handle));
    if (own) {
        // A damaged or foreign embedded profile gives way to the configured one.
        const RC<QNIApplyColorProfileFilter> filter = adopt(converter());
        if (!filter)
            throw QN_ERROR(QN_STS_OUT_OF_MEMORY)(
                "could not create a color profile transformer filter");
        if (filter->initialize(handle.get(), own.release(), rgbFile, false) == QN_STS_SUCCESS) {
            handle = filter;
            return;
        }
        QNUtilStatusData::clear();  // the refusal is answered, not reported
    }
    if (m_cmykProfile.empty()) return;
    insert(handle, converter(), "could not create a color profile transformer filter",
           "could not add color profile transformer filter", [&](auto& f) {
               return f.initialize(handle.get(), QNFileSpec(m_cmykProfile.c_str()), rgbFile, false);
           });
}

void PipelineParams::checkColorProfiles(QNIColorSpace outputSpace) const {
    if (!m_sourceProfile.empty()) profileSpaceOf("sourcecolorprofile", m_sourceProfile);
    if (m_outputProfile.empty()) return;
    const QNIColorSpace profile = profileSpaceOf("colorprofile", m_outputProfile);
    const QNIColorSpace output = QNIUtils::getColorSpaceWithoutAlpha(outputSpace);
    // The colour transformer turns gray into RGB and back as the profile left them; CMYK it
    // would turn by a formula that knows no profile, and other spaces not at all.
    if (profile == output || (grayOrRGB(profile) && grayOrRGB(output))) return;
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "could not use colorprofile '%s': a %s profile for an output of %s (give a profile of "
        "the output's colour space, or that of the profile as colorspace)",
        m_outputProfile.c_str(),
        profile == QNIColorSpace::NONE ? "foreign colour space" : nameOf(profile).c_str(),
        nameOf(output).c_str());
}

void PipelineParams::pushBandSelection(RC<QNIImageStage>& handle, QNIColorSpace outputSpace,
                                       bool outputAlpha) const {
    // The band map's numbers count the bands of the image as it reaches this step, from 0.
    const uint16_t available = handle->getNumBands();
    for (const uint16_t band : m_bandMap)
        if (band >= available)
            throw QN_ERROR(QN_STS_BAD_PARAMETER)("bandmap must list bands from 0 to %u (%u)",
                                                 unsigned(available) - 1, unsigned(band));
    std::vector<uint16_t> bands = m_bandMap;
    if (m_strictColorSpace) {
        const QNIColorSpace target = getBetterColorspace(*handle);
        const uint16_t n = handle->getNumBandsWithoutAlpha();
        const uint16_t m = QNIUtils::getMinNumSamplesPerPixel(target);
        const bool differs =
            n != m || QNIUtils::getColorSpaceWithoutAlpha(handle->getColorSpace()) != target;
        if (differs && bands.empty() && m != 0)
            for (uint16_t i = 0; i < m; ++i) bands.push_back(std::min<uint16_t>(i, n - 1));
        if ((!bands.empty() && bands.size() < m) || bands.size() > m)
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "bad band too %s for colorspace: bandmap %s (%s takes %u bands)",
                bands.size() < m ? "small" : "large", jsonText(json(bands)).c_str(),
                nameOf(target).c_str(), unsigned(m));
    }
    if (bands.empty()) return;
    if (outputAlpha && handle->getPixelProps().hasAlphaBand())
        bands.push_back(handle->getNumBandsWithoutAlpha());
    insert(handle, QNIBandSelectFilter::create(), "could not create a band select filter",
           "could not add a band select filter", [&](auto& f) {
               return f.initialize(handle.get(), bands.data(), static_cast<uint16_t>(bands.size()),
                                   outputSpace);
           });
}

void PipelineParams::pushWatermarkOrCanvas(RC<QNIImageStage>& handle) const {
    if (const Watermark* watermark = getWatermark()) {
        const Utils::OpenedImage mark =
            Utils::openImage(QNFileSpec(watermark->filepath.c_str()), false, nullptr);
        insert(handle, QNIWatermarkFilter::create(), "could not create watermark filter",
               "could not add watermark filter", [&](auto& f) {
                   return f.initialize(handle.get(), mark.stage.get(), watermark->transparency,
                                       QNIPosition::Center, 0);
               });
        return;
    }
    if (!m_watermarkCanvas.isSet()) return;
    const QNIGeomDim<int> canvas = m_watermarkCanvas.value();
    const auto x = static_cast<int32_t>((int64_t(canvas.width) - handle->getWidth()) / 2);
    const auto y = static_cast<int32_t>((int64_t(canvas.height) - handle->getHeight()) / 2);
    insert(handle, QNIEmbeddedImage::create(), "could not create an embedded filter",
           "could not add an embedded filter", [&](auto& f) {
               return f.initialize(handle.get(), static_cast<uint32_t>(canvas.width),
                                   static_cast<uint32_t>(canvas.height), x, y, nullptr, nullptr,
                                   QNIEmbeddedImage::NoAlpha);
           });
}

void PipelineParams::withholdColorProfile(RC<QNIImageStage>& handle) const {
    insert(handle, OutputParams::EditMetadataFilter::create(), "could not create a metadata filter",
           "could not withhold the color profile",
           [&](auto& f) { return f.initialize(handle.get(), true); });
}

void PipelineParams::buildPipeline(RC<QNIImageStage>& handle) const {
    const QNIColorSpace outputSpace = getOutputColorspace(*handle);
    const uint16_t outputBands = getOutputNumBands(*handle);
    const QNIPixel outputPixel(outputSpace, outputBands, getOutputDataType(*handle));
    const bool outputAlpha = getOutputHasAlphaBand(handle.get());
    checkColorProfiles(outputSpace);

    // 1. Dynamic range. Float and 32-bit integer samples keep their values on their way to
    // floats or their own type, and to integers too when their range is not applied; a range
    // asked for is always mapped.
    const QNIDataType type = outputPixel.getDataType();
    const bool toFloat = QNIUtils::isFloatingPoint(type);
    const bool asked =
        hasDynamicRange(*handle, m_destRange) || hasDynamicRange(*handle, m_sourceRange);
    const bool keepValues = !asked && QNIUtils::isRangedBySamples(handle->getDataType()) &&
                            (toFloat || type == handle->getDataType() || !m_applyDynamicRange);
    // Samples of fewer bits than their type, with no range recorded, are stretched as a
    // recorded range is: a 4-bit gray's 0 to 15 is black to white.
    if (type != handle->getDataType() || asked ||
        (m_applyDynamicRange && !keepValues && handle->hasOwnSampleRange())) {
        // Values kept need no range of the source, which may have to read samples to know it.
        QNIPixel srcMin(handle->getPixelProps()), srcMax(handle->getPixelProps());
        if (!keepValues) {
            handle->getSampleRange(srcMin, srcMax);
            shareColourRange(srcMin, srcMax);
        }
        QNIPixel dstMin(srcMin.getColorSpace(), srcMin.getNumBands(), type);
        QNIPixel dstMax(srcMin.getColorSpace(), srcMin.getNumBands(), type);
        dstMin.setSampleValuesFromDouble(QNIUtils::getMinValue(type));
        dstMax.setSampleValuesFromDouble(QNIUtils::getMaxValue(type));
        if (keepValues) {
            const auto [lo, hi] = keptRange(handle->getDataType(), type);
            for (QNIPixel* p : {&srcMin, &dstMin}) p->setSampleValuesFromDouble(lo);
            for (QNIPixel* p : {&srcMax, &dstMax}) p->setSampleValuesFromDouble(hi);
        }
        updateDynamicRange(srcMin, srcMax, m_sourceRange);
        updateDynamicRange(dstMin, dstMax, m_destRange);
        insert(handle, QNIDynamicRangeFilter::create(), "could not create a dynamic range filter",
               "could not add a dynamic range filter", [&](auto& f) {
                   return f.initialize(handle.get(), &srcMin, &srcMax, dstMin, dstMax);
               });
    }
    // 2. and 3. Alpha: transparent pixels become no-data, or an unused alpha band goes.
    if (handle->hasRealAlphaBand()) {
        pushOnto(handle, "could not add an alpha mask filter", [&](QNIImageStage*& s) {
            return QNIAlphaMaskFilter::push(s, outputPixel, nullptr);
        });
    } else if (!outputAlpha) {
        const QNIPixel& own = handle->getPixelProps();
        std::vector<uint16_t> colour(own.getNumBandsWithoutAlpha());
        for (uint16_t b = 0; b < colour.size(); ++b) colour[b] = b;
        const QNIPixel withoutAlpha(own, colour.data(), static_cast<uint16_t>(colour.size()),
                                    QNIUtils::getColorSpaceWithoutAlpha(own.getColorSpace()));
        pushOnto(handle, "could not add band select filter to drop alpha",
                 [&](QNIImageStage*& s) { return QNIBandSelectFilter::push(s, withoutAlpha); });
    }
    // 4. Alpha from the no-data pixel.
    pushOnto(handle, "could not add an add alpha filter", [&](QNIImageStage*& s) {
        return QNIAddAlphaFilter::push(s, outputPixel, QNIAddAlphaFilter::NO_DATA);
    });
    // 5. Colour profiles and kernels.
    if (m_filter.is_array())
        pushKernels(handle, outputSpace);
    else if (!m_outputProfile.empty())
        pushApplyColorProfileFilter(handle, m_outputProfile, m_sourceProfile, m_embedProfile,
                                    isCMYK(handle->getColorSpace()) && !isCMYK(outputSpace));
    else
        pushCMYKToRGB(handle, outputSpace);
    // 6. Colour transform; one band picked for a gray output is that band of the source.
    const QNIColorSpace space = handle->getColorSpace();
    const bool bandPicked = m_bandMap.size() == 1 && QNIUtils::getColorSpaceWithoutAlpha(
                                                         outputSpace) == QNIColorSpace::GRAYSCALE;
    if (space != outputSpace && !bandPicked &&
        QNIUtils::getColorSpaceWithoutAlpha(space) != QNIColorSpace::MULTISPECTRAL &&
        handle->getNumBands() <= QNIUtils::getMinNumSamplesPerPixel(space)) {
        // Untagged CMYK keeps its blacks.
        pushOnto(handle, "could not add a color transformer filter", [&](QNIImageStage*& s) {
            return QNIColorTransformer::push(s, outputSpace,
                                             QNIColorTransformer::CMYKToRGB::InkProduct);
        });
    }
    // 7. Band selection.
    pushBandSelection(handle, outputSpace, outputAlpha);
    // 8. Orientation.
    const uint16_t orientation = checkedTiffOrientation();
    pushOnto(handle, "could not add orientation filter",
             [&](QNIImageStage*& s) { return QNIApplyOrientationFilter::push(s, orientation); });
    // 9. Crop.
    if (m_crop.isSet()) {
        const QNIGeomRect<int, true>& crop = m_crop.value();
        const int64_t width = int64_t(crop.x1) - crop.x0 + 1,
                      height = int64_t(crop.y1) - crop.y0 + 1;
        char given[96];
        std::snprintf(given, sizeof given, "crop %d,%d,%lld,%lld", crop.x0, crop.y0,
                      static_cast<long long>(width), static_cast<long long>(height));
        const std::string failed = std::string("could not add a crop filter: ") + given;
        insert(handle, QNIEmbeddedImage::create(), "could not create a crop filter", failed.c_str(),
               [&](auto& f) {
                   return f.initialize(handle.get(), crop, nullptr, nullptr,
                                       QNIEmbeddedImage::NoAlpha);
               });
    }
    // 10. Watermark or canvas.
    pushWatermarkOrCanvas(handle);
    // 11. Without embedding, no output carries an ICC profile.
    if (!m_embedProfile) withholdColorProfile(handle);
}

}  // namespace Quenlo
