#pragma once

#include <cstdint>
#include <vector>

#include "Ordering.h"

namespace Quenlo {

// Pipe order: the order in which a transform working down the image completes its subblocks.
// The finest level's subblock rows run ahead and each coarser level's rows follow as soon as
// the finer rows they depend on (with the lag of the 5/3 filter) are done; the partial last
// rows of all subbands come after every full row.
//
// The inverse walks the subblock rows ("runs") in position order with one cursor per subband,
// so consecutive positions cost constant time and its memory follows the subband count.
class OrderingPipe : public Ordering {
public:
    // Null for a subblock size of 0 or when memory runs out.
    static OrderingPipe* create(uint16_t subblockSize, uint8_t levels, uint32_t height,
                                uint32_t width);

    uint32_t get_ordering(uint8_t subband, uint16_t row, uint16_t column) override;
    void invert_ordering(uint32_t position, uint8_t& subband, uint16_t& row,
                         uint16_t& column) override;

    // The subblock count N.
    uint64_t getNumSubblocks() const { return m_total; }

private:
    OrderingPipe(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width);
    void init_tables();
    int64_t position(int s, int64_t row, int64_t column) const;
    int64_t runStart(int s, int64_t row) const;
    void seekRun(int64_t position);
    void nextRun(int64_t position);
    void setRun(int s, int64_t row, int64_t start);

    int m_subbands;
    // Per subband: coefficient rows, subblock columns, full subblock rows, offset in the tail.
    std::vector<int64_t> m_heights, m_columns, m_fullRows, m_tailOffset;
    // Per group 1 … L: subblocks in one subblock row of the group.
    std::vector<int64_t> m_rowWidth;
    int64_t m_fullCount = 0;
    uint64_t m_total = 0;

    // Inverse cache: the current run and, per subband, the next row not yet reached and its
    // first position.
    int64_t m_runFirst = 1, m_runEnd = 0;
    int m_runSubband = 0;
    int64_t m_runRow = 0;
    bool m_cursorValid = false;
    std::vector<int64_t> m_nextRow, m_nextStart;
};

}  // namespace Quenlo
