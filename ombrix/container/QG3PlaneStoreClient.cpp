/*
 * Fetches one subblock's planes through the derived class's getSubblockDataInternal and, on
 * request, passes them one by one to the lock for deciphering. The component set decides how many
 * slot groups are visited.
 */
#include "QG3PlaneStoreClient.h"

#include "QG3ImageInfo.h"
#include "QG3PlaneStore.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNLock.h"

namespace Quenlo {

QG3PlaneStoreClient::QG3PlaneStoreClient(const QG3PlaneStore& store, QNLock* lock)
    : m_store(&store), m_info(&store.getImageInfo()), m_lock(lock) {
    m_components.setNumComponents(m_info->getNumBands());
}

QNStatus QG3PlaneStoreClient::getSubblockData(uint8_t subband, uint32_t subblock,
                                              QG3SubblockData& data, bool unlock) const {
    QNStatus status = getSubblockDataInternal(subband, subblock, data);
    // A failed fetch returns its error here; a request without unlock, or planes that are not
    // locked, returns the fetch's success.
    if (status != 0 || !unlock || !m_info->arePlanesLocked()) return status;
    const uint32_t groups = m_components.getNumSelected();
    const uint32_t slots = uint32_t(data.getNumBands()) * QG3SubblockData::kPlanes;
    for (uint32_t i = 0; i < groups; ++i) {
        for (uint32_t j = 0; j < QG3SubblockData::kPlanes; ++j) {
            // Slots lie in groups of kPlanes, one group per selected component: group 2, plane 1
            // is slot 2 * kPlanes + 1.
            const uint32_t slot = i * QG3SubblockData::kPlanes + j;
            // The selection may hold more components than the data has bands, so the slot is
            // checked before the array is touched.
            if (slot >= slots) return QN_STS_QG3_BAD_ARGUMENT;
            QG3PlaneData& plane = data.getPlanes()[slot];
            if (!plane.isPresent() || plane.m_length == 0) continue;
            // The key follows from the plane's key id or its subband and subblock, never from
            // the component, so the slot group stands in for it.
            const QG3PlaneDesc desc(subband, subblock, uint16_t(i), uint8_t(j));
            if ((status = QNLock::MyUnlock(m_lock, desc, plane)) != 0) return status;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
