// R-trees: the in-memory tree against brute force, its split, removal and re-insertion, the
// version-1 body it loads, the version-2 body it saves and the on-disk tree that reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CountingIO.h"
#include "LidarTestCases.h"
#include "RTree.h"

namespace rtreetest {

using namespace Quenlo;
using lidartest::expectError;

namespace {

using Ids = std::vector<int64_t>;

// Big-endian body bytes.
struct Body {
    std::string bytes;
    Body& u8(uint8_t v) {
        bytes += char(v);
        return *this;
    }
    Body& u32(uint32_t v) {
        // The shift starts at 24, so the high byte goes first, and the cast to char keeps the low
        // eight bits. u32(57) appends 00 00 00 39 in hex.
        for (int s = 24; s >= 0; s -= 8) bytes += char(v >> s);
        return *this;
    }
    Body& f64(double v) {
        uint64_t bits;
        // Copies the bit pattern instead of converting the value, so the body holds the exact
        // double: 1.5 becomes 3F F8 followed by six zero bytes.
        std::memcpy(&bits, &v, 8);
        for (int s = 56; s >= 0; s -= 8) bytes += char(bits >> s);
        return *this;
    }
    Body& box(const Bounds& b) {
        // Each axis gives its minimum and then its maximum, 48 bytes for a box. The version-1
        // cases below rely on that size.
        return f64(b.xmin).f64(b.xmax).f64(b.ymin).f64(b.ymax).f64(b.zmin).f64(b.zmax);
    }
    // A version-2 header with unit scales and zero offsets.
    Body& header(uint8_t level, uint32_t count) {
        // Even turns of the loop append a scale of 1 and odd turns an offset of 0, so each axis
        // gets its pair. With unit scales and zero offsets, the integers given to entry() are the
        // coordinates the tree answers with.
        u8(10).u8(level).u32(count);
        for (int i = 0; i < 6; ++i) f64(i % 2 ? 0 : 1);
        return *this;
    }
    // A stored entry: three axes of (low, high) and the payload.
    Body& entry(uint32_t lo, uint32_t hi, uint32_t payload) {
        // Uses one range for all three axes, which makes an entry a cube on the diagonal. It takes
        // 6 * 4 + 4 = 28 bytes, and with a count byte in front a node of two entries is 1 + 2 * 28
        // = 57 bytes long.
        for (int i = 0; i < 3; ++i) u32(lo).u32(hi);
        return u32(payload);
    }
};

// Maximum nodes, level, entry count and six doubles come to 54 bytes. The root node starts right
// behind them.
constexpr int64_t kHeaderBytes = 1 + 1 + 4 + 6 * 8;

// Box i of the result serves as id i in the tests. Coordinates are whole numbers and an extent may
// be 0, so flat boxes and shared edges can occur.
std::vector<Bounds> randomBoxes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> corner(0, 999), extent(0, 60);
    std::vector<Bounds> boxes;
    for (size_t i = 0; i < n; ++i) {
        // The division is between integers, so z is a whole number from 0 to 99, and the z extent
        // below is likewise one from 0 to 6. The x and y corners run up to 999.
        const double x = corner(random), y = corner(random), z = corner(random) / 10;
        boxes.push_back({x, x + extent(random), y, y + extent(random), z, z + extent(random) / 10});
    }
    return boxes;
}

// The id of a box is its index in the vector. The brute-force helpers look boxes up by id and
// depend on this.
ObjectPtr<MemoryRTree> treeOf(const std::vector<Bounds>& boxes) {
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    for (size_t i = 0; i < boxes.size(); ++i) tree->insert(boxes[i], int64_t(i));
    return tree;
}

// Sorts the ids because the order of a walk depends on how the tree was split. Duplicates stay in,
// so an id returned twice makes the comparison with an expected list fail.
Ids collect(const RTree& tree, const std::function<bool(RTree::Iterator&, int64_t&)>& next) {
    ObjectPtr<RTree::Iterator> iterator(tree.createIterator());
    Ids ids;
    int64_t id;
    while (next(*iterator, id)) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

Ids all(const RTree& tree) {
    return collect(tree, [](RTree::Iterator& it, int64_t& id) { return it.next(id); });
}
Ids hitting(const RTree& tree, const Bounds& query) {
    return collect(tree, [&](RTree::Iterator& it, int64_t& id) { return it.next(query, id); });
}
Ids holding(const RTree& tree, double x, double y, double z) {
    return collect(tree, [&](RTree::Iterator& it, int64_t& id) { return it.next(x, y, z, id); });
}

// The result keeps the order of live. It is compared with the sorted output of collect(), so live
// has to be in ascending order, and each of its ids has to be a valid index into boxes.
Ids bruteHitting(const std::vector<Bounds>& boxes, const Bounds& query, const Ids& live) {
    Ids ids;
    for (int64_t id : live)
        if (RTree::intersects(boxes[size_t(id)], query)) ids.push_back(id);
    return ids;
}
Ids bruteHolding(const std::vector<Bounds>& boxes, double x, double y, double z, const Ids& live) {
    Ids ids;
    for (int64_t id : live)
        if (RTree::contains(boxes[size_t(id)], x, y, z)) ids.push_back(id);
    return ids;
}

// Gives 0 to n - 1 in ascending order, the form collect() returns, and an empty list for n = 0.
Ids range(int64_t n) {
    Ids ids(size_t(n), 0);
    for (int64_t i = 0; i < n; ++i) ids[size_t(i)] = i;
    return ids;
}

// Queries of every kind, including ones that only touch boxes on an edge or a corner.
void expectQueriesMatch(const RTree& tree, const std::vector<Bounds>& boxes, const Ids& live) {
    // A plain walk has to return exactly the live ids. live must be sorted and must not be empty,
    // because one of its boxes is picked below to build the edge queries.
    EXPECT_EQ(all(tree), live);
    // In order: an ordinary region, one that reaches every box corner, a vertical line with no
    // width in x and y, and a region on the negative side where the random boxes never lie.
    std::vector<Bounds> queries = {{100, 300, 100, 300, 0, 100},
                                   {0, 1000, 0, 1000, 0, 100},
                                   {500, 500, 500, 500, 0, 100},
                                   {-10, -5, -10, -5, -10, -5}};
    const Bounds& b = boxes[size_t(live[live.size() / 2])];
    // Meets b at its upper x face and its lower y face and is flat in z. It finds b just when
    // touching counts as intersecting, which a strict comparison in the tree would miss.
    queries.push_back({b.xmax, b.xmax + 5, b.ymin - 5, b.ymin, b.zmin, b.zmin});
    for (const Bounds& q : queries)
        EXPECT_EQ(hitting(tree, q), bruteHitting(boxes, q, live)) << q.xmin << " " << q.ymin;
    const double points[][3] = {{b.xmax, b.ymax, b.zmax}, {b.xmin, b.ymin, b.zmin}, {400, 400, 50}};
    for (const auto& p : points) {
        const Ids hits = holding(tree, p[0], p[1], p[2]);
        EXPECT_EQ(hits, bruteHolding(boxes, p[0], p[1], p[2], live));
    }
    // Comparing with brute force alone would also pass if both sides found nothing, so this
    // demands at least one hit at the upper corner.
    EXPECT_FALSE(holding(tree, b.xmax, b.ymax, b.zmax).empty());  // the corner is inside
}

// checkBounds reports a mismatch on stderr, so an empty string means that the stored boxes agree
// with what lies below them. The box it fills in is not used here.
std::string stderrOfCheck(const MemoryRTree& tree) {
    testing::internal::CaptureStderr();
    Bounds box;
    MemoryRTree::checkBounds(tree.getRoot(), box);
    return testing::internal::GetCapturedStderr();
}

// ---- in memory ----

TEST(MemoryRTree, QueriesEqualABruteForceScan) {
    const std::vector<Bounds> boxes = randomBoxes(1000, 7);
    ObjectPtr<MemoryRTree> tree = treeOf(boxes);
    EXPECT_EQ(tree->getCount(), 1000);
    // A node holds at most ten entries, so a root of level 1 reaches no more than 10 * 10 = 100
    // boxes. 1000 boxes need at least level 2.
    EXPECT_GE(tree->getRoot().level, 2);
    expectQueriesMatch(*tree, boxes, range(1000));
    EXPECT_EQ(stderrOfCheck(*tree), "");
}

TEST(MemoryRTree, EleventhBoxSplitsSixAndFive) {
    const std::vector<Bounds> boxes = randomBoxes(11, 3);
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    // Ten boxes still fit into a root that is itself a leaf. The eleventh forces the split and
    // puts a new root of level 1 above the two halves.
    for (int i = 0; i < 10; ++i) tree->insert(boxes[size_t(i)], i);
    EXPECT_EQ(tree->getRoot().level, 0);
    EXPECT_EQ(tree->getRoot().count, 10);
    tree->insert(boxes[10], 10);
    const MemoryRTree::Branch& root = tree->getRoot();
    ASSERT_EQ(root.level, 1);
    ASSERT_EQ(root.count, 2);
    // Which half receives six boxes depends on their positions, so the counts are compared as a
    // pair without regard to order.
    const int a = root.nodes[0].child->count, b = root.nodes[1].child->count;
    EXPECT_EQ(std::min(a, b), 5);
    EXPECT_EQ(std::max(a, b), 6);
    for (int i = 0; i < 2; ++i) {
        Bounds box;
        root.nodes[i].child->getBounds(box);
        // The box a parent stores for a child has to equal the one recomputed from the child's own
        // entries, exactly and not merely enclose it.
        EXPECT_EQ(box, root.nodes[i].bounds);
    }
    EXPECT_EQ(all(*tree), range(11));
}

TEST(MemoryRTree, RemovalDissolvesAndReinserts) {
    const std::vector<Bounds> boxes = randomBoxes(1000, 11);
    ObjectPtr<MemoryRTree> tree = treeOf(boxes);
    Ids live = range(1000);
    std::mt19937 random(5);
    // Removes in a random order, so that nodes run low all over the tree and not one after the
    // other in insertion order.
    std::shuffle(live.begin(), live.end(), random);
    // Down to 3 ids: every branch below the root dissolves on the way.
    while (live.size() > 3) {
        const int64_t id = live.back();
        live.pop_back();
        tree->remove(boxes[size_t(id)], id);
        // Walking the whole tree after each removal would be slow, so the full check runs when the
        // remaining size is a multiple of 97: at 970, 873 and so on down to 97, ten times in all.
        if (live.size() % 97 == 0) {
            Ids sorted = live;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(all(*tree), sorted) << live.size();
            ASSERT_EQ(stderrOfCheck(*tree), "");
        }
    }
    std::sort(live.begin(), live.end());
    EXPECT_EQ(tree->getCount(), 3);
    EXPECT_EQ(all(*tree), live);
    // Three ids fit into one leaf, so the tree has to lose its upper levels again and not keep a
    // chain of nearly empty branches.
    EXPECT_EQ(tree->getRoot().level, 0);
    // Re-inserted ids are found again.
    for (int64_t id = 0; id < 200; ++id)
        if (!std::binary_search(live.begin(), live.end(), id)) tree->insert(boxes[size_t(id)], id);
    // live is left as it was during the re-insertion, so the same test selects the same ids here.
    // back then holds the three survivors and the ids below 200 that were put back, each once.
    Ids back = live;
    for (int64_t id = 0; id < 200; ++id)
        if (!std::binary_search(live.begin(), live.end(), id)) back.push_back(id);
    std::sort(back.begin(), back.end());
    expectQueriesMatch(*tree, boxes, back);
    EXPECT_EQ(stderrOfCheck(*tree), "");
}

TEST(MemoryRTree, RemoveWithShiftKeepsIdsDense) {
    const std::vector<Bounds> boxes = randomBoxes(10, 1);
    ObjectPtr<MemoryRTree> tree = treeOf(boxes);
    // With the shift, ids above 5 move down by one to close the gap. The nine boxes left answer as
    // 0 to 8.
    tree->remove(5, true);
    EXPECT_EQ(tree->getCount(), 9);
    EXPECT_EQ(all(*tree), range(9));
    // Box 6 now answers as id 5.
    EXPECT_NE(std::find(hitting(*tree, boxes[6]).begin(), hitting(*tree, boxes[6]).end(), 5),
              hitting(*tree, boxes[6]).end());
    tree->remove(42, false);  // not in the tree: the count stays
    EXPECT_EQ(tree->getCount(), 9);
    // This overload finds the entry by its box and id together. Id 0 lies below the removed 5 and
    // was not shifted, so boxes[0] still belongs to it.
    tree->remove(boxes[0], 0);
    EXPECT_EQ(tree->getCount(), 8);
}

TEST(MemoryRTree, ClearAndEmptyTrees) {
    ObjectPtr<MemoryRTree> tree = treeOf(randomBoxes(50, 2));
    tree->clear();
    EXPECT_EQ(tree->getCount(), 0);
    EXPECT_EQ(all(*tree), Ids());
    // An empty tree answers queries with nothing, while asking for its bounds, removing by id or
    // saving it is an error.
    EXPECT_EQ(hitting(*tree, Bounds::Huge()), Ids());
    expectError([&] { tree->getBounds(); }, 40016, "invalid index -- zero points");
    expectError([&] { tree->remove(0, false); }, 40016, "invalid index -- zero points");
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, 64);
    const double scales[3] = {1, 1, 1};
    expectError([&] { tree->save(writer, scales); }, 40016, "invalid index -- zero points");
    // Neither clear() nor the refused calls leave the tree unusable. After one insertion the
    // bounds are exactly that box, with nothing left over from the fifty earlier ones.
    tree->insert({1, 2, 3, 4, 5, 6}, 0);
    EXPECT_EQ(tree->getBounds(), (Bounds{1, 2, 3, 4, 5, 6}));
}

TEST(MemoryRTree, CheckBoundsReportsAStaleBox) {
    // Eleven boxes are just enough for a root of level 1, which has child boxes to tamper with. A
    // leaf root would have no child to compare against.
    ObjectPtr<MemoryRTree> tree = treeOf(randomBoxes(11, 3));
    Bounds& stored = const_cast<Bounds&>(tree->getRoot().nodes[0].bounds);
    // A copy taken before the change. It supplies the first half of the expected message and
    // restores the tree at the end.
    const Bounds truth = stored;
    stored.xmax += 1;
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "Bad Bounds (level = 1) { (%f => %f) (%f => %f) (%f => %f) } != { (%f => %f) "
                  "(%f => %f) (%f => %f) }\n",
                  truth.xmin, truth.xmax, truth.ymin, truth.ymax, truth.zmin, truth.zmax,
                  stored.xmin, stored.xmax, stored.ymin, stored.ymax, stored.zmin, stored.zmax);
    // The recomputed box comes first and the stored one second. The whole output is compared, so
    // the mismatch must be reported once and by no other node.
    EXPECT_EQ(stderrOfCheck(*tree), expected);
    stored = truth;
}

