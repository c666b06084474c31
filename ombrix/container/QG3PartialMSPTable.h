#pragma once

#include <cstdint>

#include "QG3MSPTable.h"

namespace Quenlo {

class SubbandRowTable;

// One location per subblock row and a bit per subblock; any other subblock of a row is found by
// scanning the length codes forward from the row's entry, or from where the reader's last scan
// stopped (its QG3PartialMSPTableCache). Needs the data-first style in pipe order, where the
// subblocks of one subband row follow each other in column order.
class QG3PartialMSPTable : public QG3MSPTable {
public:
    // The row tables of all subbands, each made at its subband's first entry.
    class SubbandTable {
    public:
        SubbandTable(const QG3ImageInfo& info, uint8_t subbandCount)
            : m_info(info), m_subbandCount(subbandCount) {}
        SubbandTable(const SubbandTable&) = delete;
        SubbandTable& operator=(const SubbandTable&) = delete;
        ~SubbandTable();

        bool allocate();
        // Null for a subband without data.
        SubbandRowTable* get(uint8_t subband) const {
            return subband < m_subbandCount ? m_tables[subband] : nullptr;
        }
        QNStatus getOrCreate(uint8_t subband, SubbandRowTable*& table);
        uint64_t getMemoryUsage() const;

    private:
        const QG3ImageInfo& m_info;
        uint8_t m_subbandCount;
        SubbandRowTable** m_tables = nullptr;
    };

    // Null when memory runs out.
    static QG3PartialMSPTable* create(const QG3ImageInfo& info);
    ~QG3PartialMSPTable() override;

    QNStatus addMSP(const QG3PlaneDesc& desc, const QG3PlaneOffset& offset) override;
    // A scan that does not arrive at a subblock whose column bit is set gives
    // QN_STS_QG3_CORRUPT: the planeset disagrees with its own index.
    QNStatus lookupMSP(const QG3PlaneDesc& desc, QG3FilePlaneReader& reader, bool& found,
                       QG3PlaneDesc& start, int64_t& secondPosition,
                       int64_t& firstPosition) const override;
    bool hasSubblock(uint8_t subband, uint32_t subblock) const override;
    bool hasSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    uint32_t countSubblocksInRange(uint8_t subband, uint32_t first, uint32_t last) const override;
    uint64_t getMemoryUsage() const override;

private:
    explicit QG3PartialMSPTable(const QG3ImageInfo& info, SubbandTable* table)
        : QG3MSPTable(info), m_table(table) {}

    bool inside(uint8_t subband, uint32_t subblock) const;

    SubbandTable* m_table;
};

}  // namespace Quenlo
