#include "QG3FullMSPTable.h"

#include <new>

#include "QG3Status.h"

namespace Quenlo {

QG3FullMSPTable* QG3FullMSPTable::create(const QG3ImageInfo& info, uint8_t subbandCount,
                                         const uint32_t* subblockCounts, uint16_t bandCount) {
    return new (std::nothrow) QG3FullMSPTable(info, subbandCount, subblockCounts, bandCount);
}

QG3FullMSPTable::~QG3FullMSPTable() {
    if (m_slots != nullptr) {
        for (uint32_t s = 0; s < m_subbandCount; ++s) delete[] m_slots[s];
        delete[] m_slots;
    }
    while (m_pool != nullptr) {
        Block* next = m_pool->next;
        delete m_pool;
        m_pool = next;
    }
}

QNStatus QG3FullMSPTable::addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) {
    if (desc.m_subband >= m_subbandCount || desc.m_subblock >= m_subblockCounts[desc.m_subband]) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    if (m_slots == nullptr) {
        m_slots = new (std::nothrow) Entry**[m_subbandCount]();
        if (m_slots == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        m_slotBytes += uint64_t(m_subbandCount) * sizeof(Entry**);
    }
    Entry**& slots = m_slots[desc.m_subband];
    if (slots == nullptr) {
        const uint32_t count = m_subblockCounts[desc.m_subband];
        slots = new (std::nothrow) Entry*[count]();
        if (slots == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        m_slotBytes += uint64_t(count) * sizeof(Entry*);
    }
    Entry*& slot = slots[desc.m_subblock];
    if (slot != nullptr) return QN_STS_SUCCESS;
    if (m_pool == nullptr || m_pool->fill == kBlockEntries) {
        Block* block = new (std::nothrow) Block;
        if (block == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        block->next = m_pool;
        block->fill = 0;
        m_pool = block;
        ++m_blockCount;
    }
    Entry& entry = m_pool->entries[m_pool->fill++];
    entry.first = offset.first;
    entry.second = offset.second;
    entry.component = desc.m_component;
    entry.plane = desc.m_plane;
    ++m_entryCount;
    slot = &entry;
    return QN_STS_SUCCESS;
}

const QG3FullMSPTable::Entry* QG3FullMSPTable::getEntry(uint8_t subband, uint32_t subblock) const {
    if (m_slots == nullptr || subband >= m_subbandCount || m_slots[subband] == nullptr ||
        subblock >= m_subblockCounts[subband]) {
        return nullptr;
    }
    return m_slots[subband][subblock];
}

QNStatus QG3FullMSPTable::lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& /*reader*/,
                                    bool& found, QG3PlaneDesc& start, int64_t& secondPosition,
                                    int64_t& firstPosition) const {
    found = false;
    const Entry* entry = getEntry(desc.m_subband, desc.m_subblock);
    if (entry == nullptr) return QN_STS_SUCCESS;
    if (entry->component < desc.m_component ||
        (entry->component == desc.m_component && entry->plane <= desc.m_plane)) {
        found = true;
        start = QG3PlaneDesc(desc.m_subband, desc.m_subblock, entry->component, entry->plane);
        secondPosition = entry->second;
        firstPosition = entry->first;
    }
    return QN_STS_SUCCESS;
}

bool QG3FullMSPTable::hasSubblock(uint8_t subband, uint32_t subblock) const {
    return getEntry(subband, subblock) != nullptr;
}

bool QG3FullMSPTable::hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const {
    if (m_slots == nullptr || subband >= m_subbandCount || m_slots[subband] == nullptr) {
        return false;
    }
    for (uint64_t i = first; i <= last && i < m_subblockCounts[subband]; ++i) {
        if (m_slots[subband][i] != nullptr) return true;
    }
    return false;
}

uint32_t QG3FullMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first,
                                                uint32_t last) const {
    if (m_slots == nullptr || subband >= m_subbandCount || m_slots[subband] == nullptr) return 0;
    uint32_t count = 0;
    for (uint64_t i = first; i <= last && i < m_subblockCounts[subband]; ++i) {
        count += m_slots[subband][i] != nullptr;
    }
    return count;
}

uint64_t QG3FullMSPTable::getMemoryUsage() const {
    return m_slotBytes + uint64_t(m_blockCount) * sizeof(Block);
}

}  // namespace Quenlo