// ---- version-1 bodies ----

struct LoadCase {
    const char* label;
    std::string body;
    int64_t length;  // -1: the body's size
    int64_t count;   // ids after the load; -1 when it fails
    // Null when the load has to succeed. The test also uses it to decide whether a suffix follows
    // the body.
    const char* message;
};
LIDAR_CASE_PRINTS_LABEL(LoadCase)

const LoadCase kLoads[] = {
    {"CountZero", Body().u32(0).bytes, -1, 0, nullptr},
    {"TrailingBytesSkipped", Body().u32(1).box({0, 1, 0, 1, 0, 1}).bytes + "trailing", -1, 1,
     nullptr},
    {"TwoBoxes", Body().u32(2).box({0, 1, 0, 1, 0, 1}).box({5, 6, 5, 6, 5, 6}).bytes, -1, 2,
     nullptr},
    {"Empty", "", 0, -1, "bad read -- count"},
    {"CountPastTheLength", Body().u32(3).box({0, 1, 0, 1, 0, 1}).bytes, -1, -1,
     "bad read -- count"},
    {"HugeCount", Body().u32(0xFFFFFFFF).bytes, -1, -1, "bad read -- count"},
    {"CutInsideABox",
     Body().u32(2).box({0, 1, 0, 1, 0, 1}).box({5, 6, 5, 6, 5, 6}).bytes.substr(0, 4 + 48 + 24),
     100, -1, "bad read -- index bounds"},
};

