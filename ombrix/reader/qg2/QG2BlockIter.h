#pragma once

#include <memory>

#include "QG2Block.h"
#include "QG2SubbandInfo.h"

namespace Quenlo {

// Walks the blocks of a subband that meet a rectangle, each once, row by row over the grid.
class QG2BlockIter {
public:
    explicit QG2BlockIter(QG2SubbandInfo& subband) : m_subband(subband) {}
    ~QG2BlockIter();
    QG2BlockIter(const QG2BlockIter&) = delete;
    QG2BlockIter& operator=(const QG2BlockIter&) = delete;

    QNStatus begin(const QNIGeomRect<int, true>& rect);
    QNStatus next();
    // Null when the iteration is over.
    QG2Block* getBlock() const { return m_block; }

private:
    void release();

    QG2SubbandInfo& m_subband;
    QG2Block* m_block = nullptr;
    std::unique_ptr<QG2Block> m_ownedBlock;  // m_block when made for this iterator
    uint32_t m_row0 = 0, m_row1 = 0, m_col0 = 0, m_col1 = 0;
    uint32_t m_row = 0, m_col = 0;
    bool m_done = true;
};

}  // namespace Quenlo
