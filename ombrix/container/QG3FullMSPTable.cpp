/*
 * Keeps, per subband, a pointer to one location entry for each subblock that has data. The
 * indexing pass feeds addMSP, which takes entries from pooled blocks and files them in a sorted
 * vector or a slot array; makeSlots moves a subband from the first form to the second, never back.
 * The lookup, presence and count methods work on whichever form the subband is in. All filling has
 * to be over before other threads look anything up, since nothing here locks.
 */
#include "QG3FullMSPTable.h"

#include <algorithm>
#include <new>

#include "QG3Status.h"

namespace Quenlo {

QG3FullMSPTable* QG3FullMSPTable::create(const QG3ImageInfo& info, uint8_t subbandCount,
                                         const uint32_t* subblockCounts, uint16_t) {
    return new (std::nothrow) QG3FullMSPTable(info, subbandCount, subblockCounts);
}

// The slot arrays hold only pointers; the entries live in the pool blocks and go with them.
QG3FullMSPTable::~QG3FullMSPTable() {
    if (m_subbands != nullptr) {
        for (uint32_t s = 0; s < m_subbandCount; ++s) delete[] m_subbands[s].slots;
        delete[] m_subbands;
    }
    while (m_pool != nullptr) {
        Block* next = m_pool->next;
        delete m_pool;
        m_pool = next;
    }
}

// Only the block at the head of the list has room, so a full head means a new block in front of
// it. Blocks are neither resized nor moved, which keeps the pointers held by slots and sparse
// vectors valid until the table is destroyed.
QG3FullMSPTable::Entry* QG3FullMSPTable::newEntry(const QG3PlaneDesc& desc,
                                                  const QG3PlaneOffset& offset) {
    if (m_pool == nullptr || m_pool->fill == kBlockEntries) {
        Block* block = new (std::nothrow) Block;
        if (block == nullptr) return nullptr;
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
    return &entry;
}

QNStatus QG3FullMSPTable::makeSlots(uint8_t subband) {
    Subband& s = m_subbands[subband];
    const uint32_t count = m_subblockCounts[subband];
    // The trailing parentheses set every slot to null, which is how a subblock without data is
    // recognised. If the allocation fails, the sparse entries are untouched and lookups go on
    // using them.
    s.slots = new (std::nothrow) Entry*[count]();
    if (s.slots == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    m_slotBytes += uint64_t(count) * sizeof(Entry*);
    for (const auto& [subblock, entry] : s.sparse) s.slots[subblock] = entry;
    // Swapping with an empty vector gives its capacity back; clear() would keep it.
    Sparse().swap(s.sparse);
    return QN_STS_SUCCESS;
}

// The first entry added for a subblock wins: a repeat returns success and changes nothing. The
// range check comes first because the subblock later indexes the slot array directly.
QNStatus QG3FullMSPTable::addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) {
    if (desc.m_subband >= m_subbandCount || desc.m_subblock >= m_subblockCounts[desc.m_subband]) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    // The subband array is made at the first entry, so a table that stays empty costs almost
    // nothing; the readers therefore test m_subbands for null.
    if (m_subbands == nullptr) {
        m_subbands = new (std::nothrow) Subband[m_subbandCount];
        if (m_subbands == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        m_slotBytes += uint64_t(m_subbandCount) * sizeof(Subband);
    }
    Subband& s = m_subbands[desc.m_subband];
    const uint32_t count = m_subblockCounts[desc.m_subband];
    if (s.slots == nullptr && count <= kSlotsAtOnce) {
        if (QNStatus status = makeSlots(desc.m_subband)) return status;
    }
    if (s.slots != nullptr) {
        Entry*& slot = s.slots[desc.m_subblock];
        if (slot != nullptr) return QN_STS_SUCCESS;
        slot = newEntry(desc, offset);
        return slot != nullptr ? QN_STS_SUCCESS : QN_STS_QG3_OUT_OF_MEMORY;
    }
    // Subblocks come in order within a subband: the entry goes at the end but for a repeat.
    auto at = s.sparse.end();
    if (!s.sparse.empty() && s.sparse.back().first >= desc.m_subblock) {
        // An out-of-order subblock gets its sorted place here, since the binary searches elsewhere
        // rely on the order. With 3, 7 and 9 held, 7 is a repeat and 8 goes in before 9.
        at = std::lower_bound(s.sparse.begin(), s.sparse.end(), desc.m_subblock,
                              [](const auto& e, uint32_t k) { return e.first < k; });
        if (at != s.sparse.end() && at->first == desc.m_subblock) return QN_STS_SUCCESS;
    }
    // Adding to the pool does not touch the vector, so the insert position found above is still
    // valid.
    Entry* entry = newEntry(desc, offset);
    if (entry == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    try {
        s.sparse.insert(at, {desc.m_subblock, entry});
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // A subband of 80,000 subblocks changes to slots at its 10,000th entry, as 10,000 * 8 reaches
    // the count. The new entry is already in the vector, so makeSlots carries it over with the
    // others.
    if (uint64_t(s.sparse.size()) * kSlotsPerEntry >= count) return makeSlots(desc.m_subband);
    return QN_STS_SUCCESS;
}

const QG3FullMSPTable::Entry* QG3FullMSPTable::getEntry(uint8_t subband, uint32_t subblock) const {
    if (m_subbands == nullptr || subband >= m_subbandCount ||
        subblock >= m_subblockCounts[subband]) {
        return nullptr;
    }
    const Subband& s = m_subbands[subband];
    if (s.slots != nullptr) return s.slots[subblock];
    const auto at = std::lower_bound(s.sparse.begin(), s.sparse.end(), subblock,
                                     [](const auto& e, uint32_t k) { return e.first < k; });
    return at != s.sparse.end() && at->first == subblock ? at->second : nullptr;
}

QNStatus QG3FullMSPTable::lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& /*reader*/,
                                    bool& found, QG3PlaneDesc& start, int64_t& secondPosition,
                                    int64_t& firstPosition) const {
    found = false;
    const Entry* entry = getEntry(desc.m_subband, desc.m_subblock);
    if (entry == nullptr) return QN_STS_SUCCESS;
    // The entry is usable only if the subblock's first stored plane is at or before the one asked
    // for, by component and then plane. With an entry at component 1, plane 4, a request for (1,
    // 2) is not found, while (2, 0) is found and starts at (1, 4).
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
    return countSubblocksInRange(subband, first, last, true) > 0;
}

uint32_t QG3FullMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first,
                                                uint32_t last) const {
    return countSubblocksInRange(subband, first, last, false);
}

uint32_t QG3FullMSPTable::countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last,
                                                bool any) const {
    if (m_subbands == nullptr || subband >= m_subbandCount || first > last) return 0;
    const Subband& s = m_subbands[subband];
    if (s.slots == nullptr) {
        const auto byKey = [](const auto& e, uint32_t k) { return e.first < k; };
        const auto from = std::lower_bound(s.sparse.begin(), s.sparse.end(), first, byKey);
        const auto to = std::upper_bound(from, s.sparse.end(), last,
                                         [](uint32_t k, const auto& e) { return k < e.first; });
        // Two binary searches give the exact count, so stopping early would save nothing here.
        // Both ends are inclusive: with 3, 7 and 9 held, the range 3 to 7 gives 2.
        return uint32_t(to - from);
    }
    uint32_t count = 0;
    // The index is 64 bits wide so that the loop ends even when last is the largest 32-bit value.
    // A range past the end of the subband is cut to its subblock count.
    for (uint64_t i = first; i <= last && i < m_subblockCounts[subband]; ++i) {
        if (s.slots[i] == nullptr) continue;
        ++count;
        if (any) break;
    }
    return count;
}

uint64_t QG3FullMSPTable::getMemoryUsage() const {
    uint64_t sparse = 0;
    // The vectors are counted by capacity, not size, as that is what they occupy; m_slotBytes
    // already includes the subband array itself.
    for (uint32_t s = 0; m_subbands != nullptr && s < m_subbandCount; ++s)
        sparse += m_subbands[s].sparse.capacity() * sizeof(Sparse::value_type);
    return m_slotBytes + sparse + uint64_t(m_blockCount) * sizeof(Block);
}

}  // namespace Quenlo
