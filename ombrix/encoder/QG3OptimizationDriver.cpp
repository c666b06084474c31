/*
 * Gathers the settings of one optimisation and builds the algorithm they select. The region
 * setters prepare a locator and pass it to adoptLocator, which records how the region differs from
 * the source. createOptAlg then hands the weights and the locator to an MSEAdjuster, writes a
 * region that is not recoded into the output info, and constructs the algorithm on top of both.
 * Settings therefore have to be complete before createOptAlg is called. Setters that can fail
 * report a status, while createOptAlg answers failure with null.
 */
#include "QG3OptimizationDriver.h"

#include <algorithm>
#include <new>
#include <vector>

#include "MSEAdjuster.h"
#include "QG3OptAlgLossless.h"
#include "QG3OptAlgOnePass.h"
#include "QG3OptAlgQuality.h"
#include "QG3OptAlgROI.h"
#include "QG3OptAlgTwoPass.h"
#include "QG3OptAlgTwoPassPerBand.h"
#include "QG3Status.h"
#include "QG3SubblockMaskLocator.h"
#include "QG3SubblockRectLocator.h"
#include "QNIMaskSource.h"
#include "QNIScene.h"

namespace Quenlo {

// The output info starts as a copy of the source info, and the new support and level start as the
// source's own, so without a region nothing counts as changed. The source info is held by
// reference and must outlive the driver.
QG3OptimizationDriver::QG3OptimizationDriver(QNIProgressDelegate* progress,
                                             QNIInterruptDelegate* interrupt,
                                             const QG3ImageInfo& sourceInfo)
    : m_progress(progress),
      m_interrupt(interrupt),
      m_sourceInfo(sourceInfo),
      m_outputInfo(std::make_unique<QG3ImageInfo>(sourceInfo)),
      m_newSupport(sourceInfo.getSupportRect()),
      m_newLevel(sourceInfo.getSupportScale()) {}

// Defined here because the header only declares the locator and mask types, and the unique_ptr
// members need them complete to delete them.
QG3OptimizationDriver::~QG3OptimizationDriver() = default;

// The output info comes first as the only step that can fail, so a failure leaves the weights as
// they were. Targets, quality, band groups, region and icon bias are not taken over. Of the
// subband weights only the pointer is copied, so both drivers then borrow the same array.
QNStatus QG3OptimizationDriver::copySettings(const QG3OptimizationDriver& other) {
    if (QNStatus status = takeOutputInfo(other)) return status;
    m_weight = other.m_weight;
    m_kWeight = other.m_kWeight;
    m_frequencyBalance = other.m_frequencyBalance;
    m_subbandWeights = other.m_subbandWeights;
    m_nominalization = other.m_nominalization;
    m_usePipeFilter = other.m_usePipeFilter;
    return QN_STS_SUCCESS;
}

QNStatus QG3OptimizationDriver::takeOutputInfo(const QG3OptimizationDriver& other) {
    std::unique_ptr<QG3ImageInfo> copy(new (std::nothrow) QG3ImageInfo(*other.m_outputInfo));
    if (!copy) return QN_STS_QG3_OUT_OF_MEMORY;
    // The old info is destroyed here, so references obtained earlier from getOutputInfo no longer
    // hold.
    m_outputInfo = std::move(copy);
    return QN_STS_SUCCESS;
}

namespace {

bool sameRect(const QG3ImageInfo::Rect& a, const QG3ImageInfo::Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// One half-size mask of a transform step: row k joins source rows 2k and 2k+1, each run [a, b]
// becoming [a/2, ceil(b/2)] within the subband's columns.
QNStatus deriveIconMask(const QNIMask& source, int64_t w, int64_t h, int columnParity,
                        int rowParity, QNIMask& out) {
    // For 5 source rows, parity 0 gives 2 rows and parity 1 gives 3, the last of which joins
    // source row 4 alone. Columns follow the same rule.
    const int64_t rows = (h + rowParity) / 2;
    const int64_t lastColumn = (w + columnParity) / 2 - 1;
    if (out.init(uint32_t(std::max<int64_t>(rows, 0))) != 0) return QN_STS_OUT_OF_MEMORY;
    std::vector<QNIMask::Run> runs;
    for (int64_t k = 0; k < rows; ++k) {
        runs.clear();
        for (int64_t y = 2 * k; y <= 2 * k + 1 && y < h; ++y) {
            const QNIMask::Row* row = source.getRow(uint32_t(y));
            if (!row) continue;
            for (const QNIMask::Run* r = row->runs(); r != row->end(); ++r) {
                const int64_t a = r->start < 0 ? 0 : r->start / 2;
                // A run [3, 6] becomes [1, 3]. The end is widened to 64 bits before 1 is added, so
                // the largest 32-bit end cannot overflow. A run that starts beyond the last column
                // ends up with a > e and is dropped.
                const int64_t e = std::min<int64_t>((int64_t(r->end) + 1) / 2, lastColumn);
                if (a > e) continue;
                try {
                    runs.push_back({int32_t(a), int32_t(e)});
                } catch (const std::bad_alloc&) {
                    return QN_STS_OUT_OF_MEMORY;
                }
            }
        }
        if (runs.empty()) continue;
        // The runs of two source rows are mixed here, and the merge below looks only at the latest
        // merged run, so it needs them ordered by start.
        std::sort(runs.begin(), runs.end(),
                  [](const QNIMask::Run& x, const QNIMask::Run& y) { return x.start < y.start; });
        size_t n = 0;
        for (size_t i = 1; i < runs.size(); ++i) {
            // Runs that share a column are joined: [0, 2] and [2, 4] give [0, 4], while [0, 1] and
            // [2, 3] stay apart. Taking the larger end matters for a run inside another, such as
            // [2, 3] in [0, 9].
            if (runs[i].start <= runs[n].end) {
                runs[n].end = std::max(runs[n].end, runs[i].end);
            } else {
                runs[++n] = runs[i];
            }
        }
        // n is the index of the last merged run, hence n + 1 runs.
        QNIMask::Row* row = QNIMask::Row::alloc(int32_t(n + 1));
        if (!row) return QN_STS_OUT_OF_MEMORY;
        std::copy(runs.begin(), runs.begin() + ptrdiff_t(n + 1), row->runs());
        out.setRow(uint32_t(k), row);
    }
    return QN_STS_SUCCESS;
}

}  // namespace

// Region, level and flags are read from the locator before it is moved or dropped. Without `keep`,
// a region equal to the source's support and level needs no locator, and m_locator becomes null.
// Either way the previous locator is destroyed.
void QG3OptimizationDriver::adoptLocator(std::unique_ptr<QG3SubblockLocator> locator, bool recode,
                                         bool keep) {
    m_newSupport = locator->getRegion();
    m_newLevel = int8_t(locator->getFirstLevel());
    m_supportChanged = !sameRect(m_newSupport, m_sourceInfo.getSupportRect());
    m_levelChanged = m_newLevel != m_sourceInfo.getSupportScale();
    m_recode = recode;
    if (keep || m_supportChanged || m_levelChanged) {
        m_locator = std::move(locator);
    } else {
        m_locator.reset();
    }
}

QNStatus QG3OptimizationDriver::setNewSupport(const QG3ImageInfo::Rect& rect, uint8_t firstLevel,
                                              uint8_t levels, bool recode) {
    std::unique_ptr<QG3SubblockRectLocator> locator(new (std::nothrow)
                                                        QG3SubblockRectLocator(m_sourceInfo));
    if (!locator) return QN_STS_QG3_OUT_OF_MEMORY;
    // The driver is changed only after the locator has accepted the region, so a refusal keeps the
    // previous one.
    if (QNStatus status = locator->setScene(rect, firstLevel, levels)) return status;
    adoptLocator(std::move(locator), recode, false);
    return QN_STS_SUCCESS;
}

QNStatus QG3OptimizationDriver::setNewMask(QNIMaskSource& maskSource, uint8_t firstLevel,
                                           uint8_t levels, bool recode) {
    std::unique_ptr<QG3SubblockMaskLocator> locator(new (std::nothrow)
                                                        QG3SubblockMaskLocator(m_sourceInfo));
    if (!locator) return QN_STS_QG3_OUT_OF_MEMORY;
    if (QNStatus status = locator->setMask(maskSource, firstLevel, levels)) return status;
    // The locator is kept even when its region equals the source's support, since a mask can leave
    // out parts within that rectangle.
    adoptLocator(std::move(locator), recode, true);
    return QN_STS_SUCCESS;
}

QNStatus QG3OptimizationDriver::setRemoveLevels(uint8_t n) {
    QG3ImageInfo::Rect rect;
    if (QNStatus status = m_sourceInfo.getSupportAtScale(int8_t(n), true, true, rect)) {
        return status;
    }
    // Moves the reduced support to the origin. Corners are inclusive, so {4, 4, 11, 11} becomes
    // {0, 0, 7, 7}, still 8 by 8.
    rect = QG3ImageInfo::Rect{0, 0, rect.x1 - rect.x0, rect.y1 - rect.y0};
    const int levels = int(m_sourceInfo.getNumLevels()) - m_sourceInfo.getSupportScale();
    // Checked before narrowing, where 256 levels would turn into 0.
    if (levels < 0 || levels > 255) return QN_STS_QG3_BAD_ARGUMENT;
    return setNewSupport(rect, n, uint8_t(levels), false);
}

// The new bias is stored and the old masks are dropped at once; the new masks are adopted only
// when all are complete. A failure in between therefore leaves the new bias without masks.
QNStatus QG3OptimizationDriver::setIconBias(int bias, QNIMaskSource* maskSource) {
    m_iconBias = bias;
    m_iconMasks.reset();
    if (maskSource == nullptr) return QN_STS_SUCCESS;
    const uint8_t subbands = m_sourceInfo.getNumSubbands();
    const int levels = m_sourceInfo.getNumLevels();
    // The numbering below needs four subbands per level plus one: 5 levels make 21 subbands, and
    // the finest step fills 17 to 20.
    if (subbands != 4 * levels + 1) return QN_STS_QG3_BAD_CONTEXT;
    std::unique_ptr<QNIMask[]> masks(new (std::nothrow) QNIMask[subbands]);
    if (!masks) return QN_STS_OUT_OF_MEMORY;
    int64_t w = m_sourceInfo.getWidth(), h = m_sourceInfo.getHeight();
    QNIMask current;
    if (QNStatus status = maskSource->getMask(QNIScene(0, 0, double(w), double(h), 1.0), current)) {
        return status;
    }
    // Finest step first: subbands 4L-3 .. 4L are its HH, LH, HL and overflow bands, with
    // (column, row) parities (0,0), (1,0), (0,1) and (1,1).
    const int columnParity[4] = {0, 1, 0, 1};
    const int rowParity[4] = {0, 0, 1, 1};
    for (int step = levels; step >= 1; --step) {
        const int first = 4 * step - 3;
        for (int k = 0; k < 4; ++k) {
            if (QNStatus status = deriveIconMask(current, w, h, columnParity[k], rowParity[k],
                                                 masks[first + k])) {
                return status;
            }
        }
        // The mask with both parities 1 covers the halves rounded up, which is the size w and h
        // take next, so it serves as the source of the next coarser step.
        if (QNStatus status = current.copy(masks[first + 3])) return status;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    // What remains after the coarsest step belongs to subband 0; with no levels it is the mask of
    // the whole image.
    if (QNStatus status = masks[0].copy(current)) return status;
    m_iconMasks = std::move(masks);
    return QN_STS_SUCCESS;
}

// The pointer refers into the driver's own array and lasts until the next setIconBias.
const QNIMask* QG3OptimizationDriver::getIconBiasMask(uint8_t subband) const {
    return m_iconMasks && subband < m_sourceInfo.getNumSubbands() ? &m_iconMasks[subband] : nullptr;
}

QNStatus QG3OptimizationDriver::setGroupsizeTarget(uint16_t groups, const uint16_t* bandMap,
                                                   const int64_t* sizes) {
    const uint16_t bands = m_sourceInfo.getNumBands();
    if (bands > 0 && bandMap == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    if (groups > 0 && sizes == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    for (uint16_t b = 0; b < bands; ++b) {
        // With at least one band, 0 groups are refused here, since no map entry can be below 0.
        if (bandMap[b] >= groups) return QN_STS_QG3_BAD_ARGUMENT;
    }
    try {
        // Both copies are made before either member is swapped, so running out of memory keeps the
        // old groups.
        std::vector<uint16_t> map(bandMap, bandMap + bands);
        std::vector<int64_t> copy(sizes, sizes + groups);
        m_bandMap.swap(map);
        m_sizes.swap(copy);
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    m_groups = groups;
    int64_t total = 0;
    for (int64_t size : m_sizes) {
        // The sum stops at kNoLimit; comparing against the limit minus the size avoids overflowing
        // in the test itself.
        total =
            (size > 0 && total > QG3OptMath::kNoLimit - size) ? QG3OptMath::kNoLimit : total + size;
    }
    // This replaces a target given earlier through setFilesizeTarget.
    m_target = total;
    return QN_STS_SUCCESS;
}

QNStatus QG3OptimizationDriver::setROIWeight(float w) {
    // Written as a negated comparison so that NaN is refused too; w < 0 would let it pass.
    if (!(w >= 0)) return QN_STS_QG3_BAD_ARGUMENT;
    m_regionWeight = w;
    return QN_STS_SUCCESS;
}

// Groups are tested first because setGroupsizeTarget also fills m_target, which would otherwise
// select a whole-file algorithm. A quality counts only strictly between 0 and 1, so the default of
// 1.0 means lossless.
QG3OptimizerType QG3OptimizationDriver::getOptType() const {
    if (m_groups > 0) return QG3_OPTIMIZER_TWO_PASS_PER_BAND;
    if (m_target > 0) return m_usePipeFilter ? QG3_OPTIMIZER_TWO_PASS : QG3_OPTIMIZER_ONE_PASS;
    if (m_quality > 0 && m_quality < 1) return QG3_OPTIMIZER_QUALITY;
    return QG3_OPTIMIZER_LOSSLESS;
}

// The caller owns the returned algorithm.
QG3OptAlg* QG3OptimizationDriver::createOptAlg(QG3OptimizationDriver& driver,
                                               QG3OptimizationDriver* roiDriver,
                                               QG3PlaneWriter& writer) {
    if (roiDriver != nullptr) {
        // The tool settles the whole image's output (levels, key ids) after the region was
        // given; the region codes the same geometry.
        if (roiDriver->takeOutputInfo(driver) != QN_STS_SUCCESS) return nullptr;
        std::unique_ptr<QG3OptAlgROI> alg(new (std::nothrow)
                                              QG3OptAlgROI(driver, *roiDriver, writer));
        return alg && alg->isValid() ? alg.release() : nullptr;
    }
    return driver.createOptAlg(driver.getOptType(), writer);
}

QG3OptAlg* QG3OptimizationDriver::createOptAlg(QG3OptimizerType type, QG3PlaneWriter& writer) {
    std::unique_ptr<MSEAdjuster> adjuster(new (std::nothrow) MSEAdjuster(m_sourceInfo));
    if (!adjuster) return nullptr;
    if (adjuster->setCompressionParameters(m_frequencyBalance, m_weight, m_kWeight,
                                           m_nominalization, m_subbandWeights) != 0) {
        return nullptr;
    }
    // The driver keeps ownership of the locator, which may be null. A later setNewSupport or
    // setNewMask destroys it, so the region must stay as it is while the adjuster uses this
    // pointer.
    adjuster->setSubblockLocator(m_locator.get(), m_recode);
    adjuster->setROIWeight(m_regionWeight, m_recode);
    // A region of interest keeps the whole image's geometry: its planes are merged into it.
    if (!m_recode && (m_levelChanged || m_supportChanged)) {
        // The output info is updated in place before the algorithm's constructor receives it. For
        // a 640 by 480 image the whole rectangle is {0, 0, 639, 479}; only that one at level 0
        // clears the support flag.
        QG3ImageInfo& info = *m_outputInfo;
        const bool whole = sameRect(m_newSupport, QG3ImageInfo::Rect{0, 0, int(info.getWidth()) - 1,
                                                                     int(info.getHeight()) - 1});
        info.setSupport(m_newSupport, m_newLevel);
        info.setHasSupport(m_newLevel != 0 || !whole);
    }
    std::unique_ptr<QG3OptAlg> alg;
    const QG3ImageInfo& out = *m_outputInfo;
    switch (type) {
        case QG3_OPTIMIZER_ONE_PASS:
            alg.reset(new (std::nothrow) QG3OptAlgOnePass(m_sourceInfo, out, writer, m_target,
                                                          m_countsWrittenBytes));
            break;
        case QG3_OPTIMIZER_TWO_PASS:
            alg.reset(new (std::nothrow) QG3OptAlgTwoPass(m_sourceInfo, out, writer, m_target,
                                                          m_countsWrittenBytes));
            break;
        case QG3_OPTIMIZER_LOSSLESS:
            alg.reset(new (std::nothrow) QG3OptAlgLossless(m_sourceInfo, out, writer));
            break;
        case QG3_OPTIMIZER_TWO_PASS_PER_BAND: {
            auto* perBand = new (std::nothrow) QG3OptAlgTwoPassPerBand(m_sourceInfo, out, writer);
            // alg takes ownership before setup runs, so a refused setup also frees the algorithm.
            // A failed allocation skips setup and is caught by the null test after the switch.
            alg.reset(perBand);
            if (perBand && perBand->setup(m_groups, getBandMap(), getGroupsizeTarget()) != 0) {
                return nullptr;
            }
            break;
        }
        case QG3_OPTIMIZER_QUALITY:
            alg.reset(new (std::nothrow) QG3OptAlgQuality(m_sourceInfo, out, writer, m_quality));
            break;
    }
    if (!alg) return nullptr;
    // The failure returns all lie above this line, where the unique_ptr still frees the adjuster.
    alg->setMSEAdjuster(adjuster.release(), true);
    alg->setIconBias(m_iconBias, getIconBiasMask(0));
    return alg.release();
}

}  // namespace Quenlo
