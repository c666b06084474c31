#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Optional.h"
#include "ParameterBag.h"
#include "QNIGeomDim.h"
#include "QNIGeomRect.h"
#include "RC.h"

namespace Quenlo {

class QNIImage;
class QNIImageStage;
class QNIPixel;
class QNIPixelTransformKernel;

// What a job or request says about the pixels between the opened image and the writer. The
// decode service copies it, lets the output format and its delegate adjust the copy for the
// opened image, then builds the filter chain from it.
class PipelineParams {
public:
    enum AlphaBand : uint32_t { ALPHA_SAME = 0, ALPHA_NONE = 1, ALPHA_ADD = 2 };

    // A band's range; NaN means "not set".
    struct DynamicRange {
        double min = NAN;
        double max = NAN;
        bool isMinSet() const { return !std::isnan(min); }
        bool isMaxSet() const { return !std::isnan(max); }
        bool isSet() const { return isMinSet() || isMaxSet(); }
    };

    struct Watermark {
        std::string filepath;
        float transparency = 0;
    };

    // One pixel kernel of the "filter" list, checked when the list is read.
    struct FilterKernel {
        enum Kind : uint8_t { SATURATE, HUE_ROTATE, SEPIA, BRIGHTNESS_CONTRAST, BOX_BLUR, UNSHARP };
        Kind kind = SATURATE;
        double amount = 0;  // saturate, hue-rotate (degrees), sepia, brightness (of the maximum)
        double contrast = 1;
        int32_t width = 3, height = 3;  // box sides, odd, 3 or more
        double weight = 0;              // box weight: -1 a mean, above 0 an unsharp mask
    };
    using FilterList = std::vector<FilterKernel>;

    void init(const ParameterBag& bag);

    // The profiles CMYK sources are converted through, from "rgbcolorprofile" and
    // "cmykcolorprofile" of the job or request, which default to the configuration it came
    // under; empty when neither names one.
    const std::string& getRGBColorProfile() const { return m_rgbProfile; }
    const std::string& getCMYKColorProfile() const { return m_cmykProfile; }

    QNIDataType getDataType() const { return m_dataType; }
    void setDataType(QNIDataType type) { m_dataType = type; }
    bool getApplySourceFileDynamicRange() const { return m_applyDynamicRange; }
    void setApplySourceFileDynamicRange(bool apply) { m_applyDynamicRange = apply; }
    const std::vector<DynamicRange>& getSourceDynamicRange() const { return m_sourceRange; }
    const std::vector<DynamicRange>& getDestinationDynamicRange() const { return m_destRange; }
    void setSourceDynamicRange(double min, double max) { m_sourceRange = {{min, max}}; }
    void setDestinationDynamicRange(double min, double max) { m_destRange = {{min, max}}; }
    QNIColorSpace getColorSpace() const { return m_colorSpace; }
    void setColorSpace(QNIColorSpace space);
    bool getStrictColorSpace() const { return m_strictColorSpace; }
    const std::string& getSourceColorProfile() const { return m_sourceProfile; }
    const std::string& getColorProfile() const { return m_outputProfile; }
    bool getEmbedColorProfile() const { return m_embedProfile; }
    // A null path clears that profile.
    void setColorProfile(const char* source, const char* output, bool embed);
    AlphaBand getAlphaBand() const { return m_alphaBand; }
    void setAlphaBand(AlphaBand alpha) { m_alphaBand = alpha; }
    const ParameterBag::BandList& getBandMap() const { return m_bandMap; }
    void setBandMap(const ParameterBag::BandList& map) { m_bandMap = map; }
    QNIResampleMethod getResampleMethod() const { return m_resample; }
    void setResampleMethod(QNIResampleMethod method) { m_resample = method; }
    // Null when no coordinate system is asked for.
    const char* getCRS() const { return m_crs.empty() ? nullptr : m_crs.c_str(); }
    void setCRS(const char* crs) { m_crs = crs ? crs : ""; }
    bool getFlipHorizontal() const { return m_flipHorizontal; }
    void setFlipHorizontal(bool flip) { m_flipHorizontal = flip; }
    int32_t getRotation() const { return m_rotation; }
    void setRotation(int32_t degrees) { m_rotation = degrees; }
    // The "filter" list as given (its JSON text parsed), and its kernels.
    const nlohmann::json& getFilter() const { return m_filter; }
    const FilterList& getFilterKernels() const { return m_kernels; }
    // Null when no watermark is set.
    const Watermark* getWatermark() const;
    // A null or empty path removes the watermark.
    void setWatermark(const char* path, float transparency);
    const Optional<QNIGeomDim<int>>& getWatermarkCanvas() const { return m_watermarkCanvas; }
    const Optional<QNIGeomRect<int, true>>& getCropRect() const { return m_crop; }
    void setCropRect(const QNIGeomRect<int, true>& crop) { m_crop = crop; }
    bool shouldCacheReader() const { return m_cacheReader; }

