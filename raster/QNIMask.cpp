/*
 * Keeps a pixel set as one sorted run list per row and implements set operations, measurements and
 * component filtering on it. copy, Union and intersection begin with init, which drops the old
 * rows, and then fill the row table; the latter two build shared rows with a QNIMaskHelper.
 * removeIslands labels runs through findConnectedComponents, sums the pixels of each component and
 * stores thinned rows through setRow. Group tables run parallel to the rows, so they match a mask
 * only until its rows change.
 */
#include "QNIMask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QNIMaskHelper.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// The count is widened before multiplying, so a large row does not overflow 32-bit arithmetic.
size_t rowBytes(int32_t numRuns) {
    return sizeof(QNIMask::Row) + size_t(numRuns) * sizeof(QNIMask::Run);
}

// The union-find table of provisional component labels; grows in steps of 256 entries.
class LabelTable {
public:
    ~LabelTable() { std::free(m_parent); }

    // Returns a new label that is its own root. The capacity is summed in 64 bits so it cannot
    // wrap, and m_parent is replaced only after realloc succeeds, so the destructor still frees
    // the old table when this throws.
    uint32_t add() {
        if (m_size == m_capacity) {
            const uint64_t capacity = uint64_t(m_capacity) + 256;
            void* grown = capacity <= UINT32_MAX
                              ? std::realloc(m_parent, capacity * sizeof(uint32_t))
                              : nullptr;
            if (!grown) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
            m_parent = static_cast<uint32_t*>(grown);
            m_capacity = uint32_t(capacity);
        }
        m_parent[m_size] = m_size;
        return m_size++;
    }
    // Each step points the label at its grandparent, which shortens later searches. Parents only
    // move towards smaller labels, so the order unite sets up survives.
    uint32_t find(uint32_t label) {
        while (m_parent[label] != label) {
            m_parent[label] = m_parent[m_parent[label]];
            label = m_parent[label];
        }
        return label;
    }
    // The smaller root stays the root.
    void unite(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b)
            m_parent[b] = a;
        else if (b < a)
            m_parent[a] = b;
    }
    uint32_t size() const { return m_size; }
    uint32_t* parents() { return m_parent; }

private:
    uint32_t* m_parent = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

}  // namespace

// The runs are left uninitialised for the caller to fill; null means a negative count or no
// memory.
QNIMask::Row* QNIMask::Row::alloc(int32_t numRuns) {
    if (numRuns < 0) return nullptr;
    Row* row = static_cast<Row*>(std::malloc(rowBytes(numRuns)));
    if (row) row->m_numRuns = numRuns;
    return row;
}

// On null the old row is still valid and still the caller's to free. After shrinking, the caller
// must lower the count itself, or end() lies outside the block.
QNIMask::Row* QNIMask::Row::realloc(Row* row, int32_t numRuns) {
    if (numRuns < 0) return nullptr;
    return static_cast<Row*>(std::realloc(row, rowBytes(numRuns)));
}

void QNIMask::Row::dealloc(Row* row) { std::free(row); }

QNIMask::Row* QNIMask::Row::copy() const {
    Row* row = static_cast<Row*>(std::malloc(rowBytes(m_numRuns)));
    if (row) std::memcpy(static_cast<void*>(row), this, rowBytes(m_numRuns));
    return row;
}

// With runs 2 to 4 and 7 to 9, column 5 gives the second run and column 10 gives end().
const QNIMask::Run* QNIMask::Row::begin(int32_t col) const {
    const Run* run = runs();
    const Run* last = end();
    while (run != last && run->end < col) ++run;
    return run;
}

QNIMask::~QNIMask() { dealloc(); }

void QNIMask::dealloc() {
    for (uint32_t i = 0; i < m_numRows; ++i) Row::dealloc(m_rows[i]);
    std::free(m_rows);
    m_rows = nullptr;
    m_numRows = 0;
}

