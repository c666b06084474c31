#include "QG2BlockIter.h"

#include <algorithm>

#include "QG2Block.h"

namespace Quenlo {

QG2BlockIter::~QG2BlockIter() { release(); }

void QG2BlockIter::release() {
    m_ownedBlock.reset();
    m_block = nullptr;
}

QNStatus QG2BlockIter::begin(const QNIGeomRect<int, true>& rect) {
    release();
    m_done = true;
    if (!m_subband.getRowColBoundForSupport(rect, m_row0, m_row1, m_col0, m_col1))
        return QN_STS_SUCCESS;
    m_done = false;
    m_row = m_row0;
    m_col = m_col0;
    return next();
}

QNStatus QG2BlockIter::next() {
    release();
    while (!m_done) {
        const uint32_t row = m_row, col = m_col;
        if (++m_col > m_col1) {
            m_col = m_col0;
            if (++m_row > m_row1) m_done = true;
        }
        uint32_t index;
        if (!m_subband.getIndexForRowCol(row, col, index)) continue;
        // A block covering several cells of the window is taken at the first of them only.
        uint32_t blockRow, blockCol;
        m_subband.getBlockOrigin(index, blockRow, blockCol);
        if (row != std::max(blockRow, m_row0) || col != std::max(blockCol, m_col0)) continue;
        // A block of the subband's cache is borrowed; one made for this call is kept here.
        bool owned = false;
        const QNStatus status = m_subband.getBlock(index, m_block, owned);
        if (owned) m_ownedBlock.reset(m_block);
        return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
