#pragma once

#include <cstdint>

#include "QNIMask.h"

namespace Quenlo {

// Builds mask rows in one reusable work row that grows in blocks of 256 runs. Growth that
// cannot be had throws QNUtilException(8).
class QNIMaskHelper {
public:
    QNIMaskHelper();
    QNIMaskHelper(const QNIMaskHelper&) = delete;
    QNIMaskHelper& operator=(const QNIMaskHelper&) = delete;
    ~QNIMaskHelper();

    void beginRow() { m_row->setNumRuns(0); }
    // Appends as given: no sorting, no merging.
    void addRun(int32_t start, int32_t end) {
        const int32_t n = m_row->getNumRuns();
        if (uint32_t(n) >= m_capacity) grow(uint64_t(n) + 1);
        m_row->runs()[n] = {start, end};
        m_row->setNumRuns(n + 1);
    }
    void addRun(const QNIMask::Run& run) { addRun(run.start, run.end); }
    // Rows may be null (empty).
    int32_t addRow(const QNIMask::Row* row);
    void addRowUnion(const QNIMask::Row* a, const QNIMask::Row* b);
    void addRowIntersection(const QNIMask::Row* a, const QNIMask::Row* b);
    // The complement of the row within columns first to last.
    void addInvertedRow(const QNIMask::Row* row, int32_t first, int32_t last);
    // Folds overlapping runs of the work row (sorted by start) in place.
    QNIMask::Row* colUnion();
    void grow(uint64_t numRuns);
    QNIMask::Row* getRow() { return m_row; }
    // A copy of the work row owned by the caller, or null when it has no runs.
    QNIMask::Row* endRow();

private:
    QNIMask::Row* m_row = nullptr;
    uint32_t m_capacity = 0;
};

}  // namespace Quenlo
