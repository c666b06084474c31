#pragma once

#include <cstdint>
#include <vector>

#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3PlaneDesc;
class QG3SubblockLocator;

// Turns the distortion stored with a coded plane into the optimiser's weighted distortion:
// per subband and band weights, a blend towards a nominal value and region weights.
class MSEAdjuster {
public:
    explicit MSEAdjuster(const QG3ImageInfo& info);

    // QN_STS_QG3_OUT_OF_MEMORY when the weights cannot be had.
    QNStatus setCompressionParameters(float frequencyBalance, float weight, float kWeight,
                                      float nominalization, const float* subbandWeights);
    float getSubbandComponentWeight(uint8_t subband, uint16_t band) const;

    // Borrowed; null removes it.
    void setSubblockLocator(QG3SubblockLocator* locator, bool localWeight);
    void setROIWeight(float weight, bool localWeight);
    float getROIWeight() const { return m_regionWeight; }
    QG3SubblockLocator* getSubblockLocator() const { return m_locator; }

    float computeWeightedMSE(float value, const QG3PlaneDesc& plane) const;
    float computeWeightedMSE(uint16_t stored, const QG3PlaneDesc& plane) const;
    float nominalMSE(const QG3PlaneDesc& plane) const;
    static float nominalSubbandWeight(uint8_t subband);

    bool subblockSupportsScene(uint8_t subband, uint32_t subblock) const;
    bool subblockNeedsRecoding(uint8_t subband, uint32_t subblock) const;

private:
    const QG3ImageInfo& m_info;
    float m_nominalization = 0.0f;
    std::vector<float> m_weights;
    bool m_needsRecoding = false;
    bool m_localWeight = false;
    bool m_regionWeightOn = false;
    bool m_locatorHasFirstLevel = false;
    float m_regionWeight = 1.0f;
    QG3SubblockLocator* m_locator = nullptr;
};

}  // namespace Quenlo
