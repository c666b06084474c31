/*
 * Checks the saved form of an R*-tree and its two readers: the memory tree, which loads
 * everything, and the disk tree, which keeps the stream and fetches branches while an iterator
 * walks. The form is a 6-byte header (capacity, level, 32-bit count) followed by branches, each a
 * count byte and 36-byte entries of four doubles and a 32-bit reference. All numbers are
 * big-endian. In a leaf the reference is an id, in an inner branch the child's offset from the
 * start of that branch. Memory trees are built and saved to bytes, which are compared, damaged or
 * read back, with a counting stream showing how much the disk tree reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIDiskRStarTree.h"
#include "QNIMemoryRStarTree.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "RC.h"

namespace rstartreefiletest {

using namespace Quenlo;

namespace {

using Box = QNIGeomBBox<double>;
using Bytes = std::vector<uint8_t>;
using Ids = std::vector<unsigned>;

// Each box gets its index as id, so ids returned by a query lead straight back to the box list.
RC<QNIMemoryRStarTree> makeTree(const std::vector<Box>& boxes) {
    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(tree->insert(boxes[i], unsigned(i)), 0u);
    return tree;
}

// A scattered set of boxes, enough for a root of level 2.
std::vector<Box> scattered(int n) {
    std::vector<Box> boxes;
    // The remainders scatter the boxes in a repeatable way, so every run builds the same tree.
    // Queries depend on the exact values: box 10 is x 159 to 163, y 136 to 137.
    for (int i = 0; i < n; ++i) {
        const double x = (i * 37) % 211, y = (i * 53) % 197;
        boxes.push_back({x, y, x + 1 + i % 7, y + 1 + i % 5});
    }
    return boxes;
}

// Eleven unit squares in a row: a root of level 1 over leaves of 5 and 6 entries.
std::vector<Box> eleven() {
    // A branch holds at most 10 entries, so the eleventh insertion is the one that splits the
    // root.
    std::vector<Box> boxes;
    for (int i = 0; i <= 10; ++i) boxes.push_back({double(i), 0, double(i + 1), 1});
    return boxes;
}

// The saved bytes, after `prefix` bytes of other data.
Bytes save(const QNIMemoryRStarTree& tree, uint32_t prefix = 0) {
    // The stream starts small and has to grow while the tree is written. The result is copied out
    // because the buffer belongs to the stream, which ends with this function.
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(64, 2.0f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    const Bytes filler(prefix, 0xEE);
    if (prefix > 0) {
        EXPECT_EQ(stream.write(filler.data(), prefix), prefix);
    }
    EXPECT_EQ(tree.save(stream), 0u);
    return Bytes(stream.getBuffer() + prefix, stream.getBuffer() + stream.getLength());
}

void putBE32(Bytes& bytes, size_t at, uint32_t value) {
    // The most significant byte goes first: the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}
uint32_t getBE32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | bytes[at + i];
    return value;
}
double getBEDouble(const Bytes& bytes, size_t at) {
    // The two halves are joined into the 64-bit pattern, which memcpy then turns into a double
    // without an invalid pointer cast.
    const uint64_t bits = uint64_t(getBE32(bytes, at)) << 32 | getBE32(bytes, at + 4);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Inner entries of a saved tree whose boxes contain the point: the branches a point walk
// must read.
int descents(const Bytes& bytes, size_t branch, int level, double x, double y) {
    // Entries of a leaf refer to ids and not to branches, so there is nothing further to read.
    if (level == 0) return 0;
    int n = 0;
    for (int i = 0; i < bytes[branch]; ++i) {
        const size_t entry = branch + 1 + 36 * i;
        // The file stores xMin, xMax, yMin, yMax, but Box takes both minimums first, hence the
        // offsets 0, 16, 8, 24.
        const Box box{getBEDouble(bytes, entry), getBEDouble(bytes, entry + 16),
                      getBEDouble(bytes, entry + 8), getBEDouble(bytes, entry + 24)};
        if (box.contains(x, y)) {
            // One read for this child plus those below it. The child's offset is added to the
            // start of the current branch, not to the start of the file.
            n += 1 + descents(bytes, branch + getBE32(bytes, entry + 32), level - 1, x, y);
        }
    }
    return n;
}

// Passes everything to a memory stream and counts the positioning and reading calls.
class CountingStream : public QNIOStreamInf {
public:
    // The inner stream works on the bytes held here. They are declared before it and therefore
    // outlive it on destruction.
    explicit CountingStream(Bytes bytes) : bytes_(std::move(bytes)) {
        inner_.initialize(bytes_.data(), bytes_.size());
        inner_.open();
    }
    bool isEOF() override { return inner_.isEOF(); }
    bool isOpen() override { return inner_.isOpen(); }
    QNStatus open() override { return inner_.open(); }
    QNStatus close() override { return inner_.close(); }
    uint32_t read(void* buffer, uint32_t count) override {
        // Counts the bytes asked for, even if the stream delivers fewer.
        bytesRead += count;
        return inner_.read(buffer, count);
    }
    uint32_t write(const void* buffer, uint32_t count) override {
        return inner_.write(buffer, count);
    }
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override {
        ++seeks;
        return inner_.seek(offset, direction);
    }
    int64_t tell() override { return inner_.tell(); }
    QNIOStreamInf* duplicate() override { return nullptr; }
    uint32_t getLastError() const override { return 0; }
    const char* getID() const override { return "counting:"; }

    void resetCounts() { seeks = bytesRead = 0; }
    int seeks = 0;
    uint64_t bytesRead = 0;

private:
    Bytes bytes_;
    QNIOMemStream inner_;
};

enum class Query { All, InBox, AtPoint };

// The ids a query returns, in order; `status` gets a disk iterator's status at the end.
Ids run(const QNIRStarTree& tree, Query query, QNStatus* status = nullptr) {
    Ids ids;
    QNIRStarTree::Iterator* it = tree.createIterator();
    unsigned id;
    Box box;
    const Box window{40, 30, 90, 70};
    const QNIGeomPoint<double> point{160.5, 136.5};  // inside box 10
    // The iterator keeps its place between calls, so the same query has to be passed each time
    // until it reports the end.
    for (;;) {
        const bool more = query == Query::All     ? it->next(id, box)
                          : query == Query::InBox ? it->next(window, id, box)
                                                  : it->next(point, id, box);
        if (!more) break;
        ids.push_back(id);
    }
    // The cast is valid only for a disk tree's iterator, so callers pass a status only with a disk
    // tree. The status has to be read before the iterator is deleted.
    if (status) *status = static_cast<QNIDiskRStarTree::DiskIterator*>(it)->getStatus();
    delete it;
    return ids;
}

}  // namespace

TEST(RStarTreeFileTest, EmptyAndOneEntryLayouts) {
    // Even an empty tree has a root leaf: six header bytes and a count byte of 0.
    EXPECT_EQ(save(*makeTree({})), Bytes({10, 0, 0, 0, 0, 0, 0}));

    RC<QNIMemoryRStarTree> tree = makeTree({});
    ASSERT_EQ(tree->insert({1, 2, 3, 4}, 7), 0u);
    const Bytes expected = {
        10,   0,    0, 0, 0, 1,        // capacity, level, count
        1,                             // entries of the root leaf
        0x3F, 0xF0, 0, 0, 0, 0, 0, 0,  // xMin 1
        0x40, 0x08, 0, 0, 0, 0, 0, 0,  // xMax 3
        0x40, 0x00, 0, 0, 0, 0, 0, 0,  // yMin 2
        0x40, 0x10, 0, 0, 0, 0, 0, 0,  // yMax 4
        0,    0,    0, 7,              // id
    };
    EXPECT_EQ(save(*tree), expected);
}

TEST(RStarTreeFileTest, InnerBranchesPointForwardToTheirChildren) {
    const Bytes bytes = save(*makeTree(eleven()));
    ASSERT_EQ(bytes.size(), 6u + (1 + 2 * 36) + (1 + 5 * 36) + (1 + 6 * 36));
    EXPECT_EQ(bytes[1], 1);                   // root level
    EXPECT_EQ(getBE32(bytes, 2), 11u);        // count
    EXPECT_EQ(bytes[6], 2);                   // root entries
    // Within a branch the first reference sits at 1 + 32 = 33 and the second 36 bytes later at 69.
    // The root takes 1 + 2 * 36 = 73 bytes, so its first child starts at 73 and the second at 73 +
    // 181 = 254.
    EXPECT_EQ(getBE32(bytes, 6 + 33), 73u);   // first child right after the root
    EXPECT_EQ(getBE32(bytes, 6 + 69), 254u);  // second after the first's 5 entries
    EXPECT_EQ(bytes[6 + 73], 5);
    EXPECT_EQ(bytes[6 + 254], 6);
    // Group A's box: x 0 to 6, y 0 to 1.
    EXPECT_EQ(bytes[6 + 9], 0x40);
    EXPECT_EQ(bytes[6 + 10], 0x18);

    // Offsets are relative: the same bytes at any position of a stream.
    EXPECT_EQ(save(*makeTree(eleven()), 1000), bytes);
}

TEST(RStarTreeFileTest, SavedCountFollowsClear) {
    RC<QNIMemoryRStarTree> tree = makeTree(eleven());
    // Clearing has to reset the count as well as the entries; otherwise 12 would be saved here.
    tree->clear();
    tree->insert({0, 0, 1, 1}, 3);
    EXPECT_EQ(getBE32(save(*tree), 2), 1u);
}

TEST(RStarTreeFileTest, LoadRestoresTheSavedTree) {
    RC<QNIMemoryRStarTree> tree = makeTree(scattered(700));
    const Bytes bytes = save(*tree);
    EXPECT_EQ(bytes[1], 3);

    RC<QNIMemoryRStarTree> loaded = adopt(QNIMemoryRStarTree::create());
    // An entry already in the tree shows that loading replaces the content instead of adding to
    // it: the count must be 700, not 701.
    loaded->insert({0, 0, 1, 1}, 99);  // replaced by the load
    CountingStream stream(bytes);
    ASSERT_EQ(loaded->load(stream), 0u);
    EXPECT_EQ(loaded->getCount(), 700u);
    EXPECT_EQ(loaded->getBounds(), tree->getBounds());
    // Saving again must give identical bytes, which compares structure and entry order and not
    // just the set of entries.
    EXPECT_EQ(save(*loaded), bytes);
    EXPECT_EQ(run(*loaded, Query::All), run(*tree, Query::All));
}

TEST(RStarTreeFileTest, DiskTreeAnswersLikeTheMemoryTree) {
    RC<QNIMemoryRStarTree> tree = makeTree(scattered(700));
    const Bytes saved = save(*tree);
    Bytes bytes(100, 0xEE);  // the tree sits inside other data
    bytes.insert(bytes.end(), saved.begin(), saved.end());
    bytes.resize(bytes.size() + 50, 0xEE);

    CountingStream stream(bytes);
    // The tree begins at the stream's current position, so the caller has to seek there before
    // init.
    ASSERT_EQ(stream.seek(100, QN_IO_SEEK_DIR_BEG), 0u);
    RC<QNIDiskRStarTree> disk = adopt(QNIDiskRStarTree::create());
    ASSERT_EQ(disk->init(stream, (long long)saved.size()), 0u);
    // init leaves the stream just behind the whole tree, although the branches below the root are
    // read later. Other data can thus be read on from there.
    EXPECT_EQ(stream.tell(), int64_t(100 + saved.size()));
    EXPECT_EQ(disk->getCount(), 700u);
    EXPECT_EQ(disk->getCapacity(), 10);

    for (Query q : {Query::All, Query::InBox, Query::AtPoint}) {
        SCOPED_TRACE(int(q));
        // Starting from a nonzero value shows that the iterator's status really reports success.
        QNStatus status = 1;
        const Ids expected = run(*tree, q);
        // Two empty results would be equal too, so each query must find something for the
        // comparison to mean anything.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(run(*disk, q, &status), expected);
        EXPECT_EQ(status, 0u);
    }
}

// A full walk reads each branch below the root once, a point walk only those it descends into.
TEST(RStarTreeFileTest, DiskIteratorReadsOnlyTheBranchesItDescendsInto) {
    const std::vector<Box> boxes = scattered(700);
    const Bytes bytes = save(*makeTree(boxes));
    const int level = bytes[1];
    // Every branch takes 1 + 36 n bytes and all but the root hang from one inner entry.
    const int branches = int((bytes.size() - 6 - 36 * boxes.size() + 36) / 37);

    CountingStream stream(bytes);
    RC<QNIDiskRStarTree> disk = adopt(QNIDiskRStarTree::create());
    ASSERT_EQ(disk->init(stream, (long long)bytes.size()), 0u);
    QNIRStarTree::Iterator* it = disk->createIterator();
    unsigned id;
    Box box;

    for (unsigned target : {10u, 321u, 699u}) {
        SCOPED_TRACE(target);
        const double x = (boxes[target].xMin + boxes[target].xMax) / 2;
        const double y = (boxes[target].yMin + boxes[target].yMax) / 2;
        // Rewinding lets one iterator serve several queries; the counts are cleared afterwards so
        // that each walk is measured alone.
        it->rewind();
        stream.resetCounts();
        Ids found;
        while (it->next(QNIGeomPoint<double>{x, y}, id, box)) found.push_back(id);
        EXPECT_NE(std::find(found.begin(), found.end(), target), found.end());
        const int expected = descents(bytes, 6, level, x, y);
        // One seek per branch entered below the root. The root costs none, as init has read it
        // already.
        EXPECT_EQ(stream.seeks, expected);
        // Reaching a leaf takes one step per level, so a found box implies at least that many
        // reads. The upper limit makes sure the walk skips most of the tree.
        EXPECT_GE(expected, level);
        EXPECT_LT(expected, branches / 4);
    }

    it->rewind();
    stream.resetCounts();
    // No box has a negative coordinate, so the entries of the root already rule the point out and
    // nothing is read.
    EXPECT_FALSE(it->next(QNIGeomPoint<double>{-5, -5}, id, box));
    EXPECT_EQ(stream.seeks, 0);

    it->rewind();
    stream.resetCounts();
    int n = 0;
    while (it->next(id, box)) ++n;
    EXPECT_EQ(n, 700);
    EXPECT_EQ(stream.seeks, branches - 1);
    // Everything is requested exactly once except the header and the root: 6 bytes, the root's
    // count byte and its entries.
    EXPECT_EQ(stream.bytesRead, bytes.size() - 6 - 1 - 36 * bytes[6]);
    delete it;
}

TEST(RStarTreeFileTest, UnopenedDiskTreeGivesNoIterator) {
    RC<QNIDiskRStarTree> disk = adopt(QNIDiskRStarTree::create());
    EXPECT_EQ(disk->createIterator(), nullptr);
    // Two bytes are less than the 6-byte header. After the failed init the tree must still refuse
    // to give an iterator.
    CountingStream stream(Bytes{10, 0});
    EXPECT_EQ(disk->init(stream, 2), QN_STS_RSTAR_TREE_READ);
    EXPECT_EQ(disk->createIterator(), nullptr);
    EXPECT_EQ(disk->init(stream, -1), QN_STS_BAD_PARAMETER);
}

// Eleven squares saved: header 0-5, root 6-78 (child offsets at 39 and 75), leaf A at 79
// (5 entries), leaf B at 260 (6 entries), 477 bytes in all.
TEST(RStarTreeFileTest, CorruptFilesGiveAStatus) {
    const Bytes good = save(*makeTree(eleven()));
    ASSERT_EQ(good.size(), 477u);
    // Tells where the disk tree notices the damage. Root means init fails; Child means init
    // succeeds, since it does not look below the root, and the iterator's status reports the
    // error.
    enum Where { Root, Child };
    struct Case {
        const char* name;
        size_t truncate;  // 0: keep the length
        size_t at;        // byte or 32-bit field to change, 0: none
        uint32_t value;
        bool byte;
        Where where;
        // Entries read before the damage stay in the tree. Cut at 150, leaf A has one whole entry
        // (80 to 115). Cut at 400, leaf B has three whole entries from 261 on, which with A's five
        // makes 8.
        size_t leavesKept;  // entries a memory load keeps
    };
    const Case cases[] = {
        {"header cut", 4, 0, 0, false, Root, 0},
        {"root count missing", 6, 0, 0, false, Root, 0},
        {"root entries cut", 60, 0, 0, false, Root, 0},
        {"no children", 79, 0, 0, false, Child, 0},
        {"first leaf cut", 150, 0, 0, false, Child, 1},
        {"second leaf cut", 400, 0, 0, false, Child, 8},
        {"root count above capacity", 0, 6, 11, true, Root, 0},
        {"leaf count above capacity", 0, 79, 200, true, Child, 0},
        {"leaf count too long", 0, 79, 6, true, Child, 0},
        {"offset to itself", 0, 39, 0, false, Root, 0},
        {"offset into the root", 0, 39, 40, false, Root, 0},
        {"offset past the end", 0, 75, 0xFFFFFF00u, false, Root, 5},
        {"offset back to the first child", 0, 75, 73, false, Root, 0},
        {"offsets out of order", 0, 39, 254, false, Root, 0},
        {"leaf claimed to be inner", 0, 1, 2, true, Child, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        if (c.truncate > 0) bytes.resize(c.truncate);
        if (c.at > 0) {
            if (c.byte) {
                bytes[c.at] = uint8_t(c.value);
            } else {
                putBE32(bytes, c.at, c.value);
            }
        }

        RC<QNIMemoryRStarTree> loaded = adopt(QNIMemoryRStarTree::create());
        CountingStream memoryStream(bytes);
        EXPECT_EQ(loaded->load(memoryStream), QN_STS_RSTAR_TREE_READ);
        EXPECT_EQ(loaded->getCount(), c.leavesKept);
        EXPECT_EQ(run(*loaded, Query::All).size(), c.leavesKept);
        // After a failed load the tree must be consistent and usable: an insertion works, and the
        // saved count is the kept entries plus one.
        EXPECT_EQ(loaded->insert({0, 0, 1, 1}, 1), 0u);  // what is left still works
        EXPECT_EQ(getBE32(save(*loaded), 2), c.leavesKept + 1);

        RC<QNIDiskRStarTree> disk = adopt(QNIDiskRStarTree::create());
        CountingStream diskStream(bytes);
        // The full length is declared even for a shortened stream, so it is the reading itself
        // that runs short and not the declared size.
        const QNStatus opened = disk->init(diskStream, (long long)good.size());
        if (c.where == Root) {
            EXPECT_EQ(opened, QN_STS_RSTAR_TREE_READ);
            EXPECT_EQ(disk->createIterator(), nullptr);
        } else {
            ASSERT_EQ(opened, 0u);
            QNStatus status = 0;
            run(*disk, Query::All, &status);
            EXPECT_EQ(status, QN_STS_RSTAR_TREE_READ);
        }
    }
}

// A file may hold an inner root without entries; an insertion grows a path down from it.
TEST(RStarTreeFileTest, InsertIntoAnEmptyInnerRoot) {
    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    // The header says level 2 with no entries, and the root's count byte is 0.
    CountingStream stream(Bytes{10, 2, 0, 0, 0, 0, 0});
    ASSERT_EQ(tree->load(stream), 0u);
    ASSERT_EQ(tree->insert({1, 1, 2, 2}, 5), 0u);
    EXPECT_EQ(run(*tree, Query::All), Ids({5}));
    const Bytes bytes = save(*tree);
    // The level stays at 2, so the new entry needs an inner root, an inner branch and a leaf, each
    // holding one entry in 37 bytes.
    EXPECT_EQ(bytes.size(), 6u + 37 * 3);
    EXPECT_EQ(bytes[1], 2);
}

// The deepest tree a file can describe: 255 inner branches of one entry over one leaf entry.
TEST(RStarTreeFileTest, DeepestChainLoadsAndOpens) {
    // The level is stored in one byte, which makes 255 the limit.
    Bytes bytes = {10, 255, 0, 0, 0, 1};
    // Appends a branch with a single entry: count 1, the box as xMin, xMax, yMin, yMax, and the
    // reference, 37 bytes together.
    const auto putEntry = [&bytes](uint32_t ref) {
        bytes.push_back(1);
        for (double v : {0.0, 1.0, 0.0, 1.0}) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof v);
            for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(bits >> (56 - 8 * i)));
        }
        bytes.resize(bytes.size() + 4);
        putBE32(bytes, bytes.size() - 4, ref);
    };
    // Every branch is 37 bytes long and its child follows directly, so the same relative offset
    // fits all levels. The last entry is the leaf's and carries the id 9.
    for (int level = 255; level > 0; --level) putEntry(37);
    putEntry(9);

    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    CountingStream stream(bytes);
    ASSERT_EQ(tree->load(stream), 0u);
    EXPECT_EQ(run(*tree, Query::All), Ids({9}));
    EXPECT_EQ(tree->remove(9, false), 0u);
    EXPECT_EQ(tree->getCount(), 0u);
    // Removing the only entry must also take down the long chain above it, leaving the same bytes
    // as a tree that was never filled.
    EXPECT_EQ(save(*tree), Bytes({10, 0, 0, 0, 0, 0, 0}));

    RC<QNIDiskRStarTree> disk = adopt(QNIDiskRStarTree::create());
    // Loading has consumed the stream, and init reads from the current position, so it must go
    // back to the start.
    ASSERT_EQ(stream.seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    ASSERT_EQ(disk->init(stream, (long long)bytes.size()), 0u);
    QNStatus status = 1;
    EXPECT_EQ(run(*disk, Query::All, &status), Ids({9}));
    EXPECT_EQ(status, 0u);
}

// A header that under-counts its entries never makes the count wrap around.
TEST(RStarTreeFileTest, UnderCountedHeaderStaysAtZero) {
    Bytes bytes = save(*makeTree(eleven()));
    // The count field at offset 2 is set to 0 while eleven entries remain. Loading accepts this,
    // and a plain decrement on removal would turn the unsigned 0 into 4294967295.
    putBE32(bytes, 2, 0);
    RC<QNIMemoryRStarTree> tree = adopt(QNIMemoryRStarTree::create());
    CountingStream stream(bytes);
    ASSERT_EQ(tree->load(stream), 0u);
    EXPECT_EQ(tree->remove(4, false), 0u);
    EXPECT_EQ(tree->getCount(), 0u);
}

}  // namespace rstartreefiletest
