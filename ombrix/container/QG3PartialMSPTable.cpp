/*
 * Records where the planes of each subblock row start and answers lookups by scanning forward from
 * there. Entries go from addMSP into the row table of their subband, which is made on first use. A
 * lookup starts at the row's entry or at the position left in the reader's cache, lets the reader
 * advance to the wanted subblock and stores the position reached. That scan state is kept with the
 * reader, so a lookup leaves the table itself unchanged.
 */
#include "QG3PartialMSPTable.h"

#include <new>

#include "QG3FilePlaneReader.h"
#include "QG3ImageInfo.h"
#include "QG3PartialMSPTableCache.h"
#include "QG3Status.h"
#include "SubbandRowTable.h"

namespace Quenlo {

QG3PartialMSPTable::SubbandTable::~SubbandTable() {
    if (m_tables == nullptr) return;
    for (uint32_t s = 0; s < m_subbandCount; ++s) delete m_tables[s];
    delete[] m_tables;
}

bool QG3PartialMSPTable::SubbandTable::allocate() {
    // The trailing parentheses set every slot to null, which getOrCreate, getMemoryUsage and the
    // destructor take to mean that the subband has no table yet.
    m_tables = new (std::nothrow) SubbandRowTable*[m_subbandCount ? m_subbandCount : 1]();
    return m_tables != nullptr;
}

// A failed creation leaves the slot null, so a later call for the same subband tries again.
QNStatus QG3PartialMSPTable::SubbandTable::getOrCreate(uint8_t subband, SubbandRowTable*& table) {
    if (subband >= m_subbandCount) return QN_STS_QG3_BAD_ARGUMENT;
    if (m_tables[subband] == nullptr) {
        m_tables[subband] = SubbandRowTable::create(m_info, subband);
        if (m_tables[subband] == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    }
    table = m_tables[subband];
    return QN_STS_SUCCESS;
}

uint64_t QG3PartialMSPTable::SubbandTable::getMemoryUsage() const {
    uint64_t bytes = sizeof(*this) + uint64_t(m_subbandCount) * sizeof(SubbandRowTable*);
    for (uint32_t s = 0; s < m_subbandCount; ++s) {
        if (m_tables[s] != nullptr) bytes += m_tables[s]->getMemoryUsage();
    }
    return bytes;
}

// The result takes over table in its constructor; until then each failure path has to delete it
// here. The info is held by reference and must outlive the result.
QG3PartialMSPTable* QG3PartialMSPTable::create(const QG3ImageInfo& info) {
    SubbandTable* table = new (std::nothrow) SubbandTable(info, info.getNumSubbands());
    if (table == nullptr) return nullptr;
    if (!table->allocate()) {
        delete table;
        return nullptr;
    }
    QG3PartialMSPTable* result = new (std::nothrow) QG3PartialMSPTable(info, table);
    if (result == nullptr) delete table;
    return result;
}

QG3PartialMSPTable::~QG3PartialMSPTable() { delete m_table; }

bool QG3PartialMSPTable::inside(uint8_t subband, uint32_t subblock) const {
    if (subband >= m_info.getNumSubbands()) return false;
    const QG3ImageInfo::Subband& s = m_info.getSubband(subband);
    // The product is taken in 64 bits to keep it from wrapping. With 3 rows of 4 columns,
    // subblocks 0 to 11 pass and 12 fails.
    return uint64_t(subblock) < uint64_t(s.subblockRows) * s.subblockColumns;
}

QNStatus QG3PartialMSPTable::addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) {
    if (!inside(desc.m_subband, desc.m_subblock)) return QN_STS_QG3_BAD_ARGUMENT;
    SubbandRowTable* table = nullptr;
    if (QNStatus status = m_table->getOrCreate(desc.m_subband, table)) return status;
    return table->addMSP(desc, offset);
}

bool QG3PartialMSPTable::hasSubblock(uint8_t subband, uint32_t subblock) const {
    if (!inside(subband, subblock)) return false;
    const SubbandRowTable* table = m_table->get(subband);
    return table != nullptr && table->hasSubblock(subblock);
}

bool QG3PartialMSPTable::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
    return countSubblocksInRange(subband, first, last) > 0;
}

