/*
 * Finds a record through the band's offset table and reads it through the subband, refusing
 * offsets that lie outside the subband.
 */
#include "FileBand.h"

#include "QG2FileSubbandInfo.h"
#include "QG2Status.h"

namespace Quenlo {

int64_t FileBand::getRecordLength(uint32_t k) const {
    const std::vector<uint32_t>& offsets = m_data.m_recordOffsets;
    // With offsets 100 and 160 and a band end of 200, the lengths are 60 and 40.
    const int64_t next = k + 1 < offsets.size() ? offsets[k + 1] : m_end;
    return next - int64_t(offsets[k]);
}

QNStatus FileBand::getRecord(uint32_t k, const uint8_t*& data, uint32_t& length) {
    if (k >= m_data.m_numRecords) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 record index");
    const int64_t start = m_data.m_recordOffsets[k];
    const int64_t size = getRecordLength(k);
    if (size < 0 || start < m_subband.getOffset() || start + size > m_subband.getEnd())
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 record offsets");
    length = static_cast<uint32_t>(size);
    return m_subband.fillData(static_cast<uint32_t>(start), length + 2, data);
}

}  // namespace Quenlo
