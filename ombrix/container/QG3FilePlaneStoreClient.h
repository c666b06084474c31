#pragma once

#include <cstdint>

#include "QG3PlaneStoreClient.h"

namespace Quenlo {

class QG3FilePlaneReader;
class QG3FilePlaneStore;

// A plane store client over a file store, with its own reader on its own stream.
class QG3FilePlaneStoreClient : public QG3PlaneStoreClient {
public:
    // Takes ownership of the reader; throws QNUtilException(8) as the base does.
    QG3FilePlaneStoreClient(const QG3FilePlaneStore& store, QG3FilePlaneReader* reader,
                            QNLock* lock);
    ~QG3FilePlaneStoreClient() override;

    bool hasSubblock(uint8_t subband, uint32_t subblock) const override;
    bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    QNStatus getSubblockDataInternal(uint8_t subband, uint32_t subblock,
                                     QG3SubblockData& data) const override;

    QNStatus openStream() const;
    QNStatus closeStream() const;
    QG3FilePlaneReader& getReader() const { return *m_reader; }

private:
    const QG3FilePlaneStore* m_fileStore;
    QG3FilePlaneReader* m_reader;
};

}  // namespace Quenlo
