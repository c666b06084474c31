#pragma once

#include <cstdint>
#include <memory>

#include "QNStatus.h"

namespace Quenlo {

class QG3CompressionOptions;
class QNIImageStage;
class QNIMaskSource;
class QNIPixel;
class QNIScene;

// The rate and quality settings of a QG4 encode: target sizes of the file or of band groups,
// optimiser weights, a region of interest with its own targets, the icon bias, the subblock
// size and the overview settings.
class QG4OptimizerParams {
public:
    QG4OptimizerParams() = default;
    QG4OptimizerParams(const QG4OptimizerParams&) = delete;
    QG4OptimizerParams& operator=(const QG4OptimizerParams&) = delete;
    virtual ~QG4OptimizerParams();

    void init(const QNIPixel& pixel, unsigned short maxBlockSize);

    // With the alpha rule on a pixel with alpha, the target goes to the colour bands and the
    // alpha band stays lossless in a group of its own; the target size field is then unchanged.
    QNStatus setTargetFilesize(int64_t bytes, bool alphaRule);
    // Everything is checked before the old groups go, so a refusal keeps them. A last band in
    // a lossy group moves into an appended lossless group: the alpha band is coded exactly.
    QNStatus setTargetBandGroupSizes(unsigned short groups, const unsigned short* map,
                                     const int64_t* sizes);
    QNStatus setROITargetFilesize(int64_t bytes, bool alphaRule);
    QNStatus setROITargetBandGroupSizes(unsigned short groups, const unsigned short* map,
                                        const int64_t* sizes);

    QNStatus setOptimizable(bool value);
    QNStatus setTwoPassOptimizer(bool value);
    QNStatus setFrequencyBalance(float value);
    QNStatus setWeight(float value);
    QNStatus setKWeight(float value);
    QNStatus setSharpness(float value);
    QNStatus setROIWeight(float value);
    QNStatus setOverviewLevel(unsigned char value);
    // A region is a scene or a mask, never both.
    QNStatus setROIScene(const QNIScene& scene);
    QNStatus setROIMask(QNIMaskSource* mask);
    QNStatus setIconBias(int bias, QNIMaskSource* mask);
    QNStatus setBlockSize(unsigned short n);
    QNStatus setOverviewCompressionRatio(double ratio);
    QNStatus setOverviewMinArea(double area);

    // Hand the settings to an encoder tool; the first refusal ends with its status.
    QNStatus setCompressionOptions(QG3CompressionOptions& options) const;
    // The encoder codes no region of its own: a region set here is refused (50726 for a scene,
    // 50728 for a mask) rather than dropped from a file that claims to honour it.
    QNStatus setROIOptions(QG3CompressionOptions& options, const QNIImageStage& source) const;

    int64_t getTargetFilesize() const { return m_targetFilesize; }
    unsigned short getNumBandGroups() const { return m_groups.count; }
    const unsigned short* getBandGroupMap() const { return m_groups.map.get(); }
    const int64_t* getBandGroupSizes() const { return m_groups.sizes.get(); }
    bool getOptimizable() const { return m_optimizable; }
    bool getTwoPassOptimizer() const { return m_twoPass; }
    float getFrequencyBalance() const { return m_frequencyBalance; }
    float getWeight() const { return m_weight; }
    float getKWeight() const { return m_kWeight; }
    float getSharpness() const { return m_sharpness; }
    const QNIScene* getROIScene() const { return m_roiScene.get(); }
    QNIMaskSource* getROIMask() const { return m_roiMask; }
    float getROIWeight() const { return m_roiWeight; }
    int64_t getROITargetFilesize() const { return m_roiTargetFilesize; }
    unsigned short getROINumBandGroups() const { return m_roiGroups.count; }
    const unsigned short* getROIBandGroupMap() const { return m_roiGroups.map.get(); }
    const int64_t* getROIBandGroupSizes() const { return m_roiGroups.sizes.get(); }
    int getIconBias() const { return m_iconBias; }
    QNIMaskSource* getIconBiasMask() const { return m_iconBiasMask; }
    unsigned short getBlockSize() const { return m_blockSize; }
    unsigned short getDefaultBlockSize() const { return m_defaultBlockSize; }
    unsigned short getMaxBlockSize() const { return m_maxBlockSize; }
    unsigned char getOverviewLevel() const { return m_overviewLevel; }
    double getOverviewCompressionRatio() const { return m_overviewCompressionRatio; }
    double getOverviewMinArea() const { return m_overviewMinArea; }

    static int64_t getDefaultTargetFilesize() { return 0; }
    static bool getDefaultOptimizable() { return true; }
    static bool getDefaultTwoPassOptimizer() { return false; }
    static float getDefaultFrequencyBalance() { return 2.0f; }
    static float getDefaultWeight() { return 2.0f; }
    static float getDefaultKWeight() { return 2.0f; }
    static float getDefaultSharpness() { return 0.0f; }
    static float getDefaultROIWeight() { return 1.0f; }
    static unsigned short getMinBlockSize() { return 5; }
    static int getDefaultIconBias() { return 0; }
    static unsigned char getDefaultOverviewLevel() { return 4; }
    static double getDefaultOverviewCompressionRatio() { return 0.0; }
    static double getDefaultOverviewMinArea() { return 16384.0; }

protected:
    // Sets the block sizes that a writer derives from its scene.
    void setBlockSizes(unsigned short maxBlockSize, unsigned short blockSize);
    void setBands(const QNIPixel& pixel);
    uint16_t getNumBands() const { return m_numBands; }

private:
    struct BandGroups {
        unsigned short count = 0;
        std::unique_ptr<unsigned short[]> map;
        std::unique_ptr<int64_t[]> sizes;
    };

    QNStatus setGroups(BandGroups& target, unsigned short groups, const unsigned short* map,
                       const int64_t* sizes, bool keepLastLossless) const;
    // True when the alpha rule applies and the groups were set from it.
    QNStatus applyAlphaRule(BandGroups& target, int64_t bytes, bool alphaRule, bool& applied);

    int64_t m_targetFilesize = 0;
    bool m_hasAlpha = true;
    uint16_t m_numBands = 0;
    BandGroups m_groups;
    bool m_optimizable = true;
    bool m_twoPass = false;
    float m_frequencyBalance = 2.0f;
    float m_weight = 2.0f;
    float m_kWeight = 2.0f;
    float m_sharpness = 0.0f;
    std::unique_ptr<QNIScene> m_roiScene;
    QNIMaskSource* m_roiMask = nullptr;
    int64_t m_roiTargetFilesize = 0;
    float m_roiWeight = 1.0f;
    BandGroups m_roiGroups;
    int m_iconBias = 0;
    QNIMaskSource* m_iconBiasMask = nullptr;
    unsigned short m_blockSize = 0;
    unsigned short m_defaultBlockSize = 0;
    unsigned short m_maxBlockSize = 0;
    unsigned char m_overviewLevel = 4;
    double m_overviewCompressionRatio = 0.0;
    double m_overviewMinArea = 16384.0;
};

}  // namespace Quenlo
