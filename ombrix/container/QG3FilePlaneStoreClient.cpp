/*
 * Gives one user of a shared file index its own reader, so that stream state stays out of the
 * store. Presence and count queries go straight to the store and need no reader. Subblock reads
 * pass the client's reader and selected components to the store, which looks up the position and
 * reads through that reader.
 */
#include "QG3FilePlaneStoreClient.h"

#include "QG3FilePlaneReader.h"
#include "QG3FilePlaneStore.h"
#include "QG3Status.h"

namespace Quenlo {

QG3FilePlaneStoreClient::QG3FilePlaneStoreClient(const QG3FilePlaneStore& store,
                                                 QG3FilePlaneReader* reader, QNLock* lock)
    : QG3PlaneStoreClient(store, lock), m_fileStore(&store), m_reader(reader) {}

QG3FilePlaneStoreClient::~QG3FilePlaneStoreClient() { delete m_reader; }

bool QG3FilePlaneStoreClient::hasSubblock(uint8_t subband, uint32_t subblock) const {
    return m_fileStore->hasSubblock(subband, subblock);
}

bool QG3FilePlaneStoreClient::hasSubblocksInRange(uint8_t subband, uint32_t first,
                                                  uint32_t last) const {
    return m_fileStore->hasSubblocksInRange(subband, first, last);
}

uint32_t QG3FilePlaneStoreClient::countSubblocksInRange(uint8_t subband, uint32_t first,
                                                        uint32_t last) const {
    return m_fileStore->countSubblocksInRange(subband, first, last);
}

// Component and plane are marked invalid because the request names a whole subblock; m_components
// makes the selection. The found flag is dropped, so an absent subblock shows up as success with
// invalid data.
QNStatus QG3FilePlaneStoreClient::getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                                          QG3SubblockData& data) const {
    if (m_reader == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    bool found = false;
    return m_fileStore->getSubblockData(
        QG3PlaneDesc(subband, subblock, QG3PlaneDesc::m_invalid_component,
                     QG3PlaneDesc::m_invalid_plane),
        m_components, *m_reader, found, data);
}

QNStatus QG3FilePlaneStoreClient::openStream() const {
    return m_reader != nullptr ? m_reader->openStream() : QN_STS_QG3_BAD_CONTEXT;
}

QNStatus QG3FilePlaneStoreClient::closeStream() const {
    return m_reader != nullptr ? m_reader->closeStream() : QN_STS_QG3_BAD_CONTEXT;
}

}  // namespace Quenlo
