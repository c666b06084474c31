#pragma once

#include <cstdint>

#include "QG3ComponentSet.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class QG3PlaneStore;
class QG3SubblockData;
class QNLock;

// One decoder's handle on a plane store: fetches the planes of one subblock for the selected
// components and deciphers them. One thread at a time; clients of one store run in parallel.
class QG3PlaneStoreClient {
public:
    // Selects every band of the image; throws QNUtilException(8) when memory runs out.
    QG3PlaneStoreClient(const QG3PlaneStore& store, QNLock* lock);
    QG3PlaneStoreClient(const QG3PlaneStoreClient&) = delete;
    QG3PlaneStoreClient& operator=(const QG3PlaneStoreClient&) = delete;
    virtual ~QG3PlaneStoreClient() = default;

    virtual bool hasSubblock(uint8_t subband, uint32_t subblock) const = 0;
    virtual bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const = 0;
    virtual uint32_t countSubblocksInRange(uint8_t subband, uint32_t first,
                                           uint32_t last) const = 0;
    // The subblock's planes without deciphering; a subblock without data comes back with every
    // slot absent and status 0.
    virtual QNStatus getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                             QG3SubblockData& data) const = 0;

    // As getSubblockDataInternal; with `unlock`, the planes of a locked image are deciphered
    // (QN_STS_QG3_SECURITY without a lock or a content key).
    QNStatus getSubblockData(uint8_t subband, uint32_t subblock, QG3SubblockData& data,
                             bool unlock) const;

    QG3ComponentSet& getComponents() { return m_components; }
    const QG3ComponentSet& getComponents() const { return m_components; }
    const QG3ImageInfo& getImageInfo() const { return *m_info; }
    QNLock* getLock() const { return m_lock; }

protected:
    const QG3PlaneStore* m_store;
    const QG3ImageInfo* m_info;
    QG3ComponentSet m_components;
    QNLock* m_lock;
};

}  // namespace Quenlo
