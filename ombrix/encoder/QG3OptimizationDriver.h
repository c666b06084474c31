#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QG3ImageInfo.h"
#include "QG3OptimizerTypes.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3OptAlg;
class QG3PlaneWriter;
class QG3SubblockLocator;
class QNIInterruptDelegate;
class QNIMask;
class QNIMaskSource;
class QNIProgressDelegate;

// One optimisation setting (target size or band-group sizes, target quality, weights) and the
// algorithm it selects.
class QG3OptimizationDriver {
public:
    QG3OptimizationDriver(QNIProgressDelegate* progress, QNIInterruptDelegate* interrupt,
                          const QG3ImageInfo& sourceInfo);
    QG3OptimizationDriver(const QG3OptimizationDriver&) = delete;
    QG3OptimizationDriver& operator=(const QG3OptimizationDriver&) = delete;
    ~QG3OptimizationDriver();

    // Takes the weights, the output image info (coding range, colour codes, subblock size,
    // planeset settings) and the pipe-filter choice of another driver: a region driver starts
    // from the whole-image settings.
    QNStatus copySettings(const QG3OptimizationDriver& other);
    // A copy of another driver's output image info replaces this one's.
    QNStatus takeOutputInfo(const QG3OptimizationDriver& other);

    int64_t getFilesizeTarget() const { return m_target; }
    bool getTargetCountsWrittenBytes() const { return m_countsWrittenBytes; }
    void setFilesizeTarget(int64_t size, bool countsWrittenBytes) {
        m_target = size;
        m_countsWrittenBytes = countsWrittenBytes;
    }
    double getTargetQuality() const { return m_quality; }
    void setTargetQuality(double quality) { m_quality = quality; }
    uint16_t getNumGroups() const { return m_groups; }
    const uint16_t* getBandMap() const { return m_bandMap.empty() ? nullptr : m_bandMap.data(); }
    const int64_t* getGroupsizeTarget() const { return m_sizes.empty() ? nullptr : m_sizes.data(); }
    // Checks the whole map first: a refusal keeps the old groups.
    QNStatus setGroupsizeTarget(uint16_t groups, const uint16_t* bandMap, const int64_t* sizes);

    float getWeight() const { return m_weight; }
    void setWeight(float w) { m_weight = w; }
    float getKWeight() const { return m_kWeight; }
    void setKWeight(float w) { m_kWeight = w; }
    float getFrequencyBalance() const { return m_frequencyBalance; }
    void setFrequencyBalance(float f) { m_frequencyBalance = f; }
    const float* getSubbandWeights() const { return m_subbandWeights; }
    // Borrowed: one per subband and band, subband-major.
    void setSubbandWeights(const float* weights) { m_subbandWeights = weights; }
    float getNominalization() const { return m_nominalization; }
    void setNominalization(float n) { m_nominalization = n; }
    bool getUsePipeFilter() const { return m_usePipeFilter; }
    void setUsePipeFilter(bool on) { m_usePipeFilter = on; }
    float getROIWeight() const { return m_regionWeight; }
    QNStatus setROIWeight(float w);

    static float getDefaultWeight() { return QG3OptimizerDefaults::WEIGHT; }
    static float getDefaultKWeight() { return QG3OptimizerDefaults::KWEIGHT; }
    static float getDefaultFrequencyBalance() { return QG3OptimizerDefaults::FREQUENCY_BALANCE; }
    static float getDefaultNominalization() { return QG3OptimizerDefaults::NOMINALIZATION; }
    static bool getDefaultUsePipeFilter() { return QG3OptimizerDefaults::USE_PIPE_FILTER; }

    // A region of the output: a rectangle at firstLevel over the decode levels up to `levels`.
    // With `recode` the region is one of interest (subblocks partly inside are coded again and
    // weighted by their share); without it the output's support becomes the region.
    QNStatus setNewSupport(const QG3ImageInfo::Rect& rect, uint8_t firstLevel, uint8_t levels,
                           bool recode);
    QNStatus setNewMask(QNIMaskSource& maskSource, uint8_t firstLevel, uint8_t levels, bool recode);
    QNStatus setRemoveLevels(uint8_t n);
    const QG3SubblockLocator* getSubblockLocator() const { return m_locator.get(); }
    bool getRecode() const { return m_recode; }
    bool isSupportChanged() const { return m_supportChanged; }
    bool isLevelChanged() const { return m_levelChanged; }
    const QG3ImageInfo::Rect& getNewSupport() const { return m_newSupport; }
    int8_t getNewLevel() const { return m_newLevel; }

    // With a mask source, one mask per subband of the source info, derived from its mask of
    // the whole image; the algorithms receive subband 0's.
    QNStatus setIconBias(int bias, QNIMaskSource* maskSource);
    int getIconBias() const { return m_iconBias; }
    // Null without masks.
    const QNIMask* getIconBiasMask(uint8_t subband) const;

    QG3OptimizerType getOptType() const;
    // The algorithm of the setting; with a region driver the region-of-interest algorithm over
    // both.
    static QG3OptAlg* createOptAlg(QG3OptimizationDriver& driver, QG3OptimizationDriver* roiDriver,
                                   QG3PlaneWriter& writer);
    QG3OptAlg* createOptAlg(QG3OptimizerType type, QG3PlaneWriter& writer);

    const QG3ImageInfo& getSourceInfo() const { return m_sourceInfo; }
    // The header of the written file is made from this copy.
    QG3ImageInfo& getOutputInfo() { return *m_outputInfo; }
    const QG3ImageInfo& getOutputInfo() const { return *m_outputInfo; }

private:
    void adoptLocator(std::unique_ptr<QG3SubblockLocator> locator, bool recode, bool keep);

    // Kept with the setting they were given for; the tool polls its own delegates.
    [[maybe_unused]] QNIProgressDelegate* m_progress;
    [[maybe_unused]] QNIInterruptDelegate* m_interrupt;
    const QG3ImageInfo& m_sourceInfo;
    std::unique_ptr<QG3ImageInfo> m_outputInfo;
    int64_t m_target = 0;
    bool m_countsWrittenBytes = true;
    double m_quality = 1.0;
    uint16_t m_groups = 0;
    std::vector<uint16_t> m_bandMap;
    std::vector<int64_t> m_sizes;
    float m_weight = QG3OptimizerDefaults::WEIGHT;
    float m_kWeight = -1.0f;
    float m_frequencyBalance = QG3OptimizerDefaults::FREQUENCY_BALANCE;
    const float* m_subbandWeights = nullptr;
    float m_nominalization = QG3OptimizerDefaults::NOMINALIZATION;
    bool m_usePipeFilter = QG3OptimizerDefaults::USE_PIPE_FILTER;
    float m_regionWeight = 1.0f;
    QG3ImageInfo::Rect m_newSupport;
    bool m_supportChanged = false;
    bool m_recode = false;
    int8_t m_newLevel;
    bool m_levelChanged = false;
    std::unique_ptr<QG3SubblockLocator> m_locator;
    int m_iconBias = 0;
    std::unique_ptr<QNIMask[]> m_iconMasks;
};

}  // namespace Quenlo
