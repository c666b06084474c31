/*
 * Checks an in-memory tree of boxes and ids, comparing exact iteration orders for small sets and
 * sorted ids for large ones. makeTree fills a tree, and allIds, idsIn and idsAt drain an iterator
 * into a list that the tests compare. Eleven boxes bring about the first split, and the removal
 * cases start from the leaf order that the split test expects, so a change to how a split groups
 * entries breaks both. The last two tests cover gaps between tiles and the ground area of a scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "QNIGeoCoord.h"
#include "QNIMemoryRStarTree.h"
#include "QNIScene.h"
#include "RC.h"

namespace rstartreetest {

using namespace Quenlo;

namespace {

using Box = QNIGeomBBox<double>;
using Ids = std::vector<unsigned>;

// The id of each box is its index in the list, which is how to read the expected ids below.
RC<QNIMemoryRStarTree> makeTree(const std::vector<Box>& boxes) {
    RC<QNIMemoryRStarTree> tree;
    QNIMemoryRStarTree* raw = QNIMemoryRStarTree::create();
    tree = raw;
    // The handle has taken a reference of its own, so giving back the one from create leaves the
    // handle as sole owner. Releasing before the assignment could destroy the tree.
    raw->release();
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(tree->insert(boxes[i], unsigned(i)), 0u);
    }
    return tree;
}

// Ids in iteration order: every entry, or those meeting a box or a point.
Ids allIds(const QNIRStarTree& tree) {
    Ids ids;
    QNIRStarTree::Iterator* it = tree.createIterator();
    unsigned id;
    Box box;
    while (it->next(id, box)) ids.push_back(id);
    delete it;
    return ids;
}

Ids idsIn(const QNIRStarTree& tree, const Box& query) {
    Ids ids;
    QNIRStarTree::Iterator* it = tree.createIterator();
    unsigned id;
    Box box;
    while (it->next(query, id, box)) ids.push_back(id);
    delete it;
    return ids;
}

Ids idsAt(const QNIRStarTree& tree, double x, double y) {
    Ids ids;
    QNIRStarTree::Iterator* it = tree.createIterator();
    unsigned id;
    Box box;
    while (it->next(QNIGeomPoint<double>{x, y}, id, box)) ids.push_back(id);
    delete it;
    return ids;
}

// Eleven unit squares in a row along x.
std::vector<Box> squaresInARow() {
    std::vector<Box> boxes;
    for (int i = 0; i <= 10; ++i) boxes.push_back({double(i), 0, double(i + 1), 1});
    return boxes;
}

// Eleven points on the x axis: every waste and enlargement is zero.
std::vector<Box> pointsOnALine() {
    std::vector<Box> boxes;
    for (int i = 0; i <= 10; ++i) boxes.push_back(Box::fromPoint(double(i), 0));
    return boxes;
}

// A large and a small box side by side, then nine points on their shared edge.
std::vector<Box> pointsOnASharedEdge() {
    std::vector<Box> boxes = {{0, 0, 10, 10}, {10, 0, 12, 10}};
    // Id i sits at y = i - 1, so ids 2 to 10 lie at heights 1 to 9 on the edge x = 10 and enlarge
    // neither box.
    for (int i = 2; i <= 10; ++i) boxes.push_back(Box::fromPoint(10, double(i - 1)));
    return boxes;
}

}  // namespace

TEST(RStarTreeTest, EmptyTree) {
    RC<QNIMemoryRStarTree> tree = makeTree({});
    EXPECT_EQ(tree->getCount(), 0u);
    EXPECT_EQ(tree->getBounds(), Box{});
    EXPECT_TRUE(allIds(*tree).empty());
    EXPECT_TRUE(tree->hasHoles(1, 1));
}

// The groups of the eleventh insertion, group A (the old leaf, first) then group B.
TEST(RStarTreeTest, SplitFollowsSeedAndTieRules) {
    // The iteration order shows the groups: the first five ids are group A and the other six are
    // group B. In the squares case B starts with its seed 10.
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        Ids order;
    };
    const Case cases[] = {
        // Seeds 0 and 10; the tie on the first equal difference sends 1 to B.
        {"squares", squaresInARow(), {0, 5, 4, 2, 3, 10, 1, 9, 8, 7, 6}},
        // Seeds 0 and 1; every difference is 0, so the last entry goes to alternating groups.
        {"points", pointsOnALine(), {0, 7, 5, 3, 9, 1, 8, 6, 4, 2, 10}},
        // Equal differences go to the group of smaller area until it is full.
        {"shared edge", pointsOnASharedEdge(), {0, 10, 9, 2, 3, 1, 8, 7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> ten(c.boxes.begin(), c.boxes.begin() + 10);
        EXPECT_EQ(allIds(*makeTree(ten)), Ids({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(allIds(*makeTree(c.boxes)), c.order);
    }
}

TEST(RStarTreeTest, QueriesUseClosedEdges) {
    // Boxes 0 and 2 are equal, so a query that meets one must report both ids.
    RC<QNIMemoryRStarTree> tree = makeTree({{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 10, 10}});
    EXPECT_EQ(idsIn(*tree, {20, 10, 30, 30}), Ids({1}));  // corner touch
    EXPECT_EQ(idsIn(*tree, {-5, -5, 0, 0}), Ids({0, 2}));
    EXPECT_EQ(idsIn(*tree, {21, 0, 30, 10}), Ids{});
    EXPECT_EQ(idsAt(*tree, 10, 5), Ids({0, 1, 2}));  // on the shared edge
    EXPECT_EQ(idsAt(*tree, 15, 10), Ids({1}));
    EXPECT_EQ(idsAt(*tree, 15, 10.5), Ids{});
}

TEST(RStarTreeTest, QueriesMatchABruteForceSearch) {
    std::vector<Box> boxes;
    for (int i = 0; i < 500; ++i) {
        // The moduli scatter the corners the same way on each run. For i = 3, x = 111 % 101 = 10
        // and y = 159 % 97 = 62, which gives the box 10, 62, 14, 66.
        const double x = (i * 37) % 101, y = (i * 53) % 97;
        boxes.push_back({x, y, x + 1 + i % 7, y + 1 + i % 5});
    }
    RC<QNIMemoryRStarTree> tree = makeTree(boxes);
    EXPECT_EQ(tree->getCount(), 500u);
    Ids all = allIds(*tree);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 500u);
    for (unsigned i = 0; i < 500; ++i) EXPECT_EQ(all[i], i);

    const Box query{20, 30, 35, 40};
    // The expected ids are collected in rising order, so just the found ones need sorting before
    // the comparison.
    Ids found = idsIn(*tree, query), expected;
    for (unsigned i = 0; i < 500; ++i) {
        if (boxes[i].intersects(query)) expected.push_back(i);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST(RStarTreeTest, IteratorEndsAndRewinds) {
    RC<QNIMemoryRStarTree> tree = makeTree(squaresInARow());
    QNIRStarTree::Iterator* it = tree->createIterator();
    unsigned id;
    Box box;
    int n = 0;
    while (it->next(id, box)) ++n;
    EXPECT_EQ(n, 11);
    EXPECT_FALSE(it->next(id, box));
    it->rewind();
    ASSERT_TRUE(it->next(id, box));
    EXPECT_EQ(id, 0u);
    // The extra parentheses stop the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(box, (Box{0, 0, 1, 1}));
    delete it;
}

TEST(RStarTreeTest, InsertRefusesBoxesThatAreNotFinite) {
    RC<QNIMemoryRStarTree> tree = makeTree({});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(tree->insert({nan, 0, 1, 1}, 0), 3u);
    EXPECT_EQ(tree->insert({0, 0, inf, 1}, 0), 3u);
    EXPECT_EQ(tree->getCount(), 0u);
}

TEST(RStarTreeTest, ClearResetsTheCount) {
    RC<QNIMemoryRStarTree> tree = makeTree(squaresInARow());
    EXPECT_EQ(tree->clear(), 0u);
    EXPECT_EQ(tree->getCount(), 0u);
    EXPECT_TRUE(allIds(*tree).empty());
    EXPECT_EQ(tree->insert({0, 0, 1, 1}, 4), 0u);
    EXPECT_EQ(tree->getCount(), 1u);
    EXPECT_EQ(allIds(*tree), Ids({4}));
}

// Starting from the split of eleven squares: leaves A = 0 5 4 2 3 and B = 10 1 9 8 7 6.
TEST(RStarTreeTest, RemovalMovesTheLastEntryAndDissolvesSmallLeaves) {
    const Ids unchanged = {0, 5, 4, 2, 3, 10, 1, 9, 8, 7, 6};
    struct Case {
        const char* name;
        unsigned id;
        bool byBox;
        Box search;
        Ids order;
    };
    // In the second case, taking 0 out moves 3 into its slot and leaves 3 5 4 2. Four entries are
    // too few for a leaf, so they join B from the back as 2 4 5 3. Taking 8 out by box leaves B
    // with 10 1 9 6 7, and five entries are enough.
    const Case cases[] = {
        // B's last entry takes the freed slot.
        {"from B", 1, false, {}, {0, 5, 4, 2, 3, 10, 6, 9, 8, 7}},
        // A keeps 4: dissolved, its entries reinserted last first into B; the root keeps level 1.
        {"dissolve A", 0, false, {}, {10, 1, 9, 8, 7, 6, 2, 4, 5, 3}},
        {"by box", 8, true, {8.5, 0.5, 8.5, 0.5}, {0, 5, 4, 2, 3, 10, 1, 9, 6, 7}},
        {"box misses", 8, true, {50, 50, 60, 60}, unchanged},
        {"absent id", 42, false, {}, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<QNIMemoryRStarTree> tree = makeTree(squaresInARow());
        // Finding nothing to remove is no error: a box that misses and an absent id also return 0,
        // with order and count unchanged.
        EXPECT_EQ(c.byBox ? tree->remove(c.search, c.id) : tree->remove(c.id, false), 0u);
        EXPECT_EQ(allIds(*tree), c.order);
        EXPECT_EQ(tree->getCount(), c.order.size());
    }
}

TEST(RStarTreeTest, RemovalWithRenumbering) {
    std::vector<Box> boxes = squaresInARow();
    // Ten boxes fit in one leaf, so no split disturbs the order. Removing 3 gives 0 1 2 9 4 5 6 7
    // 8, and then each id above 3 drops by one.
    boxes.pop_back();
    RC<QNIMemoryRStarTree> tree = makeTree(boxes);
    EXPECT_EQ(tree->remove(3, true), 0u);
    Ids ids = allIds(*tree);
    EXPECT_EQ(ids, Ids({0, 1, 2, 8, 3, 4, 5, 6, 7}));  // 9 moved into 3's slot, then lowered
    EXPECT_EQ(tree->getCount(), 9u);
}

TEST(RStarTreeTest, RemovingEverythingLeavesAWorkingTree) {
    std::vector<Box> boxes;
    for (int i = 0; i < 300; ++i)
        boxes.push_back({double(i % 17), double(i / 17), i % 17 + 1.0, i / 17 + 1.0});
    RC<QNIMemoryRStarTree> tree = makeTree(boxes);
    for (unsigned i = 0; i < 300; i += 2) EXPECT_EQ(tree->remove(i, false), 0u);
    Ids ids = allIds(*tree);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), 150u);
    for (unsigned i = 0; i < 150; ++i) EXPECT_EQ(ids[i], 2 * i + 1);
    for (unsigned i = 1; i < 300; i += 2) EXPECT_EQ(tree->remove(boxes[i], i), 0u);
    EXPECT_EQ(tree->getCount(), 0u);
    EXPECT_TRUE(allIds(*tree).empty());
    EXPECT_EQ(tree->insert({1, 1, 2, 2}, 7), 0u);
    EXPECT_EQ(allIds(*tree), Ids({7}));
}

// A gap of 0.2 is below half of a 1-unit pixel and is ignored, while 2 is above it. With 5-unit
// pixels the limit is 2.5, so the same gap of 2 no longer counts. The L shape leaves a quarter of
// its bounding square uncovered.
TEST(RStarTreeTest, HolesIgnoreGapsUpToHalfAPixel) {
    struct Case {
        const char* name;
        std::vector<Box> tiles;
        double xRes, yRes;
        bool holes;
    };
    const Case cases[] = {
        {"narrow gap", {{0, 0, 10, 10}, {10.2, 0, 20, 10}}, 1, -1, false},
        {"wide gap", {{0, 0, 10, 10}, {12, 0, 20, 10}}, 1, -1, true},
        {"wide gap, coarse pixels", {{0, 0, 10, 10}, {12, 0, 20, 10}}, 5, 5, false},
        {"L shape", {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 10, 20}}, 1, 1, true},
        {"full square",
         {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 10, 20}, {10, 10, 20, 20}},
         1,
         1,
         false},
        {"overlapping", {{0, 0, 12, 12}, {8, 0, 20, 12}, {0, 8, 20, 20}}, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeTree(c.tiles)->hasHoles(c.xRes, c.yRes), c.holes);
    }
}

// The geo origin is a pixel centre, so the box reaches half a pixel further out. At full size, x
// runs from 1000 - 1 = 999 to 999 + 100 * 2 = 1199.
TEST(RStarTreeTest, SceneBoxIncludesThePixelEdges) {
    struct Case {
        const char* name;
        QNIScene scene;
        QNIGeoCoord geo;
        Box box;
    };
    // At half size a pixel covers 4 units: x starts at 1000 + 10 * 4 - 2 = 1038 and spans 30 * 4 =
    // 120, and the top is 2000 - 20 * 4 + 2 = 1922. In the rotated case the pixel edges run from
    // -0.5 to 1.5 both ways; their sums give x from -1 to 3, their differences y from -2 to 2.
    const Case cases[] = {
        {"full size",
         QNIScene(0, 0, 100, 50, 1),
         QNIGeoCoord(1000, 2000, 2, -2, 0, 0),
         {999, 1901, 1199, 2001}},
        {"half size",
         QNIScene(10, 20, 30, 40, 0.5),
         QNIGeoCoord(1000, 2000, 2, -2, 0, 0),
         {1038, 1762, 1158, 1922}},
        {"rotated", QNIScene(0, 0, 2, 2, 1), QNIGeoCoord(0, 0, 1, 1, 1, -1), {-1, -2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QNIRStarTree::sceneToRect(c.scene, c.geo), c.box);
    }
}

}  // namespace rstartreetest