// A range with either end outside the subband counts as 0; it is not clipped.
uint32_t QG3PartialMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first,
                                                   uint32_t last) const {
    if (!inside(subband, first) || !inside(subband, last)) return 0;
    const SubbandRowTable* table = m_table->get(subband);
    return table != nullptr ? table->countSubblocksInRange(first, last) : 0;
}

// secondPosition comes before firstPosition in the parameters, and as both are int64_t a swapped
// call still compiles. start is written only when found becomes true.
QNStatus QG3PartialMSPTable::lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& reader,
                                       bool& found, QG3PlaneDesc& start, int64_t& secondPosition,
                                       int64_t& firstPosition) const {
    found = false;
    QG3PartialMSPTableCache* cache =
        dynamic_cast<QG3PartialMSPTableCache*>(reader.getMSPTableCache());
    if (cache == nullptr) {
        cache = new (std::nothrow) QG3PartialMSPTableCache(m_info);
        if (cache == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        reader.setMSPTableCache(cache);
    }
    firstPosition = secondPosition = 0;
    if (!hasSubblock(desc.m_subband, desc.m_subblock)) return QN_STS_SUCCESS;
    const SubbandRowTable* table = m_table->get(desc.m_subband);
    uint16_t row, column;
    m_info.getSubblockRowCol(desc.m_subband, desc.m_subblock, row, column);
    const SubbandRowTable::RowEntry* entry = table->getRow(row);

    QG3PlaneDesc from(desc.m_subband, m_info.getSubblockIndex(desc.m_subband, row, entry->column),
                      entry->component, entry->plane);
    int64_t first = entry->first, second = entry->second;
    // The cache can only move the starting point to the right. With the row's entry at column 2
    // and column 5 cached, a lookup of column 7 scans from 5, while one of column 4 is refused by
    // the cache and scans from 2.
    if (column >= entry->column) {
        QG3PlaneDesc cached;
        int64_t cachedFirst, cachedSecond;
        if (cache->lookup(desc, cached, cachedFirst, cachedSecond)) {
            from = cached;
            first = cachedFirst;
            second = cachedSecond;
        }
    }
    if (from.m_subblock == desc.m_subblock) {
        found = true;
        start = from;
        firstPosition = first;
        secondPosition = second;
        return QN_STS_SUCCESS;
    }
    // The row's entry names its first subblock with data, so one to its left has none; the
    // column bit said otherwise.
    if (column < entry->column) return QN_STS_QG3_CORRUPT;
    QG3PlaneDesc f;
    int64_t fFirst, fSecond;
    QNStatus status =
        reader.advanceToSubblock(from, first, second, desc.m_subblock, f, fFirst, fSecond);
    if (status != 0) return status;
    if (fFirst == 0 && fSecond == 0) return QN_STS_QG3_CORRUPT;
    // Stored before the check below, so a scan that ends without a usable start can still shorten
    // the next one in this row.
    cache->add(f, fFirst, fSecond);
    // The start must not lie past the wanted plane. For component 1, plane 4, a position at
    // component 0, plane 7 is accepted, but component 1, plane 5 leaves found false with a success
    // status.
    if (f.m_subblock == desc.m_subblock &&
        (f.m_component < desc.m_component ||
         (f.m_component == desc.m_component && f.m_plane <= desc.m_plane))) {
        found = true;
        start = f;
        firstPosition = fFirst;
        secondPosition = fSecond;
    }
    return QN_STS_SUCCESS;
}

uint64_t QG3PartialMSPTable::getMemoryUsage() const {
    return sizeof(*this) + m_table->getMemoryUsage();
}

}  // namespace Quenlo
