/*
 * Checks run-length masks, in which a row is a sorted list of column runs with inclusive ends and
 * an empty row is a null pointer. makeRow and runsOf convert between plain vectors and rows, and
 * build fills a mask from such vectors. The helper tests assemble single rows between beginRow and
 * getRow or endRow. The mask tests then work on whole masks: union, intersection, measures,
 * connected components and text output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QNIMask.h"
#include "QNIMaskHelper.h"

namespace masktest {

using namespace Quenlo;

namespace {

using Runs = std::vector<std::pair<int, int>>;

// The caller has to pass the row on to setRow or put it in a RowGuard, or it leaks.
QNIMask::Row* makeRow(const Runs& runs) {
    if (runs.empty()) return nullptr;
    QNIMask::Row* row = QNIMask::Row::alloc(int32_t(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i) row->runs()[i] = {runs[i].first, runs[i].second};
    return row;
}

// A null row and a row without runs both give an empty vector.
Runs runsOf(const QNIMask::Row* row) {
    Runs runs;
    if (row) {
        for (const QNIMask::Run* r = row->runs(); r != row->end(); ++r) {
            runs.emplace_back(r->start, r->end);
        }
    }
    return runs;
}

// A mask from rows of runs.
void build(QNIMask& mask, const std::vector<Runs>& rows) {
    // A failed ASSERT returns from this function but not from the test that called it.
    ASSERT_EQ(mask.init(uint32_t(rows.size())), 0u);
    for (size_t i = 0; i < rows.size(); ++i) mask.setRow(uint32_t(i), makeRow(rows[i]));
}

// Frees rows that no mask has taken over. The row may be null, as makeRow returns null for no
// runs.
struct RowGuard {
    QNIMask::Row* row;
    ~RowGuard() { QNIMask::Row::dealloc(row); }
};

}  // namespace

TEST(MaskHelper, RowOperations) {
    enum Op { UNION, INTERSECTION };
    struct Case {
        Op op;
        Runs a, b, expected;
    };
    // Runs that merely touch, such as {0, 4} and {5, 9}, stay separate in a union; they are joined
    // once they share a column, as {0, 5} and {5, 9} do.
    const Case cases[] = {
        {UNION, {{0, 4}}, {{5, 9}}, {{0, 4}, {5, 9}}},
        {UNION, {{0, 5}}, {{5, 9}}, {{0, 9}}},
        {UNION, {{0, 10}}, {{2, 3}, {5, 6}}, {{0, 10}}},
        {UNION, {}, {{2, 3}}, {{2, 3}}},
        {UNION, {}, {}, {}},
        {INTERSECTION, {{0, 10}}, {{2, 3}, {5, 12}}, {{2, 3}, {5, 10}}},
        {INTERSECTION, {{0, 10}}, {}, {}},
        {INTERSECTION, {{0, 1}, {4, 5}}, {{2, 3}}, {}},
    };
    // One helper serves all cases, because beginRow drops the runs of the previous row. The row
    // from getRow is not freed here, while the one from endRow further down belongs to the caller.
    QNIMaskHelper helper;
    for (const Case& c : cases) {
        RowGuard a{makeRow(c.a)}, b{makeRow(c.b)};
        helper.beginRow();
        if (c.op == UNION)
            helper.addRowUnion(a.row, b.row);
        else
            helper.addRowIntersection(a.row, b.row);
        EXPECT_EQ(runsOf(helper.getRow()), c.expected);
    }
}

TEST(MaskHelper, InvertedRowsColumnUnionAndGrowth) {
    struct Case {
        Runs row;
        int first, last;
        Runs expected;
    };
    // The result is the gaps within first..last, both inclusive. With {2, 3} and {6, 7} in 0..6
    // the range ends inside the second run, so nothing follows {4, 5}. A range whose last is below
    // its first gives no runs.
    const Case cases[] = {
        {{{2, 3}, {6, 7}}, 0, 9, {{0, 1}, {4, 5}, {8, 9}}},
        {{{2, 3}, {6, 7}}, 0, 6, {{0, 1}, {4, 5}}},
        {{}, 3, 3, {{3, 3}}},
        {{}, 4, 3, {}},
        {{{0, 1}, {6, 7}}, 4, 9, {{4, 5}, {8, 9}}},  // a run left of the range
    };
    QNIMaskHelper helper;
    for (const Case& c : cases) {
        RowGuard row{makeRow(c.row)};
        helper.beginRow();
        helper.addInvertedRow(row.row, c.first, c.last);
        EXPECT_EQ(runsOf(helper.getRow()), c.expected) << c.first << ".." << c.last;
    }

    helper.beginRow();
    helper.addRun(0, 3);
    helper.addRun(2, 5);
    helper.addRun(7, 8);
    EXPECT_EQ(runsOf(helper.colUnion()), (Runs{{0, 5}, {7, 8}}));

    helper.beginRow();
    // endRow returns null when no run was added, and the helper can go on collecting without
    // another beginRow.
    EXPECT_EQ(helper.endRow(), nullptr);
    for (int i = 0; i < 600; ++i) helper.addRun(2 * i, 2 * i);
    RowGuard built{helper.endRow()};
    ASSERT_EQ(built.row->getNumRuns(), 600);
    EXPECT_EQ(built.row->tail().start, 1198);
    // begin(5) skips the runs at columns 0, 2 and 4 and points to the one at 6, which has index 3.
    EXPECT_EQ(built.row->begin(5) - built.row->runs(), 3);
}

TEST(Mask, UnionAndIntersectionOfMasks) {
    QNIMask three, five, u, x;
    // The shorter mask counts as empty past its end, so both results have five rows. In row 0, {0,
    // 2} and {2, 5} share column 2: the union is {0, 5} and the intersection {2, 2}.
    build(three, {{{0, 2}}, {}, {{4, 6}}});
    build(five, {{{2, 5}}, {{1, 1}}, {}, {{3, 3}}, {{0, 9}}});
    ASSERT_EQ(u.Union(three, five), 0u);
    ASSERT_EQ(u.getNumRows(), 5u);
    const std::vector<Runs> unionRows = {{{0, 5}}, {{1, 1}}, {{4, 6}}, {{3, 3}}, {{0, 9}}};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(runsOf(u.getRow(i)), unionRows[i]) << i;
    ASSERT_EQ(x.intersection(three, five), 0u);
    ASSERT_EQ(x.getNumRows(), 5u);
    EXPECT_EQ(runsOf(x.getRow(0)), (Runs{{2, 2}}));
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(x.getRow(i), nullptr) << i;
    // A result mask cannot also be an operand. The area of 21 checked below shows that the refused
    // calls left u unchanged.
    EXPECT_EQ(u.Union(u, five), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(u.scale(five, 2, 2), QN_STS_FAILURE);

    QNIMask copy;
    ASSERT_EQ(copy.copy(u), 0u);
    EXPECT_EQ(copy.getArea(), 6 + 1 + 3 + 1 + 10);
}

TEST(Mask, MeasuresAndPointTest) {
    QNIMask empty;
    empty.init(3);
    // An empty mask gives an inverted box, with minima at the largest int and maxima at the
    // smallest.
    EXPECT_EQ(empty.getSupport(),
              (QNIGeomRect<int, true>{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}));

    QNIMask m;
    build(m, {{}, {{2, 3}, {7, 9}}, {{-1, 0}}, {}});
    // The box lists first column, first row, last column and last row. The area is 2 + 3 + 2 = 7.
    EXPECT_EQ(m.getSupport(), (QNIGeomRect<int, true>{-1, 1, 9, 2}));
    EXPECT_EQ(m.getArea(), 7);
    struct Case {
        int row, col;
        bool inside;
    };
    const Case cases[] = {{1, 2, true},  {1, 4, false},  {1, 9, true},  {1, 10, false},
                          {2, -1, true}, {-1, 2, false}, {4, 0, false}, {0, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(m(c.row, c.col), c.inside) << c.row << "," << c.col;

    m.setRow(0, QNIMask::Row::alloc(0));  // a row of no runs is freed, the row stays empty
    EXPECT_EQ(m.getRow(0), nullptr);
    m.setRow(9, makeRow({{1, 1}}));  // past the rows: freed
    EXPECT_EQ(m.getRow(9), nullptr);
}

TEST(Mask, ConnectedComponentsAndIslands) {
    struct Case {
        std::vector<Runs> rows;
        uint32_t components;
        std::vector<uint32_t> labels;  // in raster order of the runs
    };
    // Runs connect when they share a column in adjacent rows, so diagonal contact does not count.
    // In the U the two arms start as separate groups and join in the bottom row; the labels must
    // then all become 0.
    const Case cases[] = {
        {{{{0, 0}}, {{1, 1}}}, 2, {0, 1}},  // diagonal neighbours
        {{{{0, 0}, {4, 4}}, {{0, 0}, {4, 4}}, {{0, 4}}}, 1, {0, 0, 0, 0, 0}},  // a U
        {{{{5, 6}}, {}, {{0, 1}, {5, 5}}}, 3, {0, 1, 2}},
        {{{{3, 3}}, {{0, 1}, {3, 3}}, {{0, 3}}}, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        QNIMask m;
        build(m, c.rows);
        uint32_t** groups = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(m.findConnectedComponents(groups, count), 0u);
        EXPECT_EQ(count, c.components);
        // groups[0] points to the labels of all runs in one block, row after row, so the whole
        // list can be read from there.
        EXPECT_EQ(std::vector<uint32_t>(groups[0], groups[0] + c.labels.size()), c.labels);
        QNIMask::deallocGroups(groups);
    }

    QNIMask m;
    build(m, {{{0, 3}, {6, 10}}, {}, {{0, 1}}});  // components of 4, 5 and 2 pixels
    // The limit is inclusive: the component of 4 pixels goes and the one of 5 stays.
    ASSERT_EQ(m.removeIslands(4), 0u);
    EXPECT_EQ(runsOf(m.getRow(0)), (Runs{{6, 10}}));
    EXPECT_EQ(m.getRow(2), nullptr);

    QNIMask none;
    uint32_t** groups = nullptr;
    // Starting at 7 shows that the count is written even for a mask without rows.
    uint32_t count = 7;
    EXPECT_EQ(none.findConnectedComponents(groups, count), 0u);
    EXPECT_EQ(count, 0u);
    QNIMask::deallocGroups(groups);
}

TEST(Mask, Dump) {
    QNIMask m;
    build(m, {{{0, 2}}, {}, {{4, 4}, {6, 7}}});
    char text[256] = {};
    FILE* file = fmemopen(text, sizeof(text), "w");
    // Without groups the runs are printed alone, with groups their labels follow in brackets;
    // empty rows are left out in both.
    m.dump(file, nullptr);
    uint32_t** groups = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(m.findConnectedComponents(groups, count), 0u);
    m.dump(file, groups);
    QNIMask::deallocGroups(groups);
    // The stream is buffered, so the text is compared after fclose has flushed it into the array.
    std::fclose(file);
    EXPECT_STREQ(text,
                 "0: (0 => 2)\n2: (4 => 4) (6 => 7)\n"
                 "0: (0 => 2 (0))\n2: (4 => 4 (1)) (6 => 7 (2))\n");
}

}  // namespace masktest
