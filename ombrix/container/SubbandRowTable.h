#pragma once

#include <cstdint>

#include "QG3PlaneDesc.h"
#include "QG3PlaneOffset.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;

// The partial table of one subband: per subblock row the first record of its first subblock
// with data, and a bit per column saying which subblocks of the row have data.
class SubbandRowTable {
public:
    struct RowEntry {
        int64_t second;
        int64_t first;
        uint16_t column;
        uint16_t component;
        uint8_t plane;
        uint8_t* columns;
    };

    // Null when memory runs out.
    static SubbandRowTable* create(const QG3ImageInfo& info, uint8_t subband);
    SubbandRowTable(const SubbandRowTable&) = delete;
    SubbandRowTable& operator=(const SubbandRowTable&) = delete;
    ~SubbandRowTable();

    QNStatus addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset);
    bool hasSubblock(uint32_t subblock) const;
    // Within the row of `first`; false or 0 when last's column lies left of first's.
    bool hasSubblocksInRange(uint32_t first, uint32_t last) const;
    uint32_t countSubblocksInRange(uint32_t first, uint32_t last) const;
    // Null for a row without data.
    const RowEntry* getRow(uint16_t row) const { return row < m_rowCount ? m_rows[row] : nullptr; }
    uint64_t getMemoryUsage() const;

private:
    SubbandRowTable(const QG3ImageInfo& info, uint8_t subband, uint16_t rowCount)
        : m_info(info), m_subband(subband), m_rowCount(rowCount) {}

    uint32_t bitBytes() const;

    const QG3ImageInfo& m_info;
    uint8_t m_subband;
    uint16_t m_rowCount;
    RowEntry** m_rows = nullptr;
    uint32_t m_usedRows = 0;
};

}  // namespace Quenlo