// CountPastTheLength announces 3 boxes, which need 4 + 3 * 48 = 148 bytes, but has 52, so the
// count itself is refused. CutInsideABox claims a length of 100, enough for its 2 boxes, and
// therefore fails later, when the second box ends after 24 of its 48 bytes.
class Version1Bodies : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Version1Bodies, LoadOrRefuse) {
    const LoadCase& c = GetParam();
    // The body sits between a prefix and a suffix, so positions are checked relative to it.
    const std::string prefix = "PREFIX";
    // A refused body ends the data, so a cut one is not read on into the suffix.
    ObjectPtr<CountingIO> io(CountingIO::create(prefix + c.body + (c.message ? "" : "SUFFIX")));
    StreamReader reader;
    // A buffer of 32 bytes is smaller than a box of 48, so loading a box has to cross buffer
    // refills.
    reader.init(io.get(), true, 32);
    reader.seek(int64_t(prefix.size()));
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    const int64_t length = c.length < 0 ? int64_t(c.body.size()) : c.length;
    if (c.message) {
        expectError([&] { tree->load(reader, length); }, 40014, c.message);
        return;
    }
    tree->load(reader, length);
    EXPECT_EQ(tree->getCount(), c.count);
    // A version-1 body stores no ids. The boxes are numbered from 0 in the order they are read.
    EXPECT_EQ(all(*tree), range(c.count));
    // The load ends at the end of the given length, not behind the last box. TrailingBytesSkipped
    // has 4 + 48 + 8 = 60 bytes and leaves the reader at 66.
    EXPECT_EQ(reader.tell(), int64_t(prefix.size()) + length);
}

