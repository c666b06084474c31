#pragma once

#include <cstdint>
#include <vector>

#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG2Block;
class QG2DBInfo;

// The blocks of one subband laid on a grid whose row and column edges are the blocks' edges,
// so the blocks meeting a rectangle are found from the grid cells it covers.
class QG2SubbandInfo {
public:
    QG2SubbandInfo(uint32_t index, const QG2DBInfo& database);
    virtual ~QG2SubbandInfo() = default;
    QG2SubbandInfo(const QG2SubbandInfo&) = delete;
    QG2SubbandInfo& operator=(const QG2SubbandInfo&) = delete;

    // Grid from block rectangles; every cell a block covers names it. 8120 for a grid far larger
    // than its block count can explain.
    QNStatus init(const uint8_t dither[2], uint32_t count, const QNIGeomRect<int, true>* rects);
    // Regular grid from row heights and column widths; block index row * columns + column.
    QNStatus init(const uint8_t dither[2], uint32_t rows, const uint32_t* rowHeights,
                  uint32_t columns, const uint32_t* columnWidths);
    void getGridSizes(std::vector<uint32_t>& rowHeights, std::vector<uint32_t>& columnWidths) const;
    QNIGeomRect<int, true> getBlockSupport(uint32_t row, uint32_t col) const;

    // The window of grid cells meeting rect; false when rect misses the grid.
    bool getRowColBoundForSupport(const QNIGeomRect<int, true>& rect, uint32_t& row0,
                                  uint32_t& row1, uint32_t& col0, uint32_t& col1) const;
    virtual bool getIndexForRowCol(uint32_t row, uint32_t col, uint32_t& index) const;
    virtual void getRowColForIndex(uint32_t index, uint32_t& row, uint32_t& col) const;
    // The block; `owned` says whether the caller must delete it.
    virtual QNStatus getBlock(uint32_t index, QG2Block*& block, bool& owned) = 0;
    // The first grid row and column that the block covers.
    void getBlockOrigin(uint32_t index, uint32_t& row, uint32_t& col) const;

    uint32_t getIndex() const { return m_index; }
    const QG2DBInfo& getDatabase() const { return m_database; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    const uint8_t* getDither() const { return m_dither; }
    uint32_t getNumBlocks() const { return m_numBlocks; }
    const QNIGeomRect<int, true>& getBounds() const { return m_bounds; }
    uint32_t getNumRows() const { return m_numRows; }
    uint32_t getNumCols() const { return m_numCols; }

protected:
    uint32_t m_index;
    const QG2DBInfo& m_database;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t m_dither[2] = {0, 0};
    uint32_t m_numBlocks = 0;
    QNIGeomRect<int, true> m_bounds{0, 1, -1, 0};
    uint32_t m_numRows = 0;
    uint32_t m_numCols = 0;
    std::vector<uint32_t> m_rowEdges;
    std::vector<uint32_t> m_colEdges;
    // Per grid row, block index + 1 per column (0: none); empty until a block enters the row.
    std::vector<std::vector<int32_t>> m_cells;
    // Per block, its first grid row and column.
    std::vector<uint32_t> m_blockRow;
    std::vector<uint32_t> m_blockCol;
    bool m_regular = false;
};

}  // namespace Quenlo
