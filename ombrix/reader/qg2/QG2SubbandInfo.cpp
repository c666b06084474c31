/*
 * Lays a subband's blocks on a grid and answers which cells a rectangle meets and which block
 * holds a cell. Either init overload builds the sorted edge lists, where interval i runs from edge
 * i up to, but not including, edge i + 1. A regular grid computes block indexes from row and
 * column, while a grid made from rectangles looks them up in m_cells. A caller can take a window
 * from getRowColBoundForSupport and pass its cells to getIndexForRowCol.
 */
#include "QG2SubbandInfo.h"

#include <algorithm>

#include "QG2DBInfo.h"
#include "QG2Status.h"

namespace Quenlo {

namespace {

// The lower bound is an exact match, because init passes only coordinates it has already put in
// the list.
uint32_t edgePosition(const std::vector<uint32_t>& edges, uint32_t value) {
    return uint32_t(std::lower_bound(edges.begin(), edges.end(), value) - edges.begin());
}

// The interval of the edges holding v, clamped to the first and last interval.
uint32_t intervalOf(const std::vector<uint32_t>& edges, int64_t v) {
    // Needs at least two edges, or n - 1 would wrap; the caller's early return on an empty grid
    // ensures that. With edges 0, 32, 64, v = 31 gives 0, v = 32 gives 1 and v = 64 is clamped to
    // 1.
    const size_t n = edges.size() - 1;
    if (v <= int64_t(edges[0])) return 0;
    if (v >= int64_t(edges[n])) return uint32_t(n - 1);
    return uint32_t(std::upper_bound(edges.begin(), edges.end(), uint32_t(v)) - edges.begin() - 1);
}

}  // namespace

// The database is kept by reference, so it must outlive this object.
QG2SubbandInfo::QG2SubbandInfo(uint32_t index, const QG2DBInfo& database)
    : m_index(index), m_database(database) {
    QG2DBInfo::getSubbandSize(database.getWidth(), database.getHeight(), database.getNumLevels(),
                              index, m_width, m_height);
}

QNStatus QG2SubbandInfo::init(const uint8_t dither[2], uint32_t count,
                              const QNIGeomRect<int, true>* rects) {
    m_dither[0] = dither[0];
    m_dither[1] = dither[1];
    m_numBlocks = count;
    m_regular = false;
    m_colEdges.assign(1, 0);
    m_rowEdges.assign(1, 0);
    std::vector<uint32_t> xs, ys;
    xs.reserve(2 * size_t(count) + 1);
    ys.reserve(2 * size_t(count) + 1);
    // Zero is an edge even when no block touches it, so a gap before the first block becomes cells
    // without a block.
    xs.push_back(0);
    ys.push_back(0);
    for (uint32_t k = 0; k < count; ++k) {
        xs.push_back(uint32_t(rects[k].x0));
        // Rectangles include x1 and y1, so adding 1 gives the edge just past the block. Blocks
        // spanning x 0 to 31 and 32 to 63 leave the edges 0, 32, 64 once duplicates are gone: two
        // columns.
        xs.push_back(uint32_t(rects[k].x1) + 1);
        ys.push_back(uint32_t(rects[k].y0));
        ys.push_back(uint32_t(rects[k].y1) + 1);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    m_colEdges = std::move(xs);
    m_rowEdges = std::move(ys);
    m_numCols = uint32_t(m_colEdges.size() - 1);
    m_numRows = uint32_t(m_rowEdges.size() - 1);
    if (count == 0) {
        m_bounds = {0, 1, -1, 0};
        return QN_STS_SUCCESS;
    }
    // Tiling blocks give about one cell a block; only a hostile layout needs many more.
    if (uint64_t(m_numRows) * m_numCols > 64 * uint64_t(count) + 65536)
        return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 block grid");

    m_bounds = rects[0];
    for (uint32_t k = 1; k < count; ++k) {
        m_bounds.x0 = std::min(m_bounds.x0, rects[k].x0);
        m_bounds.y0 = std::min(m_bounds.y0, rects[k].y0);
        m_bounds.x1 = std::max(m_bounds.x1, rects[k].x1);
        m_bounds.y1 = std::max(m_bounds.y1, rects[k].y1);
    }
    m_cells.assign(m_numRows, {});
    m_blockRow.assign(count, 0);
    m_blockCol.assign(count, 0);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t r0 = edgePosition(m_rowEdges, uint32_t(rects[k].y0));
        const uint32_t r1 = edgePosition(m_rowEdges, uint32_t(rects[k].y1) + 1);
        const uint32_t c0 = edgePosition(m_colEdges, uint32_t(rects[k].x0));
        const uint32_t c1 = edgePosition(m_colEdges, uint32_t(rects[k].x1) + 1);
        m_blockRow[k] = r0;
        m_blockCol[k] = c0;
        for (uint32_t r = r0; r < r1; ++r) {
            if (m_cells[r].empty()) m_cells[r].assign(m_numCols, 0);
            // Where blocks overlap, the later one keeps the cell.
            for (uint32_t c = c0; c < c1; ++c) m_cells[r][c] = int32_t(k + 1);
        }
    }
    return QN_STS_SUCCESS;
}

// The edges are running sums of the sizes: heights 64, 64, 20 give row edges 0, 64, 128, 148.
QNStatus QG2SubbandInfo::init(const uint8_t dither[2], uint32_t rows, const uint32_t* rowHeights,
                              uint32_t columns, const uint32_t* columnWidths) {
    m_dither[0] = dither[0];
    m_dither[1] = dither[1];
    m_regular = true;
    m_numRows = rows;
    m_numCols = columns;
    m_numBlocks = rows * columns;
    m_rowEdges.assign(1, 0);
    m_colEdges.assign(1, 0);
    for (uint32_t r = 0; r < rows; ++r) m_rowEdges.push_back(m_rowEdges.back() + rowHeights[r]);
    for (uint32_t c = 0; c < columns; ++c)
        m_colEdges.push_back(m_colEdges.back() + columnWidths[c]);
    m_cells.clear();
    m_blockRow.clear();
    m_blockCol.clear();
    if (m_numBlocks == 0) {
        m_bounds = {0, 1, -1, 0};
        return QN_STS_SUCCESS;
    }
    m_bounds = {0, 0, int(m_colEdges.back()) - 1, int(m_rowEdges.back()) - 1};
    return QN_STS_SUCCESS;
}

void QG2SubbandInfo::getGridSizes(std::vector<uint32_t>& rowHeights,
                                  std::vector<uint32_t>& columnWidths) const {
    rowHeights.clear();
    columnWidths.clear();
    for (uint32_t r = 0; r < m_numRows; ++r)
        rowHeights.push_back(m_rowEdges[r + 1] - m_rowEdges[r]);
    for (uint32_t c = 0; c < m_numCols; ++c)
        columnWidths.push_back(m_colEdges[c + 1] - m_colEdges[c]);
}

// The rectangle of one cell, both ends included; a block in an irregular grid may span several.
// Row and col are not checked and must lie inside the grid.
QNIGeomRect<int, true> QG2SubbandInfo::getBlockSupport(uint32_t row, uint32_t col) const {
    return {int(m_colEdges[col]), int(m_rowEdges[row]), int(m_colEdges[col + 1]) - 1,
            int(m_rowEdges[row + 1]) - 1};
}

bool QG2SubbandInfo::getRowColBoundForSupport(const QNIGeomRect<int, true>& rect, uint32_t& row0,
                                              uint32_t& row1, uint32_t& col0,
                                              uint32_t& col1) const {
    if (m_numRows == 0 || m_numCols == 0) return false;
    row0 = intervalOf(m_rowEdges, rect.y0);
    row1 = intervalOf(m_rowEdges, rect.y1);
    col0 = intervalOf(m_colEdges, rect.x0);
    col1 = intervalOf(m_colEdges, rect.x1);
    // intervalOf clamps, so even a rectangle outside the grid gets cells, and this intersection
    // detects the miss. With column edges 0, 32, 64 and rect x from 70 to 80, x0 is 70 and x1 is
    // 63, so the result is false.
    const int64_t x0 = std::max<int64_t>(rect.x0, m_colEdges[col0]);
    const int64_t x1 = std::min<int64_t>(rect.x1, int64_t(m_colEdges[col1 + 1]) - 1);
    const int64_t y0 = std::max<int64_t>(rect.y0, m_rowEdges[row0]);
    const int64_t y1 = std::min<int64_t>(rect.y1, int64_t(m_rowEdges[row1 + 1]) - 1);
    return x0 <= x1 && y0 <= y1;
}

// Also false for a cell inside the grid that no block covers.
bool QG2SubbandInfo::getIndexForRowCol(uint32_t row, uint32_t col, uint32_t& index) const {
    if (row >= m_numRows || col >= m_numCols) return false;
    if (m_regular) {
        index = row * m_numCols + col;
        return true;
    }
    if (m_cells[row].empty() || m_cells[row][col] == 0) return false;
    index = uint32_t(m_cells[row][col] - 1);
    return true;
}

// Scans row by row through the virtual getIndexForRowCol, so an override decides what matches. Row
// and col stay unchanged when no cell names the block.
void QG2SubbandInfo::getRowColForIndex(uint32_t index, uint32_t& row, uint32_t& col) const {
    for (uint32_t r = 0; r < m_numRows; ++r)
        for (uint32_t c = 0; c < m_numCols; ++c) {
            uint32_t k;
            if (getIndexForRowCol(r, c, k) && k == index) {
                row = r;
                col = c;
                return;
            }
        }
}

// Needs no scan, but index is not checked and must be below the block count.
void QG2SubbandInfo::getBlockOrigin(uint32_t index, uint32_t& row, uint32_t& col) const {
    if (m_regular) {
        row = index / m_numCols;
        col = index % m_numCols;
        return;
    }
    row = m_blockRow[index];
    col = m_blockCol[index];
}

}  // namespace Quenlo
