/*
 * Collects rate and quality settings, refuses the bad ones it can detect itself, and later hands
 * them to the encoder's options object. The band count and maximum block size must be set first,
 * because the group setters and setBlockSize check against them. Group targets, given directly or
 * derived from a file size by the alpha rule, all pass through setGroups, which replaces the old
 * arrays only after its checks and allocations succeed. The optimiser weights are stored
 * unchecked; a refused one surfaces in setCompressionOptions under its own status. setROIOptions
 * carries over the region, its targets and the icon bias.
 */
#include "QG4OptimizerParams.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "QG3CompressionOptions.h"
#include "QG3ImageInfo.h"
#include "QG4WriterStatus.h"
#include "QNIImageStage.h"
#include "QNIMaskSource.h"
#include "QNINavigator.h"
#include "QNIPixel.h"
#include "QNIScene.h"

namespace Quenlo {

namespace {

// Holds one reference on `next` in `slot`, releasing the old one.
void replaceMask(QNIMaskSource*& slot, QNIMaskSource* next) {
    if (slot == next) return;
    // Retaining before releasing keeps `next` alive even if the old mask held the last other
    // reference to it.
    if (next != nullptr) next->retain();
    if (slot != nullptr) slot->release();
    slot = next;
}

}  // namespace

QG4OptimizerParams::~QG4OptimizerParams() {
    // The masks are counted by hand, so null is passed to give back the reference a slot may hold;
    // the scene frees itself.
    replaceMask(m_roiMask, nullptr);
    replaceMask(m_iconBiasMask, nullptr);
}

// Until this runs the band count is 0 and setGroups refuses any non-zero number of groups.
void QG4OptimizerParams::setBands(const QNIPixel& pixel) {
    m_numBands = pixel.getNumBands();
    m_hasAlpha = pixel.hasAlphaBand();
}

void QG4OptimizerParams::setBlockSizes(unsigned short maxBlockSize, unsigned short blockSize) {
    m_maxBlockSize = maxBlockSize;
    m_defaultBlockSize = blockSize;
    m_blockSize = blockSize;
}

void QG4OptimizerParams::init(const QNIPixel& pixel, unsigned short maxBlockSize) {
    // The default is capped at 64 and by the maximum: 128 gives 64, 40 gives 40.
    setBlockSizes(maxBlockSize, std::min<unsigned short>(maxBlockSize, 64));
    setBands(pixel);
}

QNStatus QG4OptimizerParams::setGroups(BandGroups& target, unsigned short groups,
                                       const unsigned short* map, const int64_t* sizes,
                                       bool keepLastLossless) const {
    if (groups > m_numBands) return QN_STS_OMBRIX_WRITER_BAD_NUM_BAND_GROUPS;
    if ((m_numBands > 0 && map == nullptr) || (groups > 0 && sizes == nullptr))
        return QN_STS_BAD_PARAMETER;
    // With zero groups and at least one band this refuses any map, since no entry can be below 0.
    for (uint16_t band = 0; band < m_numBands; ++band)
        if (map[band] >= groups) return QN_STS_OMBRIX_WRITER_BAD_BAND_GROUP_MAP;

    // A size of 0 marks a lossless group. With 4 bands, map {0,0,0,0} and sizes {9000}, the last
    // band moves to a new group 1: map {0,0,0,1}, sizes {9000,0}, count 2.
    const bool moveLast = keepLastLossless && m_numBands > 0 && sizes[map[m_numBands - 1]] != 0;
    const unsigned count = groups + (moveLast ? 1u : 0u);
    std::unique_ptr<unsigned short[]> newMap(new (std::nothrow) unsigned short[m_numBands + 1]);
    std::unique_ptr<int64_t[]> newSizes(new (std::nothrow) int64_t[count + 1]);
    if (!newMap || !newSizes) return QN_STS_OUT_OF_MEMORY;
    std::copy(map, map + m_numBands, newMap.get());
    std::copy(sizes, sizes + groups, newSizes.get());
    if (moveLast) {
        newSizes[groups] = 0;
        newMap[m_numBands - 1] = groups;
    }
    // Nothing can fail from here, so count, map and sizes change together. The inputs were copied
    // first, so they may even be the target's own arrays.
    target.count = static_cast<unsigned short>(count);
    target.map = std::move(newMap);
    target.sizes = std::move(newSizes);
    return QN_STS_SUCCESS;
}

// `applied` is set before the allocations and stays true when one fails, so callers must look at
// the status first.
QNStatus QG4OptimizerParams::applyAlphaRule(BandGroups& target, int64_t bytes, bool alphaRule,
                                            bool& applied) {
    // Before init there is no last band to keep lossless; the size is then taken as it is.
    applied = bytes > 0 && alphaRule && m_hasAlpha && m_numBands > 1;
    if (!applied) return QN_STS_SUCCESS;
    std::unique_ptr<unsigned short[]> map(new (std::nothrow) unsigned short[m_numBands]);
    if (!map) return QN_STS_OUT_OF_MEMORY;
    std::fill(map.get(), map.get() + m_numBands, 0);
    map[m_numBands - 1] = 1;
    // For 4 bands and 50000 bytes the map is {0,0,0,1} with sizes {50000,0}. The last band already
    // has a lossless group, so setGroups need not move it.
    const int64_t sizes[2] = {bytes, 0};
    return setGroups(target, 2, map.get(), sizes, false);
}

QNStatus QG4OptimizerParams::setTargetFilesize(int64_t bytes, bool alphaRule) {
    bool applied = false;
    QNStatus sts = applyAlphaRule(m_groups, bytes, alphaRule, applied);
    if (sts == QN_STS_SUCCESS && !applied) m_targetFilesize = bytes;
    return sts;
}

QNStatus QG4OptimizerParams::setROITargetFilesize(int64_t bytes, bool alphaRule) {
    bool applied = false;
    QNStatus sts = applyAlphaRule(m_roiGroups, bytes, alphaRule, applied);
    if (sts == QN_STS_SUCCESS && !applied) m_roiTargetFilesize = bytes;
    return sts;
}

QNStatus QG4OptimizerParams::setTargetBandGroupSizes(unsigned short groups,
                                                     const unsigned short* map,
                                                     const int64_t* sizes) {
    return setGroups(m_groups, groups, map, sizes, true);
}

QNStatus QG4OptimizerParams::setROITargetBandGroupSizes(unsigned short groups,
                                                        const unsigned short* map,
                                                        const int64_t* sizes) {
    // Unlike the whole-file groups, the last band stays in the group the caller chose, even a
    // lossy one.
    return setGroups(m_roiGroups, groups, map, sizes, false);
}

QNStatus QG4OptimizerParams::setOptimizable(bool value) {
    m_optimizable = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setTwoPassOptimizer(bool value) {
    m_twoPass = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setFrequencyBalance(float value) {
    m_frequencyBalance = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setWeight(float value) {
    m_weight = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setKWeight(float value) {
    m_kWeight = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setSharpness(float value) {
    m_sharpness = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setROIWeight(float value) {
    m_roiWeight = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setOverviewLevel(unsigned char value) {
    m_overviewLevel = value;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setROIScene(const QNIScene& scene) {
    // The mask goes first, so if the scene copy cannot be allocated no region is left at all.
    replaceMask(m_roiMask, nullptr);
    m_roiScene.reset(new (std::nothrow) QNIScene(scene));
    return m_roiScene ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QG4OptimizerParams::setROIMask(QNIMaskSource* mask) {
    // A null mask therefore clears the region altogether, scene included.
    m_roiScene.reset();
    replaceMask(m_roiMask, mask);
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setIconBias(int bias, QNIMaskSource* mask) {
    m_iconBias = bias;
    replaceMask(m_iconBiasMask, mask);
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setBlockSize(unsigned short n) {
    // Before the block sizes are set the maximum is 0, so any value is refused.
    if (n < getMinBlockSize() || n > m_maxBlockSize) return QN_STS_OMBRIX_WRITER_INVALID_BLOCK_SIZE;
    m_blockSize = n;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setOverviewCompressionRatio(double ratio) {
    if (ratio < 0.0) return QN_STS_BAD_PARAMETER;
    m_overviewCompressionRatio = ratio;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setOverviewMinArea(double area) {
    if (area < 0.0) return QN_STS_BAD_PARAMETER;
    m_overviewMinArea = area;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setCompressionOptions(QG3CompressionOptions& options) const {
    // There is no rollback: settings accepted before a refusal stay in `options`.
    if (!options.setMSEStorage(m_optimizable)) return QN_STS_OMBRIX_WRITER_INVALID_MSE;
    if (!options.setOptimizerType(m_twoPass ? QG3_OPTIMIZER_TWO_PASS : QG3_OPTIMIZER_ONE_PASS))
        return QN_STS_OMBRIX_WRITER_INVALID_OPTIMIZER_TYPE;
    if (!options.setOptimizerFrequencyBalance(m_frequencyBalance))
        return QN_STS_OMBRIX_WRITER_INVALID_FREQUENCY_BALANCE;
    if (!options.setOptimizerWeight(m_weight)) return QN_STS_OMBRIX_WRITER_INVALID_WEIGHT;
    if (!options.setOptimizerKWeight(m_kWeight)) return QN_STS_OMBRIX_WRITER_INVALID_KWEIGHT;
    if (!options.setOptimizerSharpness(m_sharpness)) return QN_STS_OMBRIX_WRITER_INVALID_SHARPNESS;
    // Band groups take precedence; the plain file size is handed over only when there are none.
    if (m_groups.count > 0) {
        QNStatus sts =
            options.setTargetGroupsizes(m_groups.count, m_groups.map.get(), m_groups.sizes.get());
        if (sts != QN_STS_SUCCESS) return sts;
    } else if (!options.setTargetFilesize(m_targetFilesize, false)) {
        return QN_STS_OMBRIX_WRITER_INVALID_TARGET_FILESIZE;
    }
    // The subblock size is only lowered here: a block size of 40 replaces a subblock size of 64,
    // one of 128 leaves it.
    if (m_blockSize < options.getSubblockSize() && !options.setSubblockSize(m_blockSize))
        return QN_STS_OMBRIX_WRITER_INVALID_BLOCK_SIZE;
    return QN_STS_SUCCESS;
}

QNStatus QG4OptimizerParams::setROIOptions(QG3CompressionOptions& options,
                                           const QNIImageStage& source) const {
    const QG3ImageInfo* info = options.getNewImageInfo();
    // A new image has no removed levels: the region reaches every level of the file.
    const uint8_t levels = info ? info->getNumLevels() : 0;
    bool region = false;
    if (m_roiScene) {
        const QNIScene& scene = *m_roiScene;
        // The negated comparison makes a NaN magnification fail too, before log2 sees it.
        if (!(scene.getMag() > 0) || source.getMinMagnification() > scene.getMag())
            return QN_STS_OMBRIX_WRITER_BAD_AOI_SCENE;
        QNINavigator navigator(source);
        if (navigator.setScene(scene, QNINavigator::Strict) != QN_STS_SUCCESS)
            return QN_STS_OMBRIX_WRITER_BAD_AOI_SCENE;
        // Rounds to the nearest level, one per halving: magnification 1 gives 0, 0.25 gives 2, and
        // 0.3 gives floor(1.74 + 0.5) = 2. A magnification of 2 gives -1, which must be refused
        // before the cast to uint8_t.
        const double level = std::floor(-std::log2(scene.getMag()) + 0.5);
        if (level < 0 || level > levels) return QN_STS_OMBRIX_WRITER_BAD_AOI_SCENE;
        if (options.setROISupport(scene.getRect(), uint8_t(level), levels, m_roiWeight) !=
            QN_STS_SUCCESS)
            return QN_STS_OMBRIX_WRITER_BAD_AOI_SCENE;
        region = true;
    } else if (m_roiMask != nullptr) {
        if (options.setROIMask(*m_roiMask, 0, levels, m_roiWeight) != QN_STS_SUCCESS)
            return QN_STS_OMBRIX_WRITER_BAD_AOI_MASK;
        region = true;
    }
    if (region) {
        // Region targets matter only with a region; without one they are not handed over.
        if (m_roiGroups.count > 0) {
            if (options.setROITargetGroupsizes(m_roiGroups.count, m_roiGroups.map.get(),
                                               m_roiGroups.sizes.get()) != QN_STS_SUCCESS)
                return QN_STS_OMBRIX_WRITER_INVALID_TARGET_FILESIZE;
        } else if (!options.setROITargetFilesize(m_roiTargetFilesize, false)) {
            return QN_STS_OMBRIX_WRITER_INVALID_TARGET_FILESIZE;
        }
    }
    // The icon bias does not depend on a region, so it is handed over in either case.
    return options.setIconBias(m_iconBias, m_iconBiasMask);
}

}  // namespace Quenlo
