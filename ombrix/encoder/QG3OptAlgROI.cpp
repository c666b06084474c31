/*
 * Runs two inner algorithms over the same subblocks and picks or blends their results before
 * anything reaches the real writer. Each inner algorithm writes into a PlaneWriter that captures
 * one subblock, and writeSubblock then forwards the main capture, the region capture or a merged
 * recoding. The region algorithm's locator decides which of the three applies. Both algorithms are
 * led through start, indexing, calculateTruncationPoint, writing and done side by side, so their
 * counters cover the same bands.
 */
#include "QG3OptAlgROI.h"

#include <algorithm>
#include <new>
#include <vector>

#include "MSEAdjuster.h"
#include "QG3ImageInfo.h"
#include "QG3OptimizationDriver.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3Status.h"
#include "QG3SubblockLocator.h"
#include "QG3SubblockRectLocator.h"

namespace Quenlo {

namespace {

// Puts a slot back to a default plane, so nothing from the previous subblock stays in a slot that
// is skipped this time.
void clearSlot(QG3PlaneData& slot) {
    slot.empty();
    slot = QG3PlaneData{};
}

// The inner algorithms cut each subblock in the second pass, so a one-pass choice becomes two.
QG3OptAlg* innerAlgorithm(QG3OptimizationDriver& driver, QG3PlaneWriter& writer) {
    QG3OptimizerType type = driver.getOptType();
    if (type == QG3_OPTIMIZER_ONE_PASS) type = QG3_OPTIMIZER_TWO_PASS;
    return driver.createOptAlg(type, writer);
}

}  // namespace

// Only the order, style and version are taken from the real writer, so the inner algorithm works
// with the same settings while its planes go to the target subblock.
QG3OptAlgROI::PlaneWriter::PlaneWriter(const QG3PlaneWriter& real, QG3SubblockData& target)
    : QG3PlaneWriter(real.getOrder(), real.getStyle(), real.getMajorVersion(),
                     real.getMinorVersion()),
      m_target(target) {}

QNStatus QG3OptAlgROI::PlaneWriter::nextSlot(QG3PlaneData*& slot) {
    // The capture holds 32 slots per band. With 3 bands the 97th request before a reset fails
    // instead of running past the array.
    if (m_next >= uint64_t(m_target.getNumBands()) * 32) return QN_STS_QG3_BAD_CONTEXT;
    slot = m_target.getPlanes() + m_next++;
    clearSlot(*slot);
    return QN_STS_SUCCESS;
}

// The descriptor is ignored and planes land by order of calls: the 40th call fills slot 39, band 1
// plane 7. An inner algorithm therefore has to report skipped planes as well as written ones.
QNStatus QG3OptAlgROI::PlaneWriter::writePlane(const QG3PlaneDesc&, QG3PlaneData& plane) {
    QG3PlaneData* slot = nullptr;
    if (QNStatus status = nextSlot(slot)) return status;
    if (QNStatus status = slot->performCopyAndTakeOwnership(plane)) return status;
    // Set only after the transfer succeeded, so a capture made of skips alone still counts as
    // unwritten.
    m_written = true;
    return QN_STS_SUCCESS;
}

QNStatus QG3OptAlgROI::PlaneWriter::writeSkippedPlane() {
    QG3PlaneData* slot = nullptr;
    return nextSlot(slot);
}

QNStatus QG3OptAlgROI::PlaneWriter::writeSkippedPlanes(unsigned long long count) {
    for (unsigned long long i = 0; i < count; ++i) {
        if (QNStatus status = writeSkippedPlane()) return status;
    }
    return QN_STS_SUCCESS;
}

bool QG3OptAlgROI::PlaneWriter::doneWithSubblock() {
    const bool written = m_written;
    m_written = false;
    m_next = 0;
    return written;
}

QG3OptAlgROI::QG3OptAlgROI(QG3OptimizationDriver& mainDriver, QG3OptimizationDriver& regionDriver,
                           QG3PlaneWriter& writer)
    : QG3OptAlg(mainDriver.getSourceInfo(), mainDriver.getOutputInfo(), writer, 2),
      m_regionOutputInfo(regionDriver.getOutputInfo()) {
    m_mainWriter.reset(new (std::nothrow) PlaneWriter(writer, m_mainSubblock));
    m_regionWriter.reset(new (std::nothrow) PlaneWriter(writer, m_regionSubblock));
    // A failed allocation leaves m_main and m_region null. isValid then returns false, and it has
    // to be checked before start, which uses both without a test.
    if (!m_mainWriter || !m_regionWriter) return;
    // The inner algorithms are declared after their writers and so are destroyed before them.
    m_main.reset(innerAlgorithm(mainDriver, *m_mainWriter));
    m_region.reset(innerAlgorithm(regionDriver, *m_regionWriter));
    if (m_main) setMSEAdjuster(m_main->getMSEAdjuster(), false);
}

QG3OptAlgROI::~QG3OptAlgROI() {
    // The captures may still own planes of the last subblock.
    for (QG3SubblockData* sb : {&m_mainSubblock, &m_regionSubblock, &m_work}) sb->setInvalid();
}

QNStatus QG3OptAlgROI::start(int64_t bytesWritten) {
    m_counter = 0;
    const uint16_t bands = m_outputInfo.getNumBands();
    // All three buffers need room for the image's bands before the first subblock: two take the
    // captures and m_work holds the region's input and later the merged result.
    for (QG3SubblockData* sb : {&m_mainSubblock, &m_regionSubblock, &m_work}) {
        if (QNStatus status = sb->init(bands)) return status;
    }
    if (QNStatus status = m_main->start(bytesWritten)) return status;
    return m_region->start(bytesWritten);
}

// The region algorithm answers all three questions. partial and bias can be true only together
// with inside, so a subblock outside the region asks for neither recoding nor bias.
void QG3OptAlgROI::classify(const QG3SubblockData& subblock, bool& inside, bool& partial,
                            bool& bias) const {
    const uint8_t subband = subblock.getSubband();
    const uint32_t index = subblock.getSubblockIndex();
    inside = m_region->subblockSupportsScene(subband, index);
    partial = inside && m_region->subblockNeedsRecoding(subband, index);
    bias = inside && m_region->subblockNeedsIconBias(subband, index);
}

QNStatus QG3OptAlgROI::indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    bool inside, partial, bias;
    classify(subblock, inside, partial, bias);
    // The copy is made before the main algorithm runs, because preparing a subblock may change it
    // and the region needs the same input with its own flags.
    if (QNStatus status = m_work.copy(subblock, true)) return status;
    // A one-pass inner algorithm learns nothing in the first pass.
    QNStatus status = m_main->getNumPasses() > 1 ? m_main->indexSubblock(subblock, recode, iconBias)
                                                 : m_main->indexSkipSubblock(subblock);
    if (status == QN_STS_SUCCESS) {
        status = m_region->getNumPasses() > 1 ? m_region->indexSubblock(m_work, partial, bias)
                                              : m_region->indexSkipSubblock(m_work);
    }
    m_counter += subblock.getNumBands();
    return status;
}

