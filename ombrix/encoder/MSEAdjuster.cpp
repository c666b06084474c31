/*
 * Turns the raw distortion of a bit plane into the weighted value used to compare planes, and
 * answers which subblocks a region touches. A table with one weight per subband and band is filled
 * from the compression parameters and multiplied in last, after any region weight and any blend
 * towards a nominal distortion. The region state is shared by the two setters: setting the locator
 * switches the region weight off, so the ROI weight has to be set after it.
 */
#include "MSEAdjuster.h"

#include <cmath>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3Status.h"
#include "QG3SubblockLocator.h"

namespace Quenlo {

MSEAdjuster::MSEAdjuster(const QG3ImageInfo& info) : m_info(info) {}

QNStatus MSEAdjuster::setCompressionParameters(float frequencyBalance, float weight, float kWeight,
                                               float nominalization,
                                               const float* subbandWeights) {
    const uint32_t subbands = m_info.getNumSubbands();
    const uint32_t bands = m_info.getNumBands();
    try {
        // Row-major by subband. If this allocation fails, the call returns before the
        // nominalization changes.
        m_weights.assign(size_t(subbands) * bands, 1.0f);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    const QG3ColorSpace coded = m_info.getCodedColorSpace();
    const bool kSpace = coded == QG3_COLORSPACE_YIQK || coded == QG3_COLORSPACE_CMYK ||
                        coded == QG3_COLORSPACE_RGBK;
    const bool ySpace = coded == QG3_COLORSPACE_YIQ || coded == QG3_COLORSPACE_YIQK;
    static const float kY[3] = {1.0f, 0.5091170072555542f, 0.5091170072555542f};
    for (uint32_t i = 0; i < subbands; ++i) {
        // Subbands 5 to 8 divide by the balance once, 9 to 12 by its square, and so on; 0 to 4 are
        // left alone. Explicit subband weights bypass this divisor.
        const float f = i >= 5 ? std::pow(frequencyBalance, float((i - 1) / 4)) : 1.0f;
        for (uint32_t j = 0; j < bands; ++j) {
            const size_t at = size_t(i) * bands + j;
            const float given = subbandWeights ? subbandWeights[at] : 0.0f;
            float w;
            if (ySpace) {
                // Squared because the weight scales a squared error, not an amplitude.
                float g = j < 3 ? kY[j] * kY[j] : 1.0f;
                if (subbandWeights) {
                    w = g * given;
                } else {
                    if (j == 0) g *= weight;
                    if (j == 3 && kSpace) g *= kWeight;
                    w = g / f;
                }
            } else if (subbandWeights) {
                w = given;
            } else {
                w = (j == 3 && kSpace ? kWeight : 1.0f) / f;
            }
            m_weights[at] = w;
        }
    }
    m_nominalization = nominalization;
    return QN_STS_SUCCESS;
}

float MSEAdjuster::getSubbandComponentWeight(uint8_t subband, uint16_t band) const {
    const size_t at = size_t(subband) * m_info.getNumBands() + band;
    // Before any parameters are set the table is empty, and the weight is neutral.
    return at < m_weights.size() ? m_weights[at] : 1.0f;
}

void MSEAdjuster::setSubblockLocator(QG3SubblockLocator* locator, bool localWeight) {
    m_locator = locator;
    if (locator) {
        const QG3ImageInfo::Rect& r = locator->getRegion();
        // The region's corners are inclusive, so a region covering the whole image ends at width -
        // 1 and height - 1 and needs no recoding.
        m_needsRecoding = !(r.x0 == 0 && r.y0 == 0 && r.x1 == int(m_info.getWidth()) - 1 &&
                            r.y1 == int(m_info.getHeight()) - 1);
        m_localWeight = localWeight;
        m_regionWeightOn = false;
        m_locatorHasFirstLevel = locator->getFirstLevel() != 0;
    } else {
        m_needsRecoding = m_localWeight = m_regionWeightOn = m_locatorHasFirstLevel = false;
        m_regionWeight = 1.0f;
    }
}

void MSEAdjuster::setROIWeight(float weight, bool localWeight) {
    m_regionWeightOn = false;
    // A weight of 1, zero or below turns the region weight off but leaves the local-weight flag as
    // the locator call set it.
    if (weight > 0 && weight != 1.0f) {
        m_regionWeight = weight;
        m_localWeight = localWeight;
        m_regionWeightOn = !localWeight;
    } else {
        m_regionWeight = 1.0f;
    }
}

float MSEAdjuster::nominalSubbandWeight(uint8_t subband) {
    const int i = subband;
    // Each group of four subbands from 5 on scales by a further quarter, and the position within
    // the group adds its own factor: subband 8 gives 0.25 * 0.0625 = 0.015625.
    float w = i <= 4 ? 1.0f : std::pow(0.25f, float((i - 5) / 4 + 1));
    const int r = i <= 4 ? i : ((i - 5) % 4) + 1;
    if (r == 4) w *= 0.0625f;
    if (r == 2 || r == 3) w *= 0.25f;
    return w;
}

float MSEAdjuster::nominalMSE(const QG3PlaneDesc& plane) const {
    uint16_t width = 0, height = 0;
    m_info.getSubblockWidthHeight(plane.m_subband, plane.m_subblock, width, height);
    // Each step down in plane number quadruples the value, since the coefficient magnitude
    // doubles; plane 31 has factor 1.
    return float(width) * float(height) / 24.0f * nominalSubbandWeight(plane.m_subband) *
           std::pow(4.0f, float(31 - int(plane.m_plane)));
}

float MSEAdjuster::computeWeightedMSE(float v, const QG3PlaneDesc& plane) const {
    if (m_locator) {
        if (m_regionWeightOn) {
            if (m_locator->subblockSupportsScene(plane.m_subband, plane.m_subblock)) {
                v = v * m_locator->subblockLocalWeight(plane.m_subband, plane.m_subblock) *
                    m_regionWeight;
            }
        } else if (m_localWeight) {
            v *= m_locator->subblockLocalWeight(plane.m_subband, plane.m_subblock);
        }
    }
    if (m_nominalization != 0.0f) {
        const float n = m_nominalization;
        // Smooth step from 0 to 1: 0.5 gives an even blend, and 1 replaces the measured distortion
        // entirely.
        const float g = n * n * (3 - 2 * n);
        v = v * (1 - g) + nominalMSE(plane) * g;
    }
    return v * getSubbandComponentWeight(plane.m_subband, plane.m_component);
}

float MSEAdjuster::computeWeightedMSE(uint16_t stored, const QG3PlaneDesc& plane) const {
    QG3PlaneData data{};
    data.m_mse = stored;
    return computeWeightedMSE(data.getMseFloat(), plane);
}

bool MSEAdjuster::subblockSupportsScene(uint8_t subband, uint32_t subblock) const {
    // A region weight only favours the region, so subblocks outside it still count as wanted.
    if (!m_locator || m_regionWeightOn) return true;
    if (!m_locator->isSubbandUsedToDecode(subband)) return false;
    return m_needsRecoding ? m_locator->subblockSupportsScene(subband, subblock) : true;
}

bool MSEAdjuster::subblockNeedsRecoding(uint8_t subband, uint32_t subblock) const {
    return m_localWeight && m_locator &&
           m_locator->subblockPartiallySupportsScene(subband, subblock);
}

}  // namespace Quenlo
