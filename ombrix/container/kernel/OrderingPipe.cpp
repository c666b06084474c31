/*
 * Computes the place of each subblock in the ordering, and the inverse, from small per-subband
 * tables instead of a stored permutation. create() fills the tables, and position() derives a
 * place from them with one pass over the levels. The inverse works in runs, a run being one
 * subblock row of one subband, whose positions are consecutive. It caches the current run and a
 * cursor per subband, so walking upwards is cheap while a jump needs a search. These caches change
 * during calls, so threads must not share an object without a lock.
 */
#include "OrderingPipe.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Quenlo {

namespace {

// Marks a subband with no full row left; no 32-bit position can equal it.
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// Floor division and remainder, so that empty subbands get no columns instead of a wrapped
// count.
int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates towards zero, so -1 / 8 is 0; the correction makes it -1, and the
    // callers' + 1 then gives zero columns.
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t lowHalf(int64_t a) { return (a + 1) / 2; }

}  // namespace

OrderingPipe::OrderingPipe(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width)
    : Ordering(subblockSize, levels, height, width), m_subbands(4 * levels + 1) {}

OrderingPipe* OrderingPipe::create(uint16_t subblockSize, uint8_t levels, uint32_t height,
                                   uint32_t width) {
    // The tables and position() divide by the subblock size.
    if (subblockSize == 0) return nullptr;
    OrderingPipe* ordering = new (std::nothrow) OrderingPipe(subblockSize, levels, height, width);
    if (ordering == nullptr) return nullptr;
    try {
        ordering->init_tables();
    } catch (const std::bad_alloc&) {
        delete ordering;
        return nullptr;
    }
    return ordering;
}

// Adds to m_fullCount and m_total without clearing them, so it runs once per object. For a 20 by
// 20 image with S = 4 and one level, each of the 5 subbands has 10 lines, 3 columns and 2 full
// rows; m_rowWidth[1] is 15, m_fullCount 30 and m_total 45.
void OrderingPipe::init_tables() {
    const int64_t S = m_subblockSize;
    const int L = m_levels;
    m_heights.assign(m_subbands, 0);
    m_columns.assign(m_subbands, 0);
    m_fullRows.assign(m_subbands, 0);
    m_tailOffset.assign(m_subbands, 0);
    m_rowWidth.assign(L + 1, 0);
    m_nextRow.assign(m_subbands, 0);
    m_nextStart.assign(m_subbands, kNone);

    if (L == 0) {
        m_heights[0] = m_height;
        m_columns[0] = floorDiv(int64_t(m_width) - 1, S) + 1;
        m_fullRows[0] = m_heights[0] / S;
    } else {
        int64_t a = m_height, b = m_width;
        for (int m = 0; m < L; ++m) {
            // The first split gives the finest group, L; group 1 is the coarsest.
            const int g = L - m;
            const int64_t lowHeight = lowHalf(a), highHeight = a / 2;
            const int64_t lowColumns = floorDiv(lowHalf(b) - 1, S) + 1;
            const int64_t highColumns = floorDiv(b / 2 - 1, S) + 1;
            m_heights[4 * g - 3] = m_heights[4 * g - 2] = lowHeight;
            m_heights[4 * g - 1] = m_heights[4 * g] = highHeight;
            m_columns[4 * g - 3] = m_columns[4 * g - 1] = lowColumns;
            m_columns[4 * g - 2] = m_columns[4 * g] = highColumns;
            m_rowWidth[g] = 2 * (lowColumns + highColumns);
            for (int s = 4 * g - 3; s <= 4 * g; ++s) m_fullRows[s] = m_heights[s] / S;
            a = lowHalf(a);
            b = lowHalf(b);
        }
        m_heights[0] = m_heights[1];
        m_columns[0] = m_columns[1];
        m_fullRows[0] = m_fullRows[1];
        // Subband 0 has the size of subband 1 and is ordered with group 1, so its columns widen
        // that group's rows.
        m_rowWidth[1] += m_columns[0];
    }

    int64_t tail = 0;
    for (int s = 0; s < m_subbands; ++s) {
        m_fullCount += m_columns[s] * m_fullRows[s];
        m_tailOffset[s] = tail;
        // Only a last row with fewer than S lines goes to the tail, which follows all the full
        // rows in subband order.
        if (m_heights[s] % S != 0) tail += m_columns[s];
        m_total += uint64_t(m_columns[s]) * uint64_t(floorDiv(m_heights[s] + S - 1, S));
    }
}