INSTANTIATE_TEST_SUITE_P(Lidar, Version1Bodies, ::testing::ValuesIn(kLoads), lidartest::CaseName());

// ---- version-2 bodies ----

std::string saved(const MemoryRTree& tree, const double* scales, size_t bufferSize = 64) {
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, bufferSize);
    tree.save(writer, scales);
    // Closing with true writes out what is still buffered. Without it the end of the body would be
    // missing from the contents.
    writer.close(true);
    return io->contents();
}

// Keeps the IO next to the tree, because the tree still reads nodes from it during a walk and the
// tests look at its open count.
struct Disk {
    ObjectPtr<CountingIO> io;
    ObjectPtr<DiskRTree> tree;
};

Disk opened(const std::string& body, int64_t length = -1) {
    Disk disk{ObjectPtr<CountingIO>(CountingIO::create(body)),
              ObjectPtr<DiskRTree>(DiskRTree::create())};
    // This reader is gone when the function returns, so the tree cannot depend on it for later
    // walks. An error thrown by init passes through to the caller, which the refused bodies below
    // rely on.
    StreamReader reader;
    reader.init(disk.io.get(), true, 4096);
    disk.tree->init(reader, length < 0 ? int64_t(body.size()) : length);
    return disk;
}

// Rounds to the nearest step counted from the offset, halves upwards. With scale 0.7 and offset 0,
// 12 gives floor(17.14 + 0.5) = 17 steps and reads back as 11.9, so a stored box can shrink as
// well as grow.
double quantised(double v, double scale, double offset) {
    return std::floor((v - offset) / scale + 0.5) * scale + offset;
}