QNStatus QG3OptAlgROI::indexSkipSubblock(QG3SubblockData& subblock) {
    m_counter += subblock.getNumBands();
    if (QNStatus status = m_main->indexSkipSubblock(subblock)) return status;
    return m_region->indexSkipSubblock(subblock);
}

void QG3OptAlgROI::calculateTruncationPoint() {
    // The second pass walks the bands from the start again.
    m_counter = 0;
    m_main->calculateTruncationPoint();
    m_region->calculateTruncationPoint();
}

// Decodes both captures, puts the region's coefficients over the main ones inside the region, and
// codes the result into m_work. Both captures have to hold the current subblock, so this runs
// after both inner writes and before the next subblock.
QNStatus QG3OptAlgROI::merge(const QG3SubblockData& subblock) {
    const uint8_t subband = subblock.getSubband();
    const uint32_t index = subblock.getSubblockIndex();
    m_mainSubblock.setSubbandSubblockIndex(subband, index, m_outputInfo);
    m_regionSubblock.setSubbandSubblockIndex(subband, index, m_regionOutputInfo);
    // The two sets of coefficients are combined sample by sample, so a differing sample count is
    // turned down before any decoding.
    if (size_t(m_regionSubblock.getWidth()) * m_regionSubblock.getHeight() !=
        size_t(m_mainSubblock.getWidth()) * m_mainSubblock.getHeight()) {
        return QN_STS_QG3_BAD_CONTEXT;
    }
    const uint16_t bands = m_outputInfo.getNumBands();
    Coefficients whole, region;
    if (QNStatus status = whole.decode(m_mainSubblock)) return status;
    if (QNStatus status = region.decode(m_regionSubblock)) return status;
    const int width = int(m_mainSubblock.getWidth());
    const QG3SubblockLocator* locator =
        m_region->getMSEAdjuster() ? m_region->getMSEAdjuster()->getSubblockLocator() : nullptr;
    if (!locator) return QN_STS_QG3_BAD_CONTEXT;
    // The part of the subblock inside the region, in subblock coordinates.
    int x0 = 0, x1 = width - 1, y0 = 0, y1 = int(m_mainSubblock.getHeight()) - 1;
    if (auto* rect = dynamic_cast<const QG3SubblockRectLocator*>(locator)) {
        const QG3ImageInfo::Rect* r = rect->getSubbandRect(subband);
        QG3ImageInfo::Rect support;
        m_outputInfo.getSubblockSupport(subband, index, support);
        if (r) {
            // Intersects the region with the subblock's support and shifts it to the subblock's
            // origin, ends included. A region of 100 to 200 over a support of 64 to 127 gives x0 =
            // 36 and x1 = 63.
            x0 = std::max(r->x0, support.x0) - support.x0;
            x1 = std::min(r->x1, support.x1) - support.x0;
            y0 = std::max(r->y0, support.y0) - support.y0;
            y1 = std::min(r->y1, support.y1) - support.y0;
        }
    }
    if (QNStatus status = locator->subblockMergeCoef(subband, index, whole.rows.data(), 0, 0, 0, 0,
                                                     region.rows.data(), x0, x1, y0, y1, bands)) {
        return status;
    }
    // The work subblock's bytes belong to the region capture now; drop its pointers only.
    m_work.setInvalid();
    return encodeSubblock(whole.rows.data(), m_outputInfo, false, m_work);
}