// calloc's null pointers are the empty rows. The row count is set only once the table exists, so a
// failure leaves a mask of no rows.
QNStatus QNIMask::init(uint32_t numRows) {
    dealloc();
    if (numRows == 0) return QN_STS_SUCCESS;
    m_rows = static_cast<Row**>(std::calloc(numRows, sizeof(Row*)));
    if (!m_rows) return QN_STS_OUT_OF_MEMORY;
    m_numRows = numRows;
    return QN_STS_SUCCESS;
}

QNStatus QNIMask::copy(const QNIMask& other) {
    if (&other == this) return QN_STS_SUCCESS;
    const QNStatus status = init(other.m_numRows);
    if (status != QN_STS_SUCCESS) return status;
    for (uint32_t i = 0; i < m_numRows; ++i) {
        if (!other.m_rows[i]) continue;
        m_rows[i] = other.m_rows[i]->copy();
        // The rows copied so far stay and the rest are null, so a failed copy can still be
        // destroyed or reused.
        if (!m_rows[i]) return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMask::Union(const QNIMask& a, const QNIMask& b) {
    // init would free the rows of an operand that is this mask before they are read. a and b may
    // be the same mask.
    if (&a == this || &b == this) return QN_STS_BAD_PARAMETER;
    const QNIMask& longer = a.m_numRows >= b.m_numRows ? a : b;
    const uint32_t common = std::min(a.m_numRows, b.m_numRows);
    const QNStatus status = init(longer.m_numRows);
    if (status != QN_STS_SUCCESS) return status;
    QNIMaskHelper helper;
    for (uint32_t i = 0; i < common; ++i) {
        helper.beginRow();
        helper.addRowUnion(a.m_rows[i], b.m_rows[i]);
        m_rows[i] = helper.endRow();
    }
    // Rows beyond the shorter mask have nothing to merge with and are copied as they are.
    for (uint32_t i = common; i < m_numRows; ++i) {
        if (longer.m_rows[i]) m_rows[i] = longer.m_rows[i]->copy();
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMask::intersection(const QNIMask& a, const QNIMask& b) {
    if (&a == this || &b == this) return QN_STS_BAD_PARAMETER;
    const uint32_t common = std::min(a.m_numRows, b.m_numRows);
    const QNStatus status = init(std::max(a.m_numRows, b.m_numRows));
    if (status != QN_STS_SUCCESS) return status;
    QNIMaskHelper helper;
    for (uint32_t i = 0; i < common; ++i) {
        // A row empty in either mask stays null from init, as do the rows beyond the shorter mask.
        if (!a.m_rows[i] || !b.m_rows[i]) continue;
        helper.beginRow();
        helper.addRowIntersection(a.m_rows[i], b.m_rows[i]);
        m_rows[i] = helper.endRow();
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMask::scale(const QNIMask&, double, double) { return QN_STS_FAILURE; }

void QNIMask::setRow(uint32_t i, Row* row) {
    // Turning a row of no runs into null keeps the rule that a stored row has a first and a last
    // run, which getSupport relies on.
    if (row && row->getNumRuns() <= 0) {
        Row::dealloc(row);
        row = nullptr;
    }
    if (i >= m_numRows) {
        Row::dealloc(row);
        return;
    }
    // The old row is freed before the new one is stored, so `row` must not be the pointer already
    // held at i.
    Row::dealloc(m_rows[i]);
    m_rows[i] = row;
}

double QNIMask::getArea() const {
    double area = 0;
    for (uint32_t i = 0; i < m_numRows; ++i) {
        const Row* row = m_rows[i];
        if (!row) continue;
        for (const Run* r = row->runs(); r != row->end(); ++r) {
            // Both ends count, so columns 3 to 5 add 3. Widening first keeps the difference of
            // extreme columns from overflowing.
            area += double(int64_t(r->end) - r->start + 1);
        }
    }
    return area;
}

// Sorted runs let the first and last run bound a row: columns 5 to 8 in row 2 and 1 to 3 in row 4
// give (1, 2) to (8, 4). A mask without pixels returns the inverted starting box, so check x0 <=
// x1 before using its width.
QNIGeomRect<int, true> QNIMask::getSupport() const {
    QNIGeomRect<int, true> support{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (uint32_t i = 0; i < m_numRows; ++i) {
        const Row* row = m_rows[i];
        if (!row) continue;
        const Run* runs = row->runs();
        support.x0 = std::min(support.x0, runs[0].start);
        support.x1 = std::max(support.x1, runs[row->getNumRuns() - 1].end);
        if (support.y0 == INT32_MAX) support.y0 = int32_t(i);
        support.y1 = int32_t(i);
    }
    return support;
}

bool QNIMask::operator()(int32_t row, int32_t col) const {
    if (row < 0 || uint32_t(row) >= m_numRows || !m_rows[row]) return false;
    for (const Run* r = m_rows[row]->runs(); r != m_rows[row]->end(); ++r) {
        // Runs are sorted, so once one starts beyond col no later run can hold it.
        if (r->start > col) return false;
        if (col <= r->end) return true;
    }
    return false;
}

QNStatus QNIMask::allocGroups(uint32_t**& groups, uint32_t& count) const {
    groups = nullptr;
    count = 0;
    if (m_numRows == 0) return QN_STS_SUCCESS;
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_numRows; ++i) {
        if (m_rows[i]) total += uint64_t(m_rows[i]->getNumRuns());
    }
    if (total > UINT32_MAX) return QN_STS_OUT_OF_MEMORY;
    uint32_t** table = static_cast<uint32_t**>(std::malloc(m_numRows * sizeof(uint32_t*)));
    // At least one label is requested, because calloc of zero may return null and look like a
    // failure.
    uint32_t* labels = static_cast<uint32_t*>(std::calloc(total ? total : 1, sizeof(uint32_t)));
    if (!table || !labels) {
        std::free(table);
        std::free(labels);
        return QN_STS_OUT_OF_MEMORY;
    }
    uint32_t* next = labels;
    for (uint32_t i = 0; i < m_numRows; ++i) {
        // Empty rows get an address too, so groups[0] is the block's start even when row 0 is
        // empty. Rows of 2, 0 and 3 runs begin at labels 0, 2 and 2.
        table[i] = next;
        if (m_rows[i]) next += m_rows[i]->getNumRuns();
    }
    groups = table;
    count = uint32_t(total);
    return QN_STS_SUCCESS;
}

void QNIMask::deallocGroups(uint32_t** groups) {
    if (!groups) return;
    // The labels are one block that starts at groups[0], so that entry must not be changed by the
    // table's holder.
    std::free(groups[0]);
    std::free(groups);
}

// The first pass gives runs provisional labels and unites those that meet; the second makes them
// consecutive. Touching only at a corner does not connect: columns 3 to 5 above 6 to 8 stay apart.
// Failing to allocate the group table returns a status, but failing to grow the label table
// throws.
QNStatus QNIMask::findConnectedComponents(uint32_t**& groups, uint32_t& count) const {
    uint32_t totalRuns = 0;
    QNStatus status = allocGroups(groups, totalRuns);
    count = 0;
    if (status != QN_STS_SUCCESS || !groups) return status;
    try {
        LabelTable labels;
        const Row* above = nullptr;
        for (uint32_t i = 0; i < m_numRows; ++i) {
            const Row* row = m_rows[i];
            if (!row) {
                // An empty row separates what lies above from what lies below.
                above = nullptr;
                continue;
            }
            // The first run above that may still meet this row's runs (runs are sorted).
            const Run* first = above ? above->runs() : nullptr;
            const Run* aboveEnd = above ? above->end() : nullptr;
            const uint32_t* aboveLabels = above ? groups[i - 1] : nullptr;
            for (int32_t j = 0; j < row->getNumRuns(); ++j) {
                const Run& run = row->runs()[j];
                while (first != aboveEnd && first->end < run.start) ++first;
                bool met = false;
                uint32_t label = 0;
                // first itself is not advanced here, since a wide run above may also meet the next
                // run of this row.
                for (const Run* q = first; q != aboveEnd && q->start <= run.end; ++q) {
                    const uint32_t other = aboveLabels[q - above->runs()];
                    if (!met) {
                        label = other;
                        met = true;
                    } else {
                        // Runs 0 to 1 and 4 to 5 with labels 0 and 1 above a run 0 to 5 become one
                        // component: the lower run takes 0 and label 1 is joined to it.
                        labels.unite(label, other);
                    }
                }
                groups[i][j] = met ? label : labels.add();
            }
            above = row;
        }
        // A label's parent is never above it and roots are the smallest labels of their
        // classes, so one ascending pass numbers the roots and resolves every other label.
        uint32_t* parents = labels.parents();
        uint32_t components = 0;
        for (uint32_t l = 0; l < labels.size(); ++l) {
            const uint32_t parent = parents[l];
            // The parent of a non-root was already rewritten to its component number. Parents 0,
            // 0, 2 become 0, 0, 1, giving two components.
            parents[l] = parent == l ? components++ : parents[parent];
        }
        uint32_t* runLabels = groups[0];
        // The labels of all rows are contiguous, so one flat loop renumbers them.
        for (uint32_t r = 0; r < totalRuns; ++r) runLabels[r] = parents[runLabels[r]];
        count = components;
    } catch (...) {
        deallocGroups(groups);
        groups = nullptr;
        count = 0;
        throw;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMask::removeIslands(uint64_t maxArea) {
    uint32_t** groups = nullptr;
    uint32_t count = 0;
    QNStatus status = findConnectedComponents(groups, count);
    if (status != QN_STS_SUCCESS) return status;
    if (!groups) return QN_STS_SUCCESS;
    uint64_t* sums = static_cast<uint64_t*>(std::calloc(count ? count : 1, sizeof(uint64_t)));
    if (!sums) {
        deallocGroups(groups);
        return QN_STS_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < m_numRows; ++i) {
        const Row* row = m_rows[i];
        if (!row) continue;
        for (int32_t j = 0; j < row->getNumRuns(); ++j) {
            uint64_t& sum = sums[groups[i][j]];
            // Only the comparison with maxArea matters, so a sum stops growing once it is past the
            // limit.
            if (sum <= maxArea)
                sum += uint64_t(int64_t(row->runs()[j].end) - row->runs()[j].start + 1);
        }
    }
    try {
        QNIMaskHelper helper;
        for (uint32_t i = 0; i < m_numRows; ++i) {
            const Row* row = m_rows[i];
            if (!row) continue;
            helper.beginRow();
            for (int32_t j = 0; j < row->getNumRuns(); ++j) {
                // With maxArea 4, a component of 4 pixels goes and one of 5 stays.
                if (sums[groups[i][j]] > maxArea) helper.addRun(row->runs()[j]);
            }
            // Runs are only dropped, so an equal count means an unchanged row, which keeps its
            // block. setRow frees `row`, so this must follow the last use of it.
            if (helper.getRow()->getNumRuns() != row->getNumRuns()) setRow(i, helper.endRow());
        }
    } catch (...) {
        // Rows filtered before the exception keep their new contents; only the working tables are
        // released.
        std::free(sums);
        deallocGroups(groups);
        throw;
    }
    std::free(sums);
    deallocGroups(groups);
    return QN_STS_SUCCESS;
}

// groups may be null; otherwise it must come from this mask with its rows unchanged. A run prints
// as (2 => 5), or (2 => 5 (0)) with its label, and empty rows print nothing.
void QNIMask::dump(FILE* file, uint32_t* const* groups) const {
    for (uint32_t i = 0; i < m_numRows; ++i) {
        const Row* row = m_rows[i];
        if (!row) continue;
        std::fprintf(file, "%d:", int(i));
        for (int32_t j = 0; j < row->getNumRuns(); ++j) {
            const Run& r = row->runs()[j];
            if (groups) {
                std::fprintf(file, " (%d => %d (%d))", r.start, r.end, int(groups[i][j]));
            } else {
                std::fprintf(file, " (%d => %d)", r.start, r.end);
            }
        }
        std::fprintf(file, "\n");
    }
}

}  // namespace Quenlo