TEST(DiskRTree, SavedTreeAnswersAsQuantisedBoxes) {
    const std::vector<Bounds> boxes = randomBoxes(1000, 21);
    ObjectPtr<MemoryRTree> tree = treeOf(boxes);
    // Whole coordinates are mostly not multiples of 0.7 or 1.3, so x and y edges really move. The
    // z edges stay put, because 0.25 divides whole numbers evenly.
    const double scales[3] = {0.7, 1.3, 0.25};
    // A full node takes 1 + 10 * 28 = 281 bytes, so with 64 bytes it is spread over several
    // buffers, while 4096 bytes hold many nodes.
    for (size_t bufferSize : {size_t(64), size_t(4096)}) {
        SCOPED_TRACE(bufferSize);
        const std::string body = saved(*tree, scales, bufferSize);
        Disk disk = opened(body);
        EXPECT_EQ(disk.tree->getCount(), 1000);
        EXPECT_EQ(disk.tree->getMaxNodes(), 10);
        const Bounds corner = tree->getBounds();
        // Saving takes the lowest corner of the whole tree as the offsets, so the expected boxes
        // have to be rounded from the same origin.
        const double offsets[3] = {corner.xmin, corner.ymin, corner.zmin};
        EXPECT_EQ(disk.tree->getOffsets()[0], offsets[0]);
        std::vector<Bounds> stored;
        for (const Bounds& b : boxes)
            stored.push_back(
                {quantised(b.xmin, scales[0], offsets[0]), quantised(b.xmax, scales[0], offsets[0]),
                 quantised(b.ymin, scales[1], offsets[1]), quantised(b.ymax, scales[1], offsets[1]),
                 quantised(b.zmin, scales[2], offsets[2]),
                 quantised(b.zmax, scales[2], offsets[2])});
        // The brute-force side uses the rounded boxes, not the inserted ones. The edge queries
        // take their coordinates from these boxes, so the values read back have to match them to
        // the last bit.
        expectQueriesMatch(*disk.tree, stored, range(1000));
        EXPECT_EQ(disk.io->openCount, 0);  // each iterator closed its stream
    }
}

