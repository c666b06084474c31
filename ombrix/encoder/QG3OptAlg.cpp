/*
 * Holds what the plane-selecting algorithms share: a byte budget, a count of band-subblocks
 * handled, and the re-encoding of subblocks before they are measured or written. The targets are
 * set first, then start takes the bytes outside the planes off the budget. Index calls may change
 * a subblock in place through prepare and advance the count, calculateTruncationPoint sets the
 * count back to zero, and the write calls count again. Re-encoding decodes coefficients with the
 * source geometry, changes them and codes them with the output geometry. Choosing the planes of a
 * normal subblock is left to the derived writeSubblock.
 */
#include "QG3OptAlg.h"

#include <algorithm>
#include <new>
#include <vector>

#include "MSEAdjuster.h"
#include "MSE_LUT.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneData.h"
#include "QG3PlaneWriter.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QG3SubblockLocator.h"
#include "QNIMask.h"

namespace Quenlo {

// Both image infos and the writer are kept by reference, so they must outlive this object. The
// widening to 64 bits comes before the multiplication, so a large band and subblock count cannot
// overflow.
QG3OptAlg::QG3OptAlg(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                     QG3PlaneWriter& writer, int passes)
    : m_passes(passes),
      m_sourceInfo(sourceInfo),
      m_outputInfo(outputInfo),
      m_writer(writer),
      m_componentTotal(int64_t(outputInfo.getNumBands()) *
                       int64_t(outputInfo.getTotalNumSubblocks())) {}

// Defined here because the unique_ptr members need the complete MSE_LUT and MSEAdjuster types,
// which the header only forward declares.
QG3OptAlg::~QG3OptAlg() = default;

void QG3OptAlg::setTargetFilesize(int64_t size, bool countsWrittenBytes) {
    // A size of zero or below means no limit.
    m_countsWrittenBytes = countsWrittenBytes;
    m_target = size > 0 ? size : QG3OptMath::kNoLimit;
}

void QG3OptAlg::setFileTarget(int64_t bytesAfterPlanes) {
    m_fileTarget = true;
    m_bytesAfterPlanes = bytesAfterPlanes > 0 ? bytesAfterPlanes : 0;
}

QNStatus QG3OptAlg::start(int64_t bytesWritten) {
    m_counter = 0;
    m_bytesBeforePlanes = bytesWritten > 0 ? bytesWritten : 0;
    if (m_countsWrittenBytes || m_fileTarget) {
        const int64_t taken =
            m_fileTarget ? m_bytesBeforePlanes + m_bytesAfterPlanes : bytesWritten;
        // With a target of 1000, 300 bytes before the planes and 100 after, 600 remain. A used-up
        // budget becomes 1 rather than 0, so it still reads as a limit. The result replaces
        // m_target, so another start without a new target subtracts again.
        m_target = (taken >= m_target) ? 1 : m_target - taken;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlg::prepare(QG3SubblockData& subblock, bool recode, bool iconBias) {
    // The bias path also zeroes through the adjuster's locator, so a subblock flagged for both is
    // coded only once.
    if (iconBias) return applyIconBias(subblock);
    if (recode) return recodeSubblock(subblock);
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlg::Coefficients::decode(const QG3SubblockData& subblock) {
    const size_t area = size_t(subblock.getWidth()) * subblock.getHeight();
    const uint16_t bands = subblock.getNumBands();
    try {
        values.assign(area * bands, 0);
        rows.resize(bands);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // The rows point into values, so values must not be resized while they are in use. With a 64
    // by 64 subblock, band 2 starts at element 8192.
    for (uint16_t b = 0; b < bands; ++b) rows[b] = values.data() + b * area;
    if (bands == 0 || area == 0) return QN_STS_SUCCESS;
    return subblock.decode(rows.data(), int(subblock.getWidth()), 0, true);
}

QNStatus QG3OptAlg::recodeSubblock(QG3SubblockData& subblock) {
    // Decoding needs the source geometry; encodeSubblock switches the subblock to the output
    // geometry afterwards.
    subblock.setSubbandSubblockIndex(subblock.getSubband(), subblock.getSubblockIndex(),
                                     m_sourceInfo);
    Coefficients decoded;
    if (QNStatus status = decoded.decode(subblock)) return status;
    const uint16_t bands = subblock.getNumBands();
    if (QG3SubblockLocator* locator = m_adjuster ? m_adjuster->getSubblockLocator() : nullptr) {
        if (QNStatus status = locator->subblockZeroCoef(
                subblock.getSubband(), subblock.getSubblockIndex(), decoded.rows.data(), bands)) {
            return status;
        }
    }
    std::vector<int> lastCoded;
    try {
        lastCoded.assign(bands, -1);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // Notes the highest plane with an MSE for each band, or -1 for none. This has to happen before
    // encodeSubblock replaces the planes.
    for (uint16_t b = 0; b < bands; ++b) {
        for (int p = 0; p < 32; ++p) {
            if (subblock.getPlane(b, uint8_t(p)).hasMse()) lastCoded[b] = p;
        }
    }
    bool skip = true;
    for (int v : decoded.values) {
        if (v != 0) {
            skip = false;
            break;
        }
    }
    if (QNStatus status = encodeSubblock(decoded.rows.data(), m_outputInfo, skip, subblock)) {
        return status;
    }
    // Recoding must not add precision the subblock was never coded with.
    for (uint16_t b = 0; b < bands; ++b) {
        // If the last coded plane was 11, planes 12 to 31 are cleared; at -1 all 32 are.
        for (int p = lastCoded[b] + 1; p < 32; ++p) {
            QG3PlaneData& plane = subblock.getPlane(b, uint8_t(p));
            plane.empty();
            plane.m_flags = 0;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlg::applyIconBias(QG3SubblockData& subblock) {
    if (m_iconBias == 0 || subblock.getSubband() != 0) return QN_STS_SUCCESS;
    subblock.setSubbandSubblockIndex(subblock.getSubband(), subblock.getSubblockIndex(),
                                     m_sourceInfo);
    Coefficients decoded;
    if (QNStatus status = decoded.decode(subblock)) return status;
    const uint16_t bands = subblock.getNumBands();
    if (bands == 0) return QN_STS_SUCCESS;
    const int width = int(subblock.getWidth()), height = int(subblock.getHeight());
    int* band0 = decoded.rows[0];
    if (m_iconMask) {
        const QG3ImageInfo::Rect& support = subblock.getSupport();
        for (int y = 0; y < height; ++y) {
            const QNIMask::Row* row = m_iconMask->getRow(uint32_t(support.y0 + y));
            if (!row) continue;
            const int x0 = support.x0, x1 = support.x0 + width - 1;
            // Run ends are inclusive and the early break relies on runs sorted by start. With x0
            // at 64 and a width of 64, a run from 50 to 70 is clipped to 64 to 70 and biases
            // columns 0 to 6.
            for (const QNIMask::Run* run = row->begin(x0); run != row->end(); ++run) {
                if (run->start > x1) break;
                const int a = std::max(run->start, x0), e = std::min(run->end, x1);
                for (int x = a; x <= e; ++x) band0[y * width + (x - x0)] += m_iconBias;
            }
        }
    } else {
        for (int i = 0; i < width * height; ++i) band0[i] += m_iconBias;
    }
    // Zeroing follows the bias, so that coefficients the locator clears do not keep the added
    // value.
    if (QG3SubblockLocator* locator = m_adjuster ? m_adjuster->getSubblockLocator() : nullptr) {
        if (QNStatus status = locator->subblockZeroCoef(
                subblock.getSubband(), subblock.getSubblockIndex(), decoded.rows.data(), bands)) {
            return status;
        }
    }
    return encodeSubblock(decoded.rows.data(), m_outputInfo, false, subblock);
}

QNStatus QG3OptAlg::indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    // The count advances only when the preparation succeeds.
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    m_counter += subblock.getNumBands();
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlg::indexSkipSubblock(QG3SubblockData& subblock) {
    m_counter += subblock.getNumBands();
    return QN_STS_SUCCESS;
}

void QG3OptAlg::calculateTruncationPoint() { m_counter = 0; }

QNStatus QG3OptAlg::writeSkipped(uint64_t planes) { return m_writer.writeSkippedPlanes(planes); }

QNStatus QG3OptAlg::writeSkipSubblock(QG3SubblockData& subblock) {
    m_counter += subblock.getNumBands();
    // Each band accounts for 32 planes, so three bands skip 96.
    return writeSkipped(uint64_t(subblock.getNumBands()) * 32);
}

QNStatus QG3OptAlg::done() { return QN_STS_SUCCESS; }

bool QG3OptAlg::getSlopeFloor(uint16_t, float&) const { return false; }

// A different adjuster, or null, destroys the one owned so far. Passing the same one again with
// owned false hands it back to the caller without destroying it, and with owned true it is taken
// over unless already held.
void QG3OptAlg::setMSEAdjuster(MSEAdjuster* adjuster, bool owned) {
    if (adjuster != m_adjuster) {
        m_ownedAdjuster.reset();
    } else if (!owned) {
        m_ownedAdjuster.release();  // the caller's again
    }
    m_adjuster = adjuster;
    if (owned && adjuster && !m_ownedAdjuster) m_ownedAdjuster.reset(adjuster);
}

// The mask is borrowed and must stay alive while subblocks are processed. Without one, the bias
// applies to every coefficient of band 0.
void QG3OptAlg::setIconBias(int bias, const QNIMask* mask) {
    m_iconBias = bias;
    m_iconMask = mask;
}

float QG3OptAlg::computeWeightedMSE(float value, const QG3PlaneDesc& plane) const {
    return m_adjuster ? m_adjuster->computeWeightedMSE(value, plane) : value;
}

float QG3OptAlg::computeWeightedMSE(uint16_t stored, const QG3PlaneDesc& plane) const {
    // Wraps the stored value in a temporary plane so that getMseFloat does the conversion to
    // float.
    QG3PlaneData data{};
    data.m_mse = stored;
    return computeWeightedMSE(data.getMseFloat(), plane);
}

bool QG3OptAlg::subblockSupportsScene(uint8_t subband, uint32_t subblock) const {
    return m_adjuster && m_adjuster->subblockSupportsScene(subband, subblock);
}

// Without an adjuster no subblock needs recoding.
bool QG3OptAlg::subblockNeedsRecoding(uint8_t subband, uint32_t subblock) const {
    return m_adjuster && m_adjuster->subblockNeedsRecoding(subband, subblock);
}

bool QG3OptAlg::subblockNeedsIconBias(uint8_t subband, uint32_t) const {
    return m_iconBias != 0 && subband == 0;
}

// The table is created on first use and then kept, with entry 0 rewritten for the subband on each
// call. Calls on one object therefore must not overlap.
QNStatus QG3OptAlg::encodeSubblock(int** rows, const QG3ImageInfo& info, bool skip,
                                   QG3SubblockData& subblock) {
    if (!m_lut) {
        m_lut.reset(new (std::nothrow) MSE_LUT());
        if (!m_lut) return QN_STS_QG3_OUT_OF_MEMORY;
    }
    (*m_lut)[0] = MSE_LUT::band_weight(subblock.getSubband());
    subblock.setSubbandSubblockIndex(subblock.getSubband(), subblock.getSubblockIndex(), info);
    return subblock.encode(rows, int(subblock.getWidth()), 0, *m_lut, skip);
}

}  // namespace Quenlo
