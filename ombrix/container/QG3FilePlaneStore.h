#pragma once

#include <cstdint>

#include "QG3MemoryModel.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneOffset.h"
#include "QG3PlaneStore.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ComponentSet;
class QG3FilePlaneReader;
class QG3MSPTable;
class QG3SubblockData;

// The index of a planeset in a file: which subblocks have data and where their records begin,
// in a full or partial subblock table. Filled once by initialize, then read concurrently.
class QG3FilePlaneStore : public QG3PlaneStore {
public:
    QG3FilePlaneStore(const QG3ImageInfo& info, QG3MemoryModel model)
        : QG3PlaneStore(info), m_model(model) {
        m_last.setInvalid();
    }
    ~QG3FilePlaneStore() override;

    // Reads every plane length through the reader (opened and closed around it).
    // QN_STS_QG3_STATUS_INVALID for a model other than full or partial.
    QNStatus initialize(QG3FilePlaneReader& reader);
    // Records the first plane record of each subblock; a table that cannot record it fails the
    // indexing.
    QNStatus addData(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset);

    bool hasSubblock(uint8_t subband, uint32_t subblock) const;
    bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const;
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const;
    // Every slot of `data` absent, then the subblock's records for the selected components.
    QNStatus getSubblockData(const QG3PlaneDesc& desc, const QG3ComponentSet& components,
                             QG3FilePlaneReader& reader, bool& found, QG3SubblockData& data) const;

    QG3MemoryModel getMemoryModel() const { return m_model; }
    // Null before initialize.
    const QG3MSPTable* getTable() const { return m_table; }
    uint64_t getMemoryUsage() const;

private:
    QG3MSPTable* m_table = nullptr;
    uint32_t* m_counts = nullptr;
    QG3PlaneDesc m_last;
    bool m_anyRecorded = false;
    QG3MemoryModel m_model;
};

}  // namespace Quenlo
