/*
 * Turns a quality into one cut per subband and band, then writes planes up to that cut and skips
 * the rest. start fills the cut table that getCut and writeSubblock read, so it has to succeed
 * first. No byte count enters the choice, which is why one pass is enough.
 */
#include "QG3OptAlgQuality.h"

#include <cmath>
#include <new>

#include "MSEAdjuster.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneWriter.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"

namespace Quenlo {

int QG3OptAlgQuality::getCut(uint8_t subband, uint16_t band) const {
    return m_cuts[size_t(subband) * m_outputInfo.getNumBands() + band];
}

QNStatus QG3OptAlgQuality::start(int64_t bytesWritten) {
    const int n = m_outputInfo.getNumSubbands();
    const int bands = m_outputInfo.getNumBands();
    auto weight = [&](int i, int j) {
        return m_adjuster ? m_adjuster->getSubbandComponentWeight(uint8_t(i), uint16_t(j)) : 1.0f;
    };
    auto w = [&](int i) { return MSEAdjuster::nominalSubbandWeight(uint8_t(i)) * weight(i, 0); };
    // The middle anchor, used at quality 0.5: the eleventh subband from the end, or subband 0 when
    // there are fewer than 11. Quality 0 maps to w(0) and quality 1 to w(n - 1). At 0.75, s is 0.5
    // and u is the geometric mean of the anchor and w(n - 1).
    const float a = w(n < 11 ? 0 : n - 11);
    float u;
    if (m_quality >= 0.5) {
        const float s = float((m_quality - 0.5) * 2);
        u = std::exp(std::log(w(n - 1)) * s + (1 - s) * std::log(a));
    } else {
        const float s = float(2 * m_quality);
        u = std::exp(std::log(a) * s + (1 - s) * std::log(w(0)));
    }
    try {
        m_cuts.assign(size_t(n) * bands, 31);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < bands; ++j) {
            float v = weight(i, j) * MSEAdjuster::nominalSubbandWeight(uint8_t(i));
            int cut = 31;
            // Each plane given up multiplies the step's weight by 4. With v = 1 and u = 20, v goes
            // through 4 and 16 to 64 and the cut drops from 31 to 28. A cut of -1 leaves the band
            // without planes.
            while (u > v && cut >= 0) {
                v *= 4;
                --cut;
            }
            m_cuts[size_t(i) * bands + j] = cut;
        }
    }
    return QG3OptAlg::start(bytesWritten);
}

QNStatus QG3OptAlgQuality::writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    const uint8_t subband = subblock.getSubband();
    for (uint16_t b = 0; b < subblock.getNumBands(); ++b) {
        const int cut = getCut(subband, b);
        QG3PlaneDesc desc(subband, subblock.getSubblockIndex(), b, 0);
        // All 32 slots are reported, written or skipped, so the writer's position stays in step
        // with the plane order.
        for (int p = 0; p < 32; ++p) {
            QG3PlaneData& plane = subblock.getPlane(b, uint8_t(p));
            desc.m_plane = uint8_t(p);
            QNStatus status = p <= cut && plane.isPresent() ? m_writer.writePlane(desc, plane)
                                                            : m_writer.writeSkippedPlane();
            if (status != 0) return status;
        }
        ++m_counter;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
