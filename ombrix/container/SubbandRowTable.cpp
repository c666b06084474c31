/*
 * Records which subblocks of one subband have data, as a bit map per subblock row beside the
 * position of the first record added to that row. A row is allocated when addMSP first meets it;
 * the queries turn a subblock number into row and column and read the bits. A null row entry means
 * no data.
 */
#include "SubbandRowTable.h"

#include <new>

#include "QG3ImageInfo.h"
#include "QG3Status.h"

namespace Quenlo {

SubbandRowTable* SubbandRowTable::create(const QG3ImageInfo& info, uint8_t subband) {
    const uint16_t rows = info.getSubband(subband).subblockRows;
    SubbandRowTable* table = new (std::nothrow) SubbandRowTable(info, subband, rows);
    if (table == nullptr) return nullptr;
    // The trailing parentheses null the entries; getRow and the destructor take a non-null pointer
    // for a finished row.
    table->m_rows = new (std::nothrow) RowEntry*[rows ? rows : 1]();
    if (table->m_rows == nullptr) {
        delete table;
        return nullptr;
    }
    return table;
}

SubbandRowTable::~SubbandRowTable() {
    // Null only when create could not allocate the row array and deletes the half-built table.
    if (m_rows == nullptr) return;
    for (uint32_t r = 0; r < m_rowCount; ++r) {
        if (m_rows[r] != nullptr) delete[] m_rows[r]->columns;
        delete m_rows[r];
    }
    delete[] m_rows;
}

uint32_t SubbandRowTable::bitBytes() const {
    // Rounds up to whole bytes: 9 columns give (9 + 7) / 8 = 2.
    return (uint32_t(m_info.getSubband(m_subband).subblockColumns) + 7) / 8;
}

QNStatus SubbandRowTable::addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) {
    uint16_t row, column;
    m_info.getSubblockRowCol(m_subband, desc.m_subblock, row, column);
    if (row >= m_rowCount) return QN_STS_QG3_BAD_ARGUMENT;
    RowEntry*& entry = m_rows[row];
    if (entry == nullptr) {
        RowEntry* created = new (std::nothrow) RowEntry;
        if (created == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        created->columns = new (std::nothrow) uint8_t[bitBytes()]();
        if (created->columns == nullptr) {
            delete created;
            return QN_STS_QG3_OUT_OF_MEMORY;
        }
        // Only the record that creates the row sets its position; later ones just add their bit,
        // so the order of calls decides which record is kept.
        created->second = offset.second;
        created->first = offset.first;
        created->column = column;
        created->component = desc.m_component;
        created->plane = desc.m_plane;
        // Linked only once its bit map exists, so running out of memory leaves the row null.
        entry = created;
        ++m_usedRows;
    }
    // Column 10 sets bit 2 of byte 1; adding a subblock again changes nothing.
    entry->columns[column / 8] |= uint8_t(1u << (column % 8));
    return QN_STS_SUCCESS;
}

bool SubbandRowTable::hasSubblock(uint32_t subblock) const {
    uint16_t row, column;
    m_info.getSubblockRowCol(m_subband, subblock, row, column);
    const RowEntry* entry = getRow(row);
    return entry != nullptr && (entry->columns[column / 8] >> (column % 8)) & 1;
}

uint32_t SubbandRowTable::countSubblocksInRange(uint32_t first, uint32_t last) const {
    uint16_t row, firstColumn, lastRow, lastColumn;
    m_info.getSubblockRowCol(m_subband, first, row, firstColumn);
    m_info.getSubblockRowCol(m_subband, last, lastRow, lastColumn);
    const RowEntry* entry = getRow(row);
    // Only the columns are compared; the row of `last` is not looked at.
    if (entry == nullptr || lastColumn < firstColumn) return 0;
    uint32_t count = 0;
    for (uint32_t c = firstColumn; c <= lastColumn; ++c)
        count += (entry->columns[c / 8] >> (c % 8)) & 1;
    return count;
}

bool SubbandRowTable::hasSubblocksInRange(uint32_t first, uint32_t last) const {
    return countSubblocksInRange(first, last) > 0;
}

uint64_t SubbandRowTable::getMemoryUsage() const {
    return sizeof(*this) + uint64_t(m_rowCount) * sizeof(RowEntry*) +
           uint64_t(m_usedRows) * (sizeof(RowEntry) + bitBytes());
}

}  // namespace Quenlo
