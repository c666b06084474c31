/*
 * Maps each subblock to the file positions where its plane records begin. initialize creates a
 * full or partial table and then passes this store to the reader, so that addData can fill the
 * table during the pass over the plane lengths. The range and presence queries forward to that
 * table, and getSubblockData turns a table hit into a read at the positions found. addData relies
 * on the table, so it must not run before initialize has made one.
 */
#include "QG3FilePlaneStore.h"

#include <new>

#include "QG3FilePlaneReader.h"
#include "QG3FullMSPTable.h"
#include "QG3ImageInfo.h"
#include "QG3PartialMSPTable.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"

namespace Quenlo {

QG3FilePlaneStore::~QG3FilePlaneStore() {
    delete m_table;
    delete[] m_counts;
}

QNStatus QG3FilePlaneStore::initialize(QG3FilePlaneReader& reader) {
    // A table left by an earlier call blocks a second run, even if that call failed later while
    // reading.
    if (m_table != nullptr) return QN_STS_QG3_BAD_CONTEXT;
    const uint8_t subbands = m_info.getNumSubbands();
    if (m_info.getSubbands() == nullptr && subbands > 0) return QN_STS_QG3_BAD_CONTEXT;
    delete[] m_counts;
    m_counts = new (std::nothrow) uint32_t[subbands ? subbands : 1];
    if (m_counts == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    for (uint32_t s = 0; s < subbands; ++s) {
        const QG3ImageInfo::Subband& subband = m_info.getSubband(uint8_t(s));
        // Widening one factor first makes the product unsigned 32-bit: 3 rows of 4 columns give
        // 12.
        m_counts[s] = uint32_t(subband.subblockRows) * subband.subblockColumns;
    }
    switch (m_model) {
        case QG3_MEMORY_MODEL_FULL:
            m_table = QG3FullMSPTable::create(m_info, subbands, m_counts, m_info.getNumBands());
            break;
        case QG3_MEMORY_MODEL_PARTIAL:
            m_table = QG3PartialMSPTable::create(m_info);
            break;
        default:
            return QN_STS_QG3_STATUS_INVALID;
    }
    if (m_table == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    if (QNStatus status = reader.openStream()) return status;
    const QNStatus status =
        reader.readAllPlaneLengths(*this, reader.getPlanesetPacket().getDataStart());
    const QNStatus closed = reader.closeStream();
    // The stream is closed even after a failed read, and the read's error wins over the close's.
    return status != 0 ? status : closed;
}

QNStatus QG3FilePlaneStore::addData(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) {
    // Compares with the previous record only: for subblocks 5, 5, 6 of one subband, the table
    // receives the first 5 and the 6. A subblock that returns after another one is passed to the
    // table again.
    if (m_anyRecorded && desc.m_subband == m_last.m_subband &&
        desc.m_subblock == m_last.m_subblock) {
        return QN_STS_SUCCESS;
    }
    m_last = desc;
    m_anyRecorded = true;
    return m_table->addMSP(desc, offset);
}

bool QG3FilePlaneStore::hasSubblock(uint8_t subband, uint32_t subblock) const {
    return m_table != nullptr && m_table->hasSubblock(subband, subblock);
}

bool QG3FilePlaneStore::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
    return m_table != nullptr && m_table->hasSubblocksInRange(subband, first, last);
}

uint32_t QG3FilePlaneStore::countSubblocksInRange(uint8_t subband, uint32_t first,
                                                  uint32_t last) const {
    return m_table != nullptr ? m_table->countSubblocksInRange(subband, first, last) : 0;
}

QNStatus QG3FilePlaneStore::getSubblockData(const QG3PlaneDesc& desc,
                                            const QG3ComponentSet& components,
                                            QG3FilePlaneReader& reader, bool& found,
                                            QG3SubblockData& data) const {
    data.setInvalid();
    found = false;
    if (m_table == nullptr) return QN_STS_QG3_BAD_CONTEXT;
    QG3PlaneDesc start;
    int64_t dataPosition = 0, codePosition = 0;
    QNStatus status = m_table->lookupMSP(desc, reader, found, start, dataPosition, codePosition);
    // An absent subblock is no error: the status is zero, found is false and data stays invalid.
    if (status != 0 || !found) return status;
    // The code position comes first in QG3PlaneOffset, the reverse of the lookup's argument order.
    return reader.readPlanesFromSubblock(QG3PlaneOffset{codePosition, dataPosition}, start,
                                         components, data);
}

uint64_t QG3FilePlaneStore::getMemoryUsage() const {
    return m_table != nullptr ? m_table->getMemoryUsage() : 0;
}

}  // namespace Quenlo
