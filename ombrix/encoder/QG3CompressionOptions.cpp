/*
 * Checks encode settings and hands them to the optimisation drivers: one for the whole image and,
 * once a region is given, a second one for that region. setupOptimizationDrivers has to come
 * first, because the values are held by the driver and not here. The planeset and subblock setters
 * write into the driver's output image info, which getNewImageInfo exposes. The region driver
 * copies the whole-image settings at the moment it is made, so those belong before the first
 * region call and the region's own targets after it.
 */
#include "QG3CompressionOptions.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3Status.h"

namespace Quenlo {

QG3CompressionOptions::~QG3CompressionOptions() = default;

QNStatus QG3CompressionOptions::setupOptimizationDrivers(const QG3ImageInfo* info) {
    if (info == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    m_info = info;
    // A region driver left from an earlier setup was built on the previous image info, so it goes
    // before the new one is made.
    m_roiDriver.reset();
    m_driver.reset(new (std::nothrow) QG3OptimizationDriver(m_progress, m_interrupt, *info));
    if (!m_driver) return QN_STS_QG3_OUT_OF_MEMORY;
    m_driver->getOutputInfo().setPlanesetOrder(QG3_PLANESET_ORDER_PIPE);
    m_driver->getOutputInfo().setPlanesetStyle(QG3_PLANESET_STYLE_DATA_FIRST);
    return QN_STS_SUCCESS;
}

// Plane distortion values are always allowed by the tool's image info.
bool QG3CompressionOptions::mseAllowed() const { return m_driver != nullptr; }

bool QG3CompressionOptions::getMSEStorage() const {
    return m_driver && m_driver->getOutputInfo().isMSEStored();
}

bool QG3CompressionOptions::setMSEStorage(bool on) {
    if (!m_driver || (on && !mseAllowed())) return false;
    m_driver->getOutputInfo().setMSEStored(on);
    return true;
}

bool QG3CompressionOptions::setOptimizerType(QG3OptimizerType type) {
    // The type is checked before m_type changes, so a refused value leaves the earlier choice
    // standing.
    if (!m_driver || (type != QG3_OPTIMIZER_ONE_PASS && type != QG3_OPTIMIZER_TWO_PASS)) {
        return false;
    }
    m_type = type;
    if (type == QG3_OPTIMIZER_TWO_PASS) m_driver->setUsePipeFilter(true);
    return true;
}

// The weights divide by powers of the frequency balance and scale the luminance band's
// distortion; a balance or weight at or below zero (or not a number) gives infinite or
// vanishing weights, so the rate allocation starves the coarse levels or the luminance and
// returns a near-blank image as a success. The sharpness blends towards the nominal distortion
// and means nothing outside 0 … 1.
namespace {
// Infinity would pass the comparison with 0; isfinite is what refuses it.
bool positive(float v) { return std::isfinite(v) && v > 0.0f; }
}  // namespace

bool QG3CompressionOptions::setOptimizerWeight(float w) {
    if (!positive(w)) return false;
    if (m_driver) m_driver->setWeight(w);
    return true;
}

bool QG3CompressionOptions::setOptimizerKWeight(float w) {
    if (m_driver) m_driver->setKWeight(w);
    return true;
}

bool QG3CompressionOptions::setOptimizerFrequencyBalance(float f) {
    if (!positive(f)) return false;
    if (m_driver) m_driver->setFrequencyBalance(f);
    return true;
}

bool QG3CompressionOptions::setOptimizerSharpness(float s) {
    // Written as a negated range test because comparisons with NaN are false: NaN is refused here,
    // while s < 0 || s > 1 would let it through.
    if (!(s >= 0.0f && s <= 1.0f)) return false;
    if (m_driver) m_driver->setNominalization(s);
    return true;
}

bool QG3CompressionOptions::setTargetFilesize(int64_t bytes, bool countsWrittenBytes) {
    // mseAllowed is true just when there is a driver, which is what makes the dereference below
    // valid.
    if (!mseAllowed()) return false;
    m_driver->setFilesizeTarget(bytes, countsWrittenBytes);
    return true;
}

bool QG3CompressionOptions::setTargetQuality(double quality) {
    if (!mseAllowed()) return false;
    m_driver->setTargetQuality(quality);
    return true;
}

QNStatus QG3CompressionOptions::setTargetGroupsizes(uint16_t groups, const uint16_t* map,
                                                    const int64_t* sizes) {
    // Bad context means that setupOptimizationDrivers has not made a driver yet.
    if (!m_driver) return QN_STS_QG3_BAD_CONTEXT;
    return m_driver->setGroupsizeTarget(groups, map, sizes);
}

QNStatus QG3CompressionOptions::makeROIDriver(float weight) {
    if (!m_driver) return QN_STS_QG3_BAD_CONTEXT;
    if (!m_roiDriver) {
        // Held locally until the settings are copied, so a failure leaves m_roiDriver null and the
        // next region call starts afresh.
        std::unique_ptr<QG3OptimizationDriver> driver(
            new (std::nothrow) QG3OptimizationDriver(m_progress, m_interrupt, *m_info));
        if (!driver) return QN_STS_QG3_OUT_OF_MEMORY;
        if (QNStatus status = driver->copySettings(*m_driver)) return status;
        // Order and style are set after copySettings, so the region driver ends up with these two
        // values whatever the whole-image driver was given.
        driver->getOutputInfo().setPlanesetOrder(QG3_PLANESET_ORDER_PIPE);
        driver->getOutputInfo().setPlanesetStyle(QG3_PLANESET_STYLE_DATA_FIRST);
        m_roiDriver = std::move(driver);
    }
    // Reached for an existing region driver too, so a further region call replaces the weight
    // without copying the whole-image settings again.
    return m_roiDriver->setROIWeight(weight);
}

QNStatus QG3CompressionOptions::setROISupport(const QNIGeomRect<int, true>& rectangle,
                                              uint8_t firstLevel, uint8_t lastLevel, float weight) {
    // Has to be read before makeROIDriver, which fills m_roiDriver and would make this false.
    const bool fresh = !m_roiDriver;
    QNStatus status = makeROIDriver(weight);
    if (status == QN_STS_SUCCESS)
        status = m_roiDriver->setNewSupport(rectangle, firstLevel, lastLevel, true);
    // A refused first region leaves none: a region driver without its region would take
    // the whole image at the region's budget.
    if (status != QN_STS_SUCCESS && fresh) m_roiDriver.reset();
    return status;
}

QNStatus QG3CompressionOptions::setROIMask(QNIMaskSource& mask, uint8_t firstLevel,
                                           uint8_t lastLevel, float weight) {
    const bool fresh = !m_roiDriver;
    QNStatus status = makeROIDriver(weight);
    if (status == QN_STS_SUCCESS)
        status = m_roiDriver->setNewMask(mask, firstLevel, lastLevel, true);
    // Drops just a driver made by this very call; one that already held a region stays in place
    // when the new mask is refused.
    if (status != QN_STS_SUCCESS && fresh) m_roiDriver.reset();
    return status;
}

bool QG3CompressionOptions::setROITargetFilesize(int64_t bytes, bool countsWrittenBytes) {
    // Needs an earlier setROISupport or setROIMask, since there is no driver to hold the region's
    // budget before that.
    if (!mseAllowed() || !m_roiDriver) return false;
    m_roiDriver->setFilesizeTarget(bytes, countsWrittenBytes);
    return true;
}

bool QG3CompressionOptions::setROITargetQuality(double quality) {
    if (!mseAllowed() || !m_roiDriver) return false;
    m_roiDriver->setTargetQuality(quality);
    return true;
}

QNStatus QG3CompressionOptions::setROITargetGroupsizes(uint16_t groups, const uint16_t* map,
                                                       const int64_t* sizes) {
    if (!m_roiDriver) return QN_STS_QG3_BAD_CONTEXT;
    return m_roiDriver->setGroupsizeTarget(groups, map, sizes);
}

QNStatus QG3CompressionOptions::setIconBias(int bias, QNIMaskSource* mask) {
    if (!m_driver) return QN_STS_QG3_BAD_CONTEXT;
    // The whole-image driver goes first, and its refusal ends the call before the region driver is
    // touched.
    if (QNStatus status = m_driver->setIconBias(bias, mask)) return status;
    return m_roiDriver ? m_roiDriver->setIconBias(bias, mask) : QN_STS_SUCCESS;
}

bool QG3CompressionOptions::setPlanesetStyle(QG3PlanesetStyle style) {
    if (!m_driver ||
        (style != QG3_PLANESET_STYLE_INTERLEAVED && style != QG3_PLANESET_STYLE_DATA_FIRST)) {
        return false;
    }
    m_driver->getOutputInfo().setPlanesetStyle(style);
    return true;
}

bool QG3CompressionOptions::setPlanesetOrder(QG3PlanesetOrder order) {
    // Under the restriction pipe order is the one value accepted; without it any order is passed
    // on.
    if (!m_driver || (m_orderRestriction && order != QG3_PLANESET_ORDER_PIPE)) return false;
    m_driver->getOutputInfo().setPlanesetOrder(order);
    return true;
}

bool QG3CompressionOptions::setSubblockSize(uint16_t size) {
    if (!m_driver || size < getMinSubblockSize() || size > getMaxSubblockSize()) return false;
    QG3ImageInfo& info = m_driver->getOutputInfo();
    const uint16_t old = info.getSubblockSize();
    info.setSubblockSize(size);
    // The level shapes depend on the subblock size and are rebuilt at once. On failure, putting
    // the old number back is not enough, so setup_subbands runs again to restore the shapes that
    // go with it.
    if (info.setup_subbands() != 0) {
        info.setSubblockSize(old);
        info.setup_subbands();
        return false;
    }
    return true;
}

uint16_t QG3CompressionOptions::getSubblockSize() const {
    return m_driver ? m_driver->getOutputInfo().getSubblockSize() : 0;
}

uint16_t QG3CompressionOptions::getDefaultSubblockSize() const {
    // A larger side of 1000 gives 64 where the derived class allows that much, while a limit of 40
    // gives 40.
    return std::min<uint16_t>(getMaxSubblockSize(), 64);
}

const QG3ImageInfo* QG3CompressionOptions::getNewImageInfo() const {
    // Points into the driver, so the pointer ends with it, for instance at the next
    // setupOptimizationDrivers.
    return m_driver ? &m_driver->getOutputInfo() : nullptr;
}

}  // namespace Quenlo
