#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QG3MSPTable.h"

namespace Quenlo {

// A location entry for every subblock with data: lookups are two array accesses. A subband's
// entries are first held sorted by subblock; once they fill an eighth of its subblocks (or the
// subband is small) they move to a slot array of one pointer per subblock. So the table follows
// the data present, not the subblock count a header declares. Entries come from blocks of 1,024
// that never move.
class QG3FullMSPTable : public QG3MSPTable {
public:
    struct Entry {
        int64_t first;
        int64_t second;
        uint16_t component;
        uint8_t plane;
    };

    // `subblockCounts` is borrowed and must outlive the table. Entries keep no per-band state,
    // so the band count is not needed. Null when memory runs out.
    static QG3FullMSPTable* create(const QG3ImageInfo& info, uint8_t subbandCount,
                                   const uint32_t* subblockCounts, uint16_t bandCount);
    ~QG3FullMSPTable() override;

    QNStatus addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) override;
    QNStatus lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& reader, bool& found,
                       QG3PlaneDesc& start, int64_t& secondPosition,
                       int64_t& firstPosition) const override;
    bool hasSubblock(uint8_t subband, uint32_t subblock) const override;
    bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    uint64_t getMemoryUsage() const override;

    uint32_t getNumEntries() const { return m_entryCount; }
    // The entry of a subblock, null without one.
    const Entry* getEntry(uint8_t subband, uint32_t subblock) const;

private:
    static constexpr uint32_t kBlockEntries = 1024;
    // A subband of at most this many subblocks gets its slot array at its first entry.
    static constexpr uint32_t kSlotsAtOnce = 4096;
    // Slots once the entries fill this share of the subblocks: at most 64 bytes an entry.
    static constexpr uint32_t kSlotsPerEntry = 8;
    struct Block {
        Block* next;
        uint32_t fill;
        Entry entries[kBlockEntries];
    };
    using Sparse = std::vector<std::pair<uint32_t, Entry*>>;
    struct Subband {
        Entry** slots = nullptr;  // one per subblock, or null while the entries are sparse
        Sparse sparse;            // sorted by subblock
    };

    Entry* newEntry(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset);
    // With `any`, stops at the first.
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last, bool any) const;
    // The slot array of a subband, filled from its sparse entries.
    QNStatus makeSlots(uint8_t subband);

    QG3FullMSPTable(const QG3ImageInfo& info, uint8_t subbandCount, const uint32_t* subblockCounts)
        : QG3MSPTable(info), m_subbandCount(subbandCount), m_subblockCounts(subblockCounts) {}

    uint8_t m_subbandCount;
    const uint32_t* m_subblockCounts;
    Subband* m_subbands = nullptr;
    uint32_t m_entryCount = 0;
    Block* m_pool = nullptr;
    uint64_t m_slotBytes = 0;
    uint32_t m_blockCount = 0;
};

}  // namespace Quenlo
