/*
 * Remembers a single scan position with the subblock row and column worked out from it; each add
 * replaces the one before.
 */
#include "QG3PartialMSPTableCache.h"

#include "QG3ImageInfo.h"

namespace Quenlo {

QG3PartialMSPTableCache::QG3PartialMSPTableCache(const QG3ImageInfo& info) : m_info(info) {
    m_desc.setInvalid();
}

void QG3PartialMSPTableCache::add(const QG3PlaneDesc& desc, int64_t first, int64_t second) {
    m_desc = desc;
    m_first = first;
    m_second = second;
    m_info.getSubblockRowCol(desc.m_subband, desc.m_subblock, m_row, m_column);
    m_valid = true;
}

bool QG3PartialMSPTableCache::lookup(const QG3PlaneDesc& desc, QG3PlaneDesc& start, int64_t& first,
                                     int64_t& second) const {
    if (!m_valid || desc.m_subband != m_desc.m_subband) return false;
    uint16_t row, column;
    m_info.getSubblockRowCol(desc.m_subband, desc.m_subblock, row, column);
    // Scans only run forward, so with column 5 cached, column 7 of the same row can start there
    // but column 4 cannot.
    if (row != m_row || column < m_column) return false;
    start = m_desc;
    first = m_first;
    second = m_second;
    return true;
}

}  // namespace Quenlo