TEST(DiskRTree, SavedHeaderAndLayout) {
    std::vector<Bounds> boxes = randomBoxes(11, 3);
    boxes[0] = {100, 103.3, 200, 201, 5, 6};
    // Moves the random boxes to x >= 100, y >= 200 and z >= 5. The low corner of box 0 is then the
    // minimum on each axis, which fixes the offsets at 100, 200 and 5.
    for (Bounds& b : boxes) {
        b.xmin += 100;
        b.xmax += 100;
        b.ymin += 200;
        b.ymax += 200;
        b.zmin += 5;
        b.zmax += 5;
    }
    // Has to follow the loop, which moves box 0 along with the others to a corner of (200, 400,
    // 10).
    boxes[0] = {100, 103.3, 200, 201, 5, 6};
    ObjectPtr<MemoryRTree> tree = treeOf(boxes);
    const double scales[3] = {0.5, 1, 1};
    const std::string body = saved(*tree, scales);
    Body header;
    header.u8(10).u8(1).u32(11).f64(0.5).f64(100).f64(1).f64(200).f64(1).f64(5);
    ASSERT_EQ(body.substr(0, size_t(kHeaderBytes)), header.bytes);
    // Root of level 1 with two leaves; the first starts right after the root's entry table.
    const size_t root = size_t(kHeaderBytes);
    EXPECT_EQ(uint8_t(body[root]), 2);
    // Reads a big-endian value. Each char goes through uint8_t first, because a negative char
    // would otherwise be sign-extended and spoil the higher bytes.
    auto u32At = [&](size_t at) {
        return uint32_t(uint8_t(body[at])) << 24 | uint32_t(uint8_t(body[at + 1])) << 16 |
               uint32_t(uint8_t(body[at + 2])) << 8 | uint32_t(uint8_t(body[at + 3]));
    };
    // Behind the count byte and 24 bytes of bounds comes the payload of the first entry. For a
    // branch it is the distance from the start of this node to the child, here 1 + 2 * 28 = 57.
    EXPECT_EQ(u32At(root + 1 + 24), 57u);
    const uint8_t firstCount = uint8_t(body[root + 57]);
    // The second child follows the first leaf directly. If that leaf holds six entries it starts
    // at 57 + 1 + 168 = 226, with five at 198.
    EXPECT_EQ(u32At(root + 1 + 28 + 24), 57u + 1 + 28u * firstCount);
    // The sum is the same whichever leaf holds six entries: 54 + 57 + 169 + 141 = 421 bytes.
    EXPECT_EQ(body.size(), root + 57 + 1 + 28 * 6 + 1 + 28 * 5);

    // x max 103.3 is stored as 7 quanta and reads back as 103.5.
    Disk disk = opened(body);
    EXPECT_EQ(holding(*disk.tree, 103.5, 200.5, 5.5), Ids{0});
    EXPECT_EQ(holding(*disk.tree, 103.6, 200.5, 5.5), Ids());
}

TEST(DiskRTree, TwoLeavesWalkInEntryOrder) {
    Body body;
    // Both leaves also have two entries and so 57 bytes, which puts the second one at 57 + 57 from
    // the root.
    body.header(1, 4).u8(2).entry(0, 10, 57).entry(20, 30, 57 + 57);
    body.u8(2).entry(0, 4, 7).entry(5, 10, 3);
    body.u8(2).entry(20, 25, 9).entry(26, 30, 1);
    body.bytes += "tail";
    Disk disk = opened(body.bytes);
    ObjectPtr<RTree::Iterator> it(disk.tree->createIterator());
    // Not collected through collect(), which would sort the ids and hide the order of the walk.
    Ids order;
    int64_t id;
    while (it->next(id)) order.push_back(id);
    EXPECT_EQ(order, (Ids{7, 3, 9, 1}));
    it->rewind();
    ASSERT_TRUE(it->next(4, 4, 4, id));  // on the edge of [0, 4] and not of [5, 10]
    EXPECT_EQ(id, 7);
    EXPECT_FALSE(it->next(4, 4, 4, id));
    it->rewind();
    // The query touches [5, 10] at 10 and [20, 25] at 20, one entry in each leaf. The second call
    // therefore has to resume where the first stopped and move on to the other child.
    ASSERT_TRUE(it->next(Bounds{10, 20, 10, 20, 10, 20}, id));
    EXPECT_EQ(id, 3);
    ASSERT_TRUE(it->next(Bounds{10, 20, 10, 20, 10, 20}, id));
    EXPECT_EQ(id, 9);
    EXPECT_FALSE(it->next(Bounds{10, 20, 10, 20, 10, 20}, id));
}

