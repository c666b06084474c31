/*
 * Declares the settings interface that a concrete encoder builds on. The derived class supplies
 * the largest subblock size and calls setupOptimizationDrivers with its image info; after that the
 * setters can be used. The drivers are owned here, while the delegates and the image info are
 * borrowed. Getters come in two kinds: static defaults that need no setup, and current values,
 * read mainly from the driver's output info.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "QG3FormatTypes.h"
#include "QG3OptimizationDriver.h"
#include "QG3OptimizerTypes.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QNIInterruptDelegate;
class QNIMaskSource;
class QNIProgressDelegate;

// The rate and quality settings of an encode, carried into the whole-image optimisation driver.
// Setters answering bool leave everything unchanged when they refuse.
class QG3CompressionOptions {
public:
    // The restriction holds for the object's whole life; when true, setPlanesetOrder accepts pipe
    // order alone.
    explicit QG3CompressionOptions(bool orderRestriction) : m_orderRestriction(orderRestriction) {}
    QG3CompressionOptions(const QG3CompressionOptions&) = delete;
    QG3CompressionOptions& operator=(const QG3CompressionOptions&) = delete;
    virtual ~QG3CompressionOptions();

    // Both delegates are handed over when a driver is built, so set them before
    // setupOptimizationDrivers.
    void setProgressDelegate(QNIProgressDelegate* d) { m_progress = d; }
    QNIProgressDelegate* getProgressDelegate() const { return m_progress; }
    void setInterruptDelegate(QNIInterruptDelegate* d) { m_interrupt = d; }
    QNIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }

    // Replaces the whole-image driver and drops any region driver. The info must stay alive, as
    // makeROIDriver reads it again later.
    QNStatus setupOptimizationDrivers(const QG3ImageInfo* info);

    static QG3PlanesetOrder getDefaultPlanesetOrder() { return QG3_PLANESET_ORDER_PIPE; }
    static QG3PlanesetStyle getDefaultPlanesetStyle() { return QG3_PLANESET_STYLE_DATA_FIRST; }
    static QG3OptimizerType getDefaultOptimizerType() { return QG3_OPTIMIZER_ONE_PASS; }
    static bool getDefaultMSEStorage() { return QG3OptimizerDefaults::MSE_STORAGE; }

    bool getMSEStorage() const;
    bool setMSEStorage(bool on);
    QG3OptimizerType getOptimizerType() const { return m_type; }
    bool setOptimizerType(QG3OptimizerType type);
    // Refused (false): a weight or frequency balance not above 0, a sharpness outside 0 … 1.
    bool setOptimizerWeight(float w);
    bool setOptimizerKWeight(float w);
    bool setOptimizerFrequencyBalance(float f);
    bool setOptimizerSharpness(float s);
    bool setTargetFilesize(int64_t bytes, bool countsWrittenBytes);
    bool setTargetQuality(double quality);
    QNStatus setTargetGroupsizes(uint16_t groups, const uint16_t* map, const int64_t* sizes);
    // The region of interest, with its own budget or quality: made on the first call from the
    // whole-image settings given so far.
    QNStatus setROISupport(const QNIGeomRect<int, true>& rectangle, uint8_t firstLevel,
                           uint8_t lastLevel, float weight);
    QNStatus setROIMask(QNIMaskSource& mask, uint8_t firstLevel, uint8_t lastLevel, float weight);
    bool setROITargetFilesize(int64_t bytes, bool countsWrittenBytes);
    bool setROITargetQuality(double quality);
    QNStatus setROITargetGroupsizes(uint16_t groups, const uint16_t* map, const int64_t* sizes);
    QNStatus setIconBias(int bias, QNIMaskSource* mask);
    bool setPlanesetStyle(QG3PlanesetStyle style);
    bool setPlanesetOrder(QG3PlanesetOrder order);
    // Virtual because a derived class with an image info of its own has to keep that one in step
    // with the driver's.
    virtual bool setSubblockSize(uint16_t size);
    // Depends on the image, so the derived class answers it; it bounds setSubblockSize and the
    // default size.
    virtual uint16_t getMaxSubblockSize() const = 0;
    static uint16_t getMinSubblockSize() { return 5; }
    uint16_t getSubblockSize() const;
    uint16_t getDefaultSubblockSize() const;

    // The info given at setup. getNewImageInfo is the driver's output info, where later settings
    // land, so the two can differ.
    const QG3ImageInfo* getOldImageInfo() const { return m_info; }
    const QG3ImageInfo* getNewImageInfo() const;
    // Borrowed, and null before setup.
    QG3OptimizationDriver* getDriver() const { return m_driver.get(); }
    // Null without a region of interest.
    QG3OptimizationDriver* getROIDriver() const { return m_roiDriver.get(); }

protected:
    bool mseAllowed() const;
    // Makes the region driver on the first call; later calls just change its weight.
    QNStatus makeROIDriver(float weight);

    QNIProgressDelegate* m_progress = nullptr;
    QNIInterruptDelegate* m_interrupt = nullptr;
    std::unique_ptr<QG3OptimizationDriver> m_driver;
    // Stays null until a region is accepted, and the region targets are refused meanwhile.
    std::unique_ptr<QG3OptimizationDriver> m_roiDriver;
    // Kept here and not in the driver, so it survives a new setup.
    QG3OptimizerType m_type = QG3_OPTIMIZER_ONE_PASS;
    const QG3ImageInfo* m_info = nullptr;
    bool m_orderRestriction;
};

}  // namespace Quenlo