int64_t OrderingPipe::position(int s, int64_t row, int64_t column) const {
    const int64_t S = m_subblockSize;
    const int L = m_levels;
    if (L == 0) return row * m_columns[0] + column;
    if (row >= m_fullRows[s]) return m_fullCount + m_tailOffset[s] + column;

    const int g = s == 0 ? 1 : (s + 3) / 4;
    // Place within the group, 1 to 4, or 0 for subband 0. Places 3 and 4 are the subbands with the
    // high half of the lines.
    const int p = s - 4 * (g - 1);
    int64_t pos = m_rowWidth[g] * row + column;
    if (g == 1 && p != 0) pos += m_columns[0];
    if (p >= 2) pos += m_columns[4 * g - 3];
    if (p >= 3) pos += m_columns[4 * g - 2];
    if (p == 4) pos += m_columns[4 * g - 1];

    // The line this row waits for: its own last one, or for places 3 and 4 one further if the low
    // subband still has it.
    int64_t q = (row + 1) * S - 1;
    if (p >= 3 && (row + 1) * S < m_heights[s - 2]) q = (row + 1) * S;

    // Rows of finer groups that complete before this one.
    int64_t c = q;
    for (int k = g + 1; k <= L; ++k) {
        // Turns that line into the number of lines group k has ready, capped at its height. With S
        // = 4, row 0 at place 1 has q = 3, so c = 9 and two finer rows come first.
        c = std::min(2 * c + 3, m_heights[4 * k - 3]);
        pos += floorDiv(c, S) * m_rowWidth[k];
        // The high subbands have not finished the last counted row if they await another line, or
        // if they are a line shorter: with S = 4, low height 8 gives two full rows but high height
        // 7 only one.
        if (c % S == 0 && (c < m_heights[4 * k - 3] || m_heights[4 * k - 1] < m_heights[4 * k - 3]))
            pos -= m_columns[4 * k - 1] + m_columns[4 * k];
    }
    // Rows of coarser groups that this one's rows make possible first.
    if (g > 1 && q >= 3) {
        int64_t d = q;
        for (int k = g - 1; k >= 1; --k) {
            // The inverse of the step 2 * c + 3 above. With S = 4, q = 11 gives d = 4, so one
            // coarser row comes first.
            d = floorDiv(d - 3, 2);
            pos += floorDiv(d + 1, S) * m_rowWidth[k];
            if ((d + 1) % S == 0) pos -= m_columns[4 * k - 1] + m_columns[4 * k];
            if (d < 3) break;
        }
    }
    return pos;
}

uint32_t OrderingPipe::get_ordering(uint8_t subband, uint16_t row, uint16_t column) {
    return uint32_t(position(subband, row, column));
}

int64_t OrderingPipe::runStart(int s, int64_t row) const {
    if (m_columns[s] <= 0 || row >= m_fullRows[s]) return kNone;
    return position(s, row, 0);
}

void OrderingPipe::setRun(int s, int64_t row, int64_t start) {
    m_runSubband = s;
    m_runRow = row;
    m_runFirst = start;
    m_runEnd = start + m_columns[s];
}

// The run after the current one is the earliest that some subband's cursor waits on.
void OrderingPipe::nextRun(int64_t pos) {
    int best = -1;
    for (int s = 0; s < m_subbands; ++s)
        if (m_nextStart[s] == pos) best = s;
    // No cursor starts at this position, so the run is searched for and the cursors are rebuilt.
    if (best < 0) {
        seekRun(pos);
        return;
    }
    setRun(best, m_nextRow[best], pos);
    ++m_nextRow[best];
    m_nextStart[best] = runStart(best, m_nextRow[best]);
}

// Finds the run holding `pos` afresh: in each subband the last row starting at or before it
// (a subband's rows come in row order), and sets every cursor just past it.
void OrderingPipe::seekRun(int64_t pos) {
    m_cursorValid = true;
    for (int s = 0; s < m_subbands; ++s) {
        int64_t lo = 0, hi = m_columns[s] > 0 ? m_fullRows[s] : 0;  // rows [0, lo) start <= pos
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (position(s, mid, 0) <= pos)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0) {
            const int64_t start = position(s, lo - 1, 0);
            // The last row starting at or before pos may already have ended, in which case another
            // subband holds pos.
            if (pos < start + m_columns[s]) setRun(s, lo - 1, start);
        }
        // Leaves each cursor on its first row starting after pos, which nextRun() relies on.
        m_nextRow[s] = lo;
        m_nextStart[s] = runStart(s, lo);
    }
}

void OrderingPipe::invert_ordering(uint32_t pos, uint8_t& subband, uint16_t& row,
                                   uint16_t& column) {
    if (m_levels == 0) {
        subband = 0;
        // A position below N implies at least one column, so the divisor is not zero.
        row = uint16_t(pos / m_columns[0]);
        column = uint16_t(pos % m_columns[0]);
        return;
    }
    const int64_t p = pos;
    if (p < m_runFirst || p >= m_runEnd) {
        if (p >= m_fullCount) {
            // In the 20 by 20 example, position 34 gives t = 4, which falls to subband 1 with tail
            // offset 3: row 2, column 1.
            const int64_t t = p - m_fullCount;
            for (int s = 0; s < m_subbands; ++s) {
                if (m_heights[s] % m_subblockSize == 0 || m_columns[s] <= 0) continue;
                if (t >= m_tailOffset[s] && t < m_tailOffset[s] + m_columns[s]) {
                    setRun(s, m_fullRows[s], m_fullCount + m_tailOffset[s]);
                    break;
                }
            }
            // Tail runs do not move the cursors, so the next full-row position outside the cached
            // run has to search.
            m_cursorValid = false;
        } else if (m_cursorValid && p == m_runEnd) {
            nextRun(p);
        } else {
            seekRun(p);
        }
    }
    subband = uint8_t(m_runSubband);
    row = uint16_t(m_runRow);
    column = uint16_t(p - m_runFirst);
}

}  // namespace Quenlo
