/*
 * Builds one mask row at a time from column runs whose ends are inclusive, by appending to a work
 * row that the object reuses. Union, intersection and inversion walk their sorted inputs from left
 * to right and pass each result through addRun, which calls grow when the row is full. endRow
 * hands out a copy, while getRow and colUnion expose the work row itself, which later calls
 * overwrite.
 */
#include "QNIMaskHelper.h"

#include <algorithm>
#include <cstdlib>

#include "QNUtilException.h"

namespace Quenlo {

namespace {

constexpr uint32_t kBlock = 256;

using Run = QNIMask::Run;
using Row = QNIMask::Row;

const Run* firstRun(const Row* row) { return row ? row->runs() : nullptr; }
const Run* endRun(const Row* row) { return row ? row->end() : nullptr; }

}  // namespace

QNIMaskHelper::QNIMaskHelper() {
    m_row = Row::alloc(kBlock);
    if (!m_row) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    m_row->setNumRuns(0);
    m_capacity = kBlock;
}

QNIMaskHelper::~QNIMaskHelper() { Row::dealloc(m_row); }

// Rounds up to whole blocks, so 257 runs ask for 512. A failed growth frees the work row, so after
// the throw the helper holds none and can only be destroyed.
void QNIMaskHelper::grow(uint64_t numRuns) {
    if (numRuns <= m_capacity) return;
    const uint64_t capacity = (numRuns + kBlock - 1) / kBlock * kBlock;
    Row* grown = capacity <= INT32_MAX ? Row::realloc(m_row, int32_t(capacity)) : nullptr;
    if (!grown) {
        Row::dealloc(m_row);
        m_row = nullptr;
        m_capacity = 0;
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    m_row = grown;
    m_capacity = uint32_t(capacity);
}

int32_t QNIMaskHelper::addRow(const Row* row) {
    if (!row || row->getNumRuns() <= 0) return 0;
    const int32_t n = row->getNumRuns();
    const int32_t have = m_row->getNumRuns();
    // Must come before the copy, since it may replace m_row; for the same reason row must not be
    // the work row.
    grow(uint64_t(have) + n);
    std::copy(row->runs(), row->end(), m_row->runs() + have);
    m_row->setNumRuns(have + n);
    return n;
}

void QNIMaskHelper::addRowUnion(const Row* rowA, const Row* rowB) {
    const Run *a = firstRun(rowA), *aEnd = endRun(rowA);
    const Run *b = firstRun(rowB), *bEnd = endRun(rowB);
    // The next run of the two rows by start, the first row's on a tie.
    auto takeNext = [&]() -> const Run* {
        if (a != aEnd && (b == bEnd || a->start <= b->start)) return a++;
        if (b != bEnd) return b++;
        return nullptr;
    };
    const Run* next = takeNext();
    if (!next) return;
    Run current = *next;
    while ((next = takeNext()) != nullptr) {
        // Only overlap joins runs: [0,4] and [4,9] become [0,9], but [0,4] and [5,9] stay two
        // runs.
        if (next->start > current.end) {
            addRun(current);
            current = *next;
        } else if (next->end > current.end) {
            current.end = next->end;
        }
    }
    addRun(current);
}

void QNIMaskHelper::addRowIntersection(const Row* rowA, const Row* rowB) {
    const Run *a = firstRun(rowA), *aEnd = endRun(rowA);
    const Run *b = firstRun(rowB), *bEnd = endRun(rowB);
    while (a != aEnd && b != bEnd) {
        const int32_t lo = std::max(a->start, b->start);
        const int32_t hi = std::min(a->end, b->end);
        if (lo <= hi) addRun(lo, hi);
        // hi is the end of at least one of the two runs, so the walk advances on each pass. For
        // [0,9] against [3,5] and [8,12] it adds [3,5], moves b, then adds [8,9] and moves a.
        const bool moveA = a->end == hi;
        const bool moveB = b->end == hi;
        if (moveA) ++a;
        if (moveB) ++b;
    }
}

void QNIMaskHelper::addInvertedRow(const Row* row, int32_t first, int32_t last) {
    // 64 bits wide so that r->end + 1 cannot overflow at INT32_MAX. Runs [2,4] and [8,9] within 0
    // to 10 give [0,1], [5,7] and, after the loop, [10,10].
    int64_t cursor = first;
    if (row && first <= last) {
        for (const Run* r = row->runs(); r != row->end(); ++r) {
            if (cursor < r->start) addRun(int32_t(cursor), std::min(last, r->start - 1));
            // Runs left of the range never move the cursor back before it.
            cursor = std::max<int64_t>(cursor, int64_t(r->end) + 1);
            if (r->end >= last) break;
        }
    }
    if (cursor <= last) addRun(int32_t(cursor), last);
}

Row* QNIMaskHelper::colUnion() {
    const int32_t n = m_row->getNumRuns();
    if (n < 2) return m_row;
    Run* runs = m_row->runs();
    int32_t kept = 0;
    for (int32_t i = 1; i < n; ++i) {
        // kept stays below i, so no unread run is overwritten.
        if (runs[i].start <= runs[kept].end) {
            runs[kept].end = std::max(runs[kept].end, runs[i].end);
        } else {
            runs[++kept] = runs[i];
        }
    }
    m_row->setNumRuns(kept + 1);
    return m_row;
}

Row* QNIMaskHelper::endRow() {
    if (m_row->getNumRuns() <= 0) return nullptr;
    return m_row->copy();
}

}  // namespace Quenlo