TEST(DiskRTree, EmptyRootAndPositionAfterInit) {
    Body body;
    body.header(0, 0).u8(0);
    const std::string bytes = "AB" + body.bytes + "0123456789";
    ObjectPtr<CountingIO> io(CountingIO::create(bytes));
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    reader.seek(2);
    ObjectPtr<DiskRTree> tree(DiskRTree::create());
    // The chunk ends 6 bytes into the ten digits. init has to leave the reader there, at 2 + 55 +
    // 6 = 63, so that a caller can go on with what follows.
    tree->init(reader, int64_t(body.bytes.size()) + 6);  // the body is shorter than its chunk
    EXPECT_EQ(reader.tell(), 2 + int64_t(body.bytes.size()) + 6);
    EXPECT_EQ(all(*tree), Ids());
    EXPECT_EQ(hitting(*tree, Bounds::Huge()), Ids());
}

TEST(DiskRTree, UnreadOrRefusedTreesAnswerNothing) {
    ObjectPtr<DiskRTree> fresh(DiskRTree::create());
    EXPECT_EQ(all(*fresh), Ids());
    // Header and node count both promise one entry, but the data ends before it, so init fails
    // while reading the root.
    ObjectPtr<CountingIO> io(CountingIO::create(Body().header(0, 1).u8(1).bytes));
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    ObjectPtr<DiskRTree> refused(DiskRTree::create());
    EXPECT_THROW(refused->init(reader, io->size()), Error);
    // After a refused init the tree behaves like one that was never initialised: a walk ends at
    // once and does not throw.
    EXPECT_EQ(all(*refused), Ids());
}

struct DiskCase {
    const char* label;
    std::string body;
    // init reads the header and the root, so damage there shows at once. Nodes further down are
    // read when a walk reaches them, and their damage surfaces from next().
    bool failsAtInit;
    const char* message;
    Ids before;  // ids a full walk returns before the failure
};
LIDAR_CASE_PRINTS_LABEL(DiskCase)

std::string twoLeaves() {
    Body body;
    body.header(1, 4).u8(2).entry(0, 10, 57).entry(20, 30, 114);
    body.u8(2).entry(0, 4, 7).entry(5, 10, 3);
    body.u8(2).entry(20, 25, 9).entry(26, 30, 1);
    return body.bytes;
}

// Every entry of every level points at the same child: a walk of 10^12 visits.
std::string sharedChildren() {
    Body body;
    body.header(12, 10);
    // Writes one node per level. Each of its ten entries points 281 bytes ahead, which is the
    // length of the node itself and so the start of the next one. A body of about 3.5 KB thus
    // describes a huge tree.
    for (int level = 12; level > 0; --level) {
        body.u8(10);
        for (int i = 0; i < 10; ++i) body.entry(0, 1, 1 + 28 * 10);
    }
    body.u8(1).entry(0, 1, 0);
    return body.bytes;
}

const DiskCase kDisk[] = {
    {"NoMaxNodes", "", true, "bad read -- max nodes", {}},
    {"NoLevel", "\x0A", true, "bad read -- level", {}},
    {"CutInCount", std::string("\x0A\x00\x00\x00", 4), true, "bad read -- count", {}},
    {"CutInScale",
     Body().u8(10).u8(0).u32(0).f64(1).bytes.substr(0, 10),
     true,
     "bad read -- scale",
     {}},
    {"CutInOffset",
     Body().u8(10).u8(0).u32(0).f64(1).f64(0).bytes.substr(0, 20),
     true,
     "bad read -- offset",
     {}},
    {"NoRootCount", Body().header(0, 0).bytes, true, "bad read -- node count", {}},
    {"RootTooFull",
     Body().header(0, 11).u8(11).bytes + std::string(11 * 28, '\0'),
     true,
     "bad read -- node count",
     {}},
    {"CutInRootEntry",
     Body().header(0, 1).u8(1).u32(0).u32(1).u32(0).bytes,
     true,
     "bad read -- node bounds",
     {}},
    {"CutInRootPayload",
     Body().header(0, 1).u8(1).bytes + std::string(24, '\0'),
     true,
     "bad read -- node payload",
     {}},
    {"CutInSecondLeaf",
     twoLeaves().substr(0, twoLeaves().size() - 20),
     false,
     "bad read -- node bounds",
     {7, 3}},
    {"ChildPastTheFile",
     Body().header(1, 1).u8(1).entry(0, 1, 5000).bytes,
     false,
     "bad read -- node count",
     {}},
    {"ChildTooFull",
     Body().header(1, 1).u8(1).entry(0, 1, 29).u8(200).bytes,
     false,
     "bad read -- node count",
     {}},
    {"SharedChildren", sharedChildren(), false, "bad read -- node links", {}},
};

