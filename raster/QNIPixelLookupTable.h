#pragma once

#include <cstdint>

#include "QNIPixel.h"

namespace Quenlo {

class QNISceneBuffer;

// A colour table: tableSize entries, each a value of the entry pixel (the base). Entries are kept
// band-sequential: entry e of band b is element b x tableSize + e.
class QNIPixelLookupTable : public QNIPixel {
public:
    // Zeroed entries; throws QNUtilException(8) when they cannot be had.
    QNIPixelLookupTable(const QNIPixel& entryPixel, uint32_t tableSize);
    QNIPixelLookupTable(const QNIPixelLookupTable& other);
    QNIPixelLookupTable& operator=(const QNIPixelLookupTable& other);
    ~QNIPixelLookupTable() override;

    // Replaces the entries by a zeroed block, then copies `entries` into it when given.
    QNStatus init(const void* entries);
    uint32_t getTableSize() const { return m_tableSize; }
    void setTableEntries(const void* entries);
    const void* getTableEntries() const { return m_entries; }
    // 3 when index is past the table or entry lacks bands or has another data type.
    QNStatus setTableEntry(uint32_t index, const QNIPixel& entry);
    // A new pixel owned by the caller; null when index is past the table or memory runs out.
    QNIPixel* getTableEntry(uint32_t index) const;

    // Expands the index values of band 0 of `indexes` into every band of `output`; output band
    // i takes the entries of table band (its sample's source band index).
    QNStatus apply(const QNISceneBuffer& indexes, QNISceneBuffer& output) const;

private:
    uint64_t blockBytes() const;

    uint32_t m_tableSize;
    uint8_t* m_entries = nullptr;
};

}  // namespace Quenlo
