#pragma once

#include <cmath>
#include <limits>

#include "QG4OptimizerParams.h"

namespace Quenlo {

class QNIImageStage;
struct QuantizationInfo;

// The QG4 writer's settings: the optimiser settings plus zoom levels, the YIQ choice,
// statistics and dynamic-range generation and the quantisation of floating-point input.
class QG4WriterParams : public QG4OptimizerParams {
public:
    // Per-band quantisation of floating-point input; the encoder's QuantizationInfo has the
    // same four values in the same order.
    struct QuantizationParams {
        float minimum = std::numeric_limits<float>::quiet_NaN();
        float maximum = std::numeric_limits<float>::quiet_NaN();
        float noDataValue = std::numeric_limits<float>::quiet_NaN();
        float step = std::numeric_limits<float>::quiet_NaN();
    };

    // Dynamic-range generation flags.
    static constexpr unsigned DYNAMIC_RANGE_ON = 1;
    static constexpr unsigned DYNAMIC_RANGE_ROUND_TO_BITS = 2;
    static constexpr unsigned DYNAMIC_RANGE_SHARED_BANDS = 4;
    static constexpr unsigned DYNAMIC_RANGE_SHARED_RGB = 8;

    QG4WriterParams() = default;
    ~QG4WriterParams() override = default;

    // Sizes the parameters for a scene: block sizes, zoom levels and, for FLOAT32 input, one
    // checked record per band. A smaller side of 4 or less leaves no wavelet level: 50703.
    QNStatus init(const QNIPixel& pixel, const QNIScene& scene, const QuantizationParams* records);

    static unsigned char getDefaultZoomLevels(unsigned width, unsigned height);
    static unsigned char getMaxZoomLevels(unsigned width, unsigned height);
    static unsigned char getZoomLevelsForIcon(unsigned width, unsigned height, unsigned iconSize);

    QNStatus setZoomLevels(unsigned char n);
    unsigned char getZoomLevels() const { return m_zoomLevels; }
    unsigned char getDefaultZoomLevels() const { return m_defaultZoomLevels; }
    unsigned char getMaxZoomLevels() const { return m_maxZoomLevels; }

    // The coding range shared by all bands; the maximum is never below 0.
    QNStatus getDynamicRange(const QNIImageStage& source, int& min, int& max) const;

    // A later call replaces the choice.
    QNStatus setUseYIQ(bool value);
    const bool* getUseYIQ() const { return m_useYIQ.get(); }
    QNStatus setGenerateStats(bool value);
    bool getGenerateStats() const { return m_generateStats; }
    // Kept only when the "on" bit is set, else off.
    QNStatus setGenerateDynamicRange(unsigned flags);
    unsigned getGenerateDynamicRange() const { return m_generateDynamicRange; }
    static bool getDefaultGenerateStats() { return false; }
    static unsigned getDefaultGenerateDynamicRange() { return 0; }

    // One record per band, null unless the input is FLOAT32.
    const QuantizationParams* getQuantization() const { return m_quantization.get(); }
    // The records in the encoder's layout, or null.
    const QuantizationInfo* getQuantizationInfo() const;

private:
    QNStatus initQuantization(const QNIPixel& pixel, const QuantizationParams* records);

    std::unique_ptr<QuantizationParams[]> m_quantization;
    unsigned char m_zoomLevels = 0;
    unsigned char m_defaultZoomLevels = 0;
    unsigned char m_maxZoomLevels = 0;
    std::unique_ptr<bool> m_useYIQ;
    bool m_generateStats = false;
    unsigned m_generateDynamicRange = 0;
};

}  // namespace Quenlo
