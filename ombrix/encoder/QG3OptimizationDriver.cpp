#include "QG3OptimizationDriver.h"

#include <new>

#include "MSEAdjuster.h"
#include "QG3OptAlgLossless.h"
#include "QG3OptAlgOnePass.h"
#include "QG3OptAlgQuality.h"
#include "QG3OptAlgTwoPass.h"
#include "QG3OptAlgTwoPassPerBand.h"
#include "QG3Status.h"

namespace Quenlo {

QG3OptimizationDriver::QG3OptimizationDriver(QNIProgressDelegate* progress,
                                             QNIInterruptDelegate* interrupt,
                                             const QG3ImageInfo& sourceInfo)
    : m_progress(progress),
      m_interrupt(interrupt),
      m_sourceInfo(sourceInfo),
      m_outputInfo(std::make_unique<QG3ImageInfo>(sourceInfo)) {}

QNStatus QG3OptimizationDriver::setGroupsizeTarget(uint16_t groups, const uint16_t* bandMap,
                                                   const int64_t* sizes) {
    const uint16_t bands = m_sourceInfo.getNumBands();
    if (bands > 0 && bandMap == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    if (groups > 0 && sizes == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    for (uint16_t b = 0; b < bands; ++b) {
        if (bandMap[b] >= groups) return QN_STS_QG3_BAD_ARGUMENT;
    }
    try {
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
        total = (size > 0 && total > QG3OptMath::kNoLimit - size) ? QG3OptMath::kNoLimit
                                                                   : total + size;
    }
    m_target = total;
    return QN_STS_SUCCESS;
}

QNStatus QG3OptimizationDriver::setROIWeight(float w) {
    if (!(w >= 0)) return QN_STS_QG3_BAD_ARGUMENT;
    m_regionWeight = w;
    return QN_STS_SUCCESS;
}

QG3OptimizerType QG3OptimizationDriver::getOptType() const {
    if (m_groups > 0) return QG3_OPTIMIZER_TWO_PASS_PER_BAND;
    if (m_target > 0) return m_usePipeFilter ? QG3_OPTIMIZER_TWO_PASS : QG3_OPTIMIZER_ONE_PASS;
    if (m_quality > 0 && m_quality < 1) return QG3_OPTIMIZER_QUALITY;
    return QG3_OPTIMIZER_LOSSLESS;
}

QG3OptAlg* QG3OptimizationDriver::createOptAlg(QG3OptimizationDriver& driver,
                                               QG3OptimizationDriver* roiDriver,
                                               QG3PlaneWriter& writer) {
    if (roiDriver != nullptr) return nullptr;
    return driver.createOptAlg(driver.getOptType(), writer);
}

QG3OptAlg* QG3OptimizationDriver::createOptAlg(QG3OptimizerType type, QG3PlaneWriter& writer) {
    std::unique_ptr<MSEAdjuster> adjuster(new (std::nothrow) MSEAdjuster(m_sourceInfo));
    if (!adjuster) return nullptr;
    if (adjuster->setCompressionParameters(m_frequencyBalance, m_weight, m_kWeight,
                                           m_nominalization, m_subbandWeights) != 0) {
        return nullptr;
    }
    adjuster->setSubblockLocator(nullptr, false);
    adjuster->setROIWeight(m_regionWeight, false);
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
    alg->setMSEAdjuster(adjuster.release(), true);
    alg->setIconBias(0, nullptr);
    return alg.release();
}

}  // namespace Quenlo
