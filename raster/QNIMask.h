#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

// A set of pixels as run-length rows: row r holds the sorted, non-overlapping column runs of
// pixel row r that are inside the set. An empty row is stored as null. The mask owns its rows.
class QNIMask {
public:
    // Columns start to end, both inclusive.
    struct Run {
        int32_t start;
        int32_t end;
    };

    // One block: a run count followed by that many runs, made by the general-purpose allocator.
    class Row {
    public:
        static Row* alloc(int32_t numRuns);
        // Resizes to room for numRuns runs, keeping the contents; the count is not changed.
        static Row* realloc(Row* row, int32_t numRuns);
        static void dealloc(Row* row);
        Row* copy() const;

        int32_t getNumRuns() const { return m_numRuns; }
        void setNumRuns(int32_t numRuns) { m_numRuns = numRuns; }
        Run* runs() { return reinterpret_cast<Run*>(this + 1); }
        const Run* runs() const { return reinterpret_cast<const Run*>(this + 1); }
        Run& head() { return runs()[0]; }
        Run& tail() { return runs()[m_numRuns - 1]; }
        // The first run ending at or after col, or end() when there is none.
        const Run* begin(int32_t col) const;
        const Run* end() const { return runs() + m_numRuns; }

    private:
        int32_t m_numRuns;
    };
    struct RowDealloc {
        void operator()(Row* row) const { Row::dealloc(row); }
    };
    // A row of its own, freed once.
    using RowPtr = std::unique_ptr<Row, RowDealloc>;

    QNIMask() = default;
    QNIMask(const QNIMask&) = delete;
    QNIMask& operator=(const QNIMask&) = delete;
    ~QNIMask();

    // Drops every row, then holds numRows empty rows.
    QNStatus init(uint32_t numRows);
    void dealloc();
    QNStatus copy(const QNIMask& other);
    // Replace the contents by the union or intersection of two other masks, with the larger
    // row count of the two.
    QNStatus Union(const QNIMask& a, const QNIMask& b);
    QNStatus intersection(const QNIMask& a, const QNIMask& b);
    // Not supported: changes nothing and returns 1.
    QNStatus scale(const QNIMask& other, double xScale, double yScale);

    uint32_t getNumRows() const { return m_numRows; }
    // Null for an empty row or one past the row count.
    Row* getRow(uint32_t i) const { return i < m_numRows ? m_rows[i] : nullptr; }
    // Takes ownership of `row`; a null row or one of no runs leaves row i empty. A row past
    // the row count is freed.
    void setRow(uint32_t i, Row* row);

    double getArea() const;
    QNIGeomRect<int, true> getSupport() const;
    bool operator()(int32_t row, int32_t col) const;

    // Group tables: one entry per row addressing the labels of that row's runs, all inside one
    // block. Release them with deallocGroups.
    QNStatus allocGroups(uint32_t**& groups, uint32_t& count) const;
    // Labels the runs by connected component (runs of consecutive rows sharing a column),
    // numbered in raster order of each component's first run; count receives the number.
    QNStatus findConnectedComponents(uint32_t**& groups, uint32_t& count) const;
    static void deallocGroups(uint32_t** groups);
    // Removes the components of at most maxArea pixels.
    QNStatus removeIslands(uint64_t maxArea);
    void dump(FILE* file, uint32_t* const* groups) const;

private:
    uint32_t m_numRows = 0;
    Row** m_rows = nullptr;
};

}  // namespace Quenlo