// CutInSecondLeaf loses 20 of the 28 bytes of its last entry. The entry with id 9 is complete, yet
// it is not returned, because a node is read as a whole before its ids are handed out. That leaves
// 7 and 3 from the first leaf.
class Version2Bodies : public ::testing::TestWithParam<DiskCase> {};

TEST_P(Version2Bodies, RefusedWhereTheDamageIs) {
    const DiskCase& c = GetParam();
    if (c.failsAtInit) {
        expectError([&] { opened(c.body); }, 40014, c.message);
        return;
    }
    Disk disk = opened(c.body);
    ObjectPtr<RTree::Iterator> it(disk.tree->createIterator());
    Ids seen;
    try {
        int64_t id;
        while (it->next(id)) seen.push_back(id);
        FAIL() << "walk ended without an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40014);
        EXPECT_STREQ(error.what(), c.message);
    }
    // An empty list leaves the walked ids unchecked, so a case without expected ids tests just the
    // code and the message.
    if (!c.before.empty()) {
        EXPECT_EQ(seen, c.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Lidar, Version2Bodies, ::testing::ValuesIn(kDisk), lidartest::CaseName());

TEST(MemoryRTree, SaveRefusesWhatItCannotStore) {
    const double nan = std::nan("");
    struct {
        const char* label;
        Bounds box;
        int64_t id;
        // Applies to x alone; the other two axes keep a scale of 1.
        double scale;
        const char* message;
    } cases[] = {
        {"IdPast32Bits", {0, 1, 0, 1, 0, 1}, int64_t(1) << 32, 1, "the rtree is too big"},
        {"NegativeId", {0, 1, 0, 1, 0, 1}, -1, 1, "the rtree is too big"},
        {"InfiniteBox", {0, Bounds::kInf, 0, 1, 0, 1}, 0, 1, "bad write -- node bounds"},
        {"NaNBox", {0, 1, 0, nan, 0, 1}, 0, 1, "bad write -- node bounds"},
        {"PastSixtyFourBits", {0, 1e30, 0, 1, 0, 1}, 0, 1, "bad write -- node bounds"},
        {"ZeroScale", {0, 1, 0, 1, 0, 1}, 0, 0, "bad write -- node bounds"},
    };
    // An id has to fit the unsigned 32-bit payload, so 2^32 is one too many. A coordinate is
    // divided by its scale before rounding, so infinity, NaN, 1e30 and a division by zero all end
    // without a quantum that fits 64 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
        tree->insert(c.box, c.id);
        const double scales[3] = {c.scale, 1, 1};
        expectError([&] { saved(*tree, scales); }, 40015, c.message);
    }
    // Within 64 bits the quantum is kept modulo 2^32.
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    tree->insert({0, 4294967296.0 + 3, 0, 1, 0, 1}, 0);
    const double unit[3] = {1, 1, 1};
    const std::string body = saved(*tree, unit);
    // Skips the header and the count byte of the root to reach the x range. 4294967296 + 3 is
    // stored as 3, the remainder modulo 2^32.
    EXPECT_EQ(body.substr(size_t(kHeaderBytes) + 1, 8), Body().u32(0).u32(3).bytes);
}

TEST(MemoryRTree, ShortWritesThrowTheIndexCode) {
    ObjectPtr<MemoryRTree> tree = treeOf(randomBoxes(30, 4));
    const double scales[3] = {1, 1, 1};
    // Saved once without a limit to learn the full size, from which the last limit is derived.
    const std::string whole = saved(*tree, scales, 16);
    for (int64_t limit :
         {int64_t(0), int64_t(40), int64_t(kHeaderBytes + 30), int64_t(whole.size()) - 20}) {
        SCOPED_TRACE(limit);
        ObjectPtr<CountingIO> io(CountingIO::create());
        io->shortWriteAfter = limit;
        StreamWriter writer;
        // With 16 bytes of buffer the data reaches the IO in small pieces. The limits then stop it
        // in the header (0 and 40), in the second root entry (84) and in the last entry of the
        // body.
        writer.init(io.get(), true, 16);
        try {
            tree->save(writer, scales);
            // Belongs inside the try block, since the last buffered bytes reach the IO only here.
            // Such a failure carries the stream's code 40002 instead of the index code 40015.
            writer.close(true);
            FAIL() << "short write accepted";
        } catch (const Error& error) {
            EXPECT_TRUE(error.error() == 40015 || error.error() == 40002) << error.error();
        }
    }
}

}  // namespace

}  // namespace rtreetest