    // What the chain will deliver from `stage`.
    QNIDataType getOutputDataType(const QNIImage& stage) const;
    bool getOutputHasAlphaBand(const QNIImage* stage) const;
    QNIColorSpace getBetterColorspace(const QNIImage& stage) const;
    QNIColorSpace getOutputColorspace(const QNIImage& stage) const;
    uint16_t getOutputNumBands(const QNIImage& stage) const;
    // The EXIF orientation of the rotation and flip; 0 for a rotation that is no right angle.
    uint16_t getTiffOrientation() const;
    // The same, a rotation that is no right angle refused with the key, its value and the
    // angles it may be. Throws Error.
    uint16_t checkedTiffOrientation() const;

    // Fit the fields to what an output format can hold.
    void updateDataType(const QNIImage& stage, const std::vector<QNIDataType>& allowed);
    void updateColorSpace(const QNIImage& stage, const std::vector<QNIColorSpace>& allowed,
                          bool strict);
    void updateAlphaBand(const QNIImage& stage, bool formatHoldsAlpha);

    // Puts the chain of filters these parameters ask for on top of the stage; on failure the
    // handle keeps the filters inserted so far. Throws Error.
    void buildPipeline(RC<QNIImageStage>& stage) const;

    // Whether a list sets any minimum or maximum; 4 for a list that fits no band count.
    static bool hasDynamicRange(const QNIImage& stage, const std::vector<DynamicRange>& ranges);
    static void updateDynamicRange(QNIPixel& min, QNIPixel& max,
                                   const std::vector<DynamicRange>& ranges);
    // Converts the stage from its embedded profile (else the fallback file) to the destination
    // profile file; nothing when it has neither source. `keepBlack` maps the source's black
    // onto the destination's (black point compensation).
    static void pushApplyColorProfileFilter(RC<QNIImageStage>& stage, const std::string& dst,
                                            const std::string& fallbackSrc, bool embed,
                                            bool keepBlack = false);
    // The filter takes the kernel over.
    static void pushPixelTransform(RC<QNIImageStage>& stage, QNIPixelTransformKernel* kernel);

private:
    void pushKernels(RC<QNIImageStage>& stage, QNIColorSpace outputSpace) const;
    // A CMYK stage with its own profile, or with a CMYK profile configured, for an output of
    // another colour space goes to RGB through the profiles, black mapped onto black; the RGB
    // profile is the configured one, else Ghostscript's as Debian ships it. Untagged CMYK is
    // left to the colour transformer's ink product.
    void pushCMYKToRGB(RC<QNIImageStage>& stage, QNIColorSpace outputSpace) const;
    // The profile files named are read, and the output profile's colour space must be the
    // output's (gray and RGB stand for each other).
    void checkColorProfiles(QNIColorSpace outputSpace) const;
    void pushBandSelection(RC<QNIImageStage>& stage, QNIColorSpace outputSpace,
                           bool outputAlpha) const;
    void pushWatermarkOrCanvas(RC<QNIImageStage>& stage) const;
    void withholdColorProfile(RC<QNIImageStage>& stage) const;

    QNIDataType m_dataType = QNIDataType::NONE;
    bool m_applyDynamicRange = true;
    std::vector<DynamicRange> m_sourceRange;
    std::vector<DynamicRange> m_destRange;
    QNIColorSpace m_colorSpace = QNIColorSpace::NONE;
    bool m_strictColorSpace = false;
    std::string m_sourceProfile;
    std::string m_outputProfile;
    bool m_embedProfile = true;
    std::string m_rgbProfile;
    std::string m_cmykProfile;
    AlphaBand m_alphaBand = ALPHA_SAME;
    ParameterBag::BandList m_bandMap;
    QNIResampleMethod m_resample = QNIResampleMethod::BILINEAR;
    std::string m_crs;
    bool m_flipHorizontal = false;
    int32_t m_rotation = 0;
    nlohmann::json m_filter;
    FilterList m_kernels;
    Optional<Watermark> m_watermark;
    Optional<QNIGeomDim<int>> m_watermarkCanvas;
    Optional<QNIGeomRect<int, true>> m_crop;
    bool m_cacheReader = true;
};

QN_PARAMETER_CONVERSION(PipelineParams::AlphaBand);
QN_PARAMETER_CONVERSION(PipelineParams::Watermark);
QN_PARAMETER_CONVERSION(PipelineParams::FilterList);

}  // namespace Quenlo