QNStatus QG3OptAlgROI::writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    bool inside, partial, bias;
    classify(subblock, inside, partial, bias);
    const uint16_t bands = subblock.getNumBands();
    // Taken before the main algorithm writes, since its planes may be moved into the main capture
    // and the region still needs its own.
    if (QNStatus status = m_work.copy(subblock, true)) return status;
    QNStatus status = m_main->writeSubblock(subblock, recode, iconBias);
    if (status == QN_STS_SUCCESS) status = m_region->writeSubblock(m_work, partial, bias);
    // Both captures are rewound before the status is looked at, so a failure in one algorithm
    // cannot leave the other's slots half advanced.
    const bool mainWritten = m_mainWriter->doneWithSubblock();
    const bool regionWritten = m_regionWriter->doneWithSubblock();
    if (status != QN_STS_SUCCESS) return status;
    m_counter += bands;
    if (!mainWritten && !regionWritten) return writeSkipped(uint64_t(bands) * 32);
    // Outside the region the main planes go out, fully inside the region's, and on the border the
    // merged recoding from m_work.
    QG3SubblockData* chosen = inside ? &m_regionSubblock : &m_mainSubblock;
    if (partial) {
        if (QNStatus merged = merge(subblock)) return merged;
        chosen = &m_work;
    }
    const float weight =
        m_region->getMSEAdjuster() ? m_region->getMSEAdjuster()->getROIWeight() : 1.0f;
    for (uint16_t b = 0; b < bands; ++b) {
        for (uint8_t p = 0; p < 32; ++p) {
            QG3PlaneData& plane = chosen->getPlane(b, p);
            QNStatus written;
            if (plane.isPresent()) {
                // A border subblock counts as inside too, so the recorded error of its merged
                // planes is scaled by the region weight as well.
                if (inside && plane.hasMse()) {
                    plane.m_mse = QG3PlaneData::mseFromFloat(plane.getMseFloat() * weight);
                }
                written = m_writer.writePlane(
                    QG3PlaneDesc(subblock.getSubband(), subblock.getSubblockIndex(), b, p), plane);
            } else {
                written = m_writer.writeSkippedPlane();
            }
            if (written != QN_STS_SUCCESS) return written;
        }
    }
    return QN_STS_SUCCESS;
}

// Both inner algorithms are told of the skip to keep their counters moving. Whatever they captured
// is dropped, and the real writer gets one run for all the bands.
QNStatus QG3OptAlgROI::writeSkipSubblock(QG3SubblockData& subblock) {
    QNStatus status = m_main->writeSkipSubblock(subblock);
    if (status == QN_STS_SUCCESS) status = m_region->writeSkipSubblock(subblock);
    m_mainWriter->doneWithSubblock();
    m_regionWriter->doneWithSubblock();
    if (status != QN_STS_SUCCESS) return status;
    m_counter += subblock.getNumBands();
    return writeSkipped(uint64_t(subblock.getNumBands()) * 32);
}

QNStatus QG3OptAlgROI::done() {
    if (QNStatus status = m_main->done()) return status;
    return m_region->done();
}

}  // namespace Quenlo
