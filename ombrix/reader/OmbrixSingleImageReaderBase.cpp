/*
 * Ties a reader stage to its stage manager by reference count: init takes a reference and the
 * destructor gives it back, so the manager outlives its stages. The scene queries work from the
 * stage's own metadata and magnification range.
 */
#include "OmbrixSingleImageReaderBase.h"

#include "OmbrixImageStageManager.h"
#include "QNIMetadataAcc.h"
#include "QNIModificationFlags.h"

namespace Quenlo {

OmbrixSingleImageReaderBase::OmbrixSingleImageReaderBase(bool ownBandSelection)
    : QNIGeoImageReader(ownBandSelection) {}

OmbrixSingleImageReaderBase::~OmbrixSingleImageReaderBase() {
    if (m_manager) m_manager->release();
}

QNStatus OmbrixSingleImageReaderBase::init(OmbrixImageStageManager* manager) {
    if (manager == m_manager) return QN_STS_SUCCESS;
    // Retained before the old manager is released, in case that one holds the last other reference
    // to it.
    if (manager) manager->retain();
    if (m_manager) m_manager->release();
    m_manager = manager;
    return QN_STS_SUCCESS;
}

int64_t OmbrixSingleImageReaderBase::getEncodingCost(const QNIScene&) const { return 0; }

uint32_t OmbrixSingleImageReaderBase::getModifications(const QNIScene& scene) const {
    unsigned flags = QNI_MOD_UNKNOWN;
    QNIMetadataAcc(getMetadata()).get_modifications(flags);
    const double mag = scene.getMag();
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) {
        flags |= QNI_MOD_SCALED;
    }
    return flags;
}

}  // namespace Quenlo
