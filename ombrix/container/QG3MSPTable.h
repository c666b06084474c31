#pragma once

#include <cstdint>

#include "QG3PlaneDesc.h"
#include "QG3PlaneOffset.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3FilePlaneReader;
class QG3ImageInfo;

// Where the stored planes of each subblock begin: filled once while a planeset is indexed, then
// read by any number of threads (lookups change only the state of the reader passed in).
class QG3MSPTable {
public:
    explicit QG3MSPTable(const QG3ImageInfo& info) : m_info(info) {}
    QG3MSPTable(const QG3MSPTable&) = delete;
    QG3MSPTable& operator=(const QG3MSPTable&) = delete;
    virtual ~QG3MSPTable() = default;

    // Records a subblock's first plane record.
    virtual QNStatus addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) = 0;
    // Where to start reading the subblock of desc; found false for a subblock without data.
    virtual QNStatus lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& reader, bool& found,
                               QG3PlaneDesc& start, int64_t& secondPosition,
                               int64_t& firstPosition) const = 0;
    virtual bool hasSubblock(uint8_t subband, uint32_t subblock) const = 0;
    // Inclusive range.
    virtual bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const = 0;
    virtual uint32_t countSubblocksInRange(uint8_t subband, uint32_t first,
                                           uint32_t last) const = 0;
    // Bytes the table holds.
    virtual uint64_t getMemoryUsage() const = 0;

protected:
    const QG3ImageInfo& m_info;
};

}  // namespace Quenlo
