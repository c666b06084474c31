#pragma once

#include <cstdint>

#include "QG3MSPTable.h"

namespace Quenlo {

// A location entry for every subblock with data: lookups are two array accesses. Slot arrays
// are allocated per subband at its first entry; entries come from blocks of 1,024 that never
// move.
class QG3FullMSPTable : public QG3MSPTable {
public:
    struct Entry {
        int64_t first;
        int64_t second;
        uint16_t component;
        uint8_t plane;
    };

    // `subblockCounts` is borrowed and must outlive the table. Null when memory runs out.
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
    uint16_t getNumBands() const { return m_bandCount; }
    // The entry of a subblock, null without one.
    const Entry* getEntry(uint8_t subband, uint32_t subblock) const;

private:
    static constexpr uint32_t kBlockEntries = 1024;
    struct Block {
        Block* next;
        uint32_t fill;
        Entry entries[kBlockEntries];
    };

    QG3FullMSPTable(const QG3ImageInfo& info, uint8_t subbandCount, const uint32_t* subblockCounts,
                    uint16_t bandCount)
        : QG3MSPTable(info),
          m_subbandCount(subbandCount),
          m_subblockCounts(subblockCounts),
          m_bandCount(bandCount) {}

    uint8_t m_subbandCount;
    const uint32_t* m_subblockCounts;
    uint16_t m_bandCount;
    Entry*** m_slots = nullptr;
    uint32_t m_entryCount = 0;
    Block* m_pool = nullptr;
    uint64_t m_slotBytes = 0;
    uint32_t m_blockCount = 0;
};

}  // namespace Quenlo
