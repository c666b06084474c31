/*
 * Finds the ids of 3-D boxes that intersect a query box or contain a point, in one tree read
 * branch by branch from a file and one edited in memory. Both iterators run the same walk over a
 * stack of frames, one per level, and differ in where a child branch comes from. Level 0 marks a
 * leaf, and a child sits one level below its parent. Edits to the memory tree recompute the boxes
 * on the way back up, because a query skips a whole subtree on its entry's box alone. Removal
 * parks the entries of underfull branches in m_pending and then inserts them again.
 */
#include "RTree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace Quenlo {

namespace {

constexpr int32_t kIndexRead = LIDAR_INDEX_READ;
constexpr double kInf = Bounds::kInf;

// The error names getBounds, the operation that failed for the caller, rather than this helper.
[[noreturn]] void emptyBranch() {
    throw Error(__FILE__, "getBounds", __LINE__,
                LIDAR_INDEX_EMPTY_BRANCH)("invalid index -- zero points");
}

void grow(Bounds& box, const Bounds& other) {
    box.xmin = std::min(box.xmin, other.xmin);
    box.xmax = std::max(box.xmax, other.xmax);
    box.ymin = std::min(box.ymin, other.ymin);
    box.ymax = std::max(box.ymax, other.ymax);
    box.zmin = std::min(box.zmin, other.zmin);
    box.zmax = std::max(box.zmax, other.zmax);
}

Bounds unionOf(const Bounds& a, const Bounds& b) {
    Bounds box = a;
    grow(box, b);
    return box;
}

// A box that is flat on one axis has volume 0, so comparisons built on this often tie and the
// callers need a second criterion.
double volume(const Bounds& box) {
    return (box.xmax - box.xmin) * (box.ymax - box.ymin) * (box.zmax - box.zmin);
}

// One step of the depth-first walk shared by both iterators: `accept` tests an entry's box,
// `descend` pushes the frame of an inner entry's child.
template <class Frames, class Accept, class LeafId, class Descend>
bool walk(Frames& frames, int& top, int64_t& id, Accept accept, LeafId leafId, Descend descend) {
    // The stack and each frame's next index hold the whole state, so a call resumes right after
    // the id returned before. Once top drops to -1 the walk stays finished until a rewind.
    while (top >= 0) {
        auto& frame = frames[size_t(top)];
        const auto& branch = frame.branch();
        if (frame.next >= branch.count) {
            --top;
            continue;
        }
        // The index moves on before the test and the descent, so the entry is not visited again
        // when the walk comes back to this frame.
        const auto& entry = branch.entryAt(frame.next++);
        if (!accept(entry.bounds)) continue;
        if (branch.level == 0) {
            id = leafId(entry);
            return true;
        }
        descend(entry);
    }
    return false;
}

}  // namespace

// ---- DiskRTree ----

void loadRange(StreamReader& reader, Range& range, double scale, double offset) {
    uint32_t low, high;
    if (reader.get(low) != 4 || reader.get(high) != 4)
        throw QN_ERROR(kIndexRead)("bad read -- node bounds");
    // With scale 0.01 and offset 100, a stored 250 becomes 250 * 0.01 + 100 = 102.5.
    range.min = double(low) * scale + offset;
    range.max = double(high) * scale + offset;
}

void DiskRTree::Branch::load(int level, StreamReader& reader, int64_t position,
                             const double* scales, const double* offsets) {
    this->level = int16_t(level);
    // The count stays 0 until every entry has been read, so a load that throws leaves an empty
    // branch instead of a half-filled one.
    count = 0;
    reader.seek(position, Stream::BEGIN);
    uint8_t n;
    if (reader.get(n) != 1) throw QN_ERROR(kIndexRead)("bad read -- node count");
    // A branch past the capacity is outside the format and would overflow the entry table.
    if (n > kMaxNodes) throw QN_ERROR(kIndexRead)("bad read -- node count");
    for (int i = 0; i < n; ++i) {
        Entry& entry = entries[i];
        Range x, y, z;
        loadRange(reader, x, scales[0], offsets[0]);
        loadRange(reader, y, scales[1], offsets[1]);
        loadRange(reader, z, scales[2], offsets[2]);
        entry.bounds = Bounds{x.min, x.max, y.min, y.max, z.min, z.max};
        uint32_t payload;
        if (reader.get(payload) != 4) throw QN_ERROR(kIndexRead)("bad read -- node payload");
        // An inner payload is relative to the first byte of this branch, its count byte: a branch
        // at 254 with payload 281 has its child at 535. A leaf payload is the id itself.
        entry.payload = level > 0 ? position + int64_t(payload) : int64_t(payload);
    }
    count = n;
}

namespace {

// The three query forms of an iterator, over its `walkWith(accept, id)`.
template <class Walker>
class QueryForms : public RTree::Iterator {
public:
    bool next(int64_t& id) override {
        return self().walkWith([](const Bounds&) { return true; }, id);
    }
    bool next(const Bounds& bounds, int64_t& id) override {
        return self().walkWith([&](const Bounds& box) { return RTree::intersects(box, bounds); },
                               id);
    }
    bool next(double x, double y, double z, int64_t& id) override {
        return self().walkWith([&](const Bounds& box) { return RTree::contains(box, x, y, z); },
                               id);
    }

private:
    // The cast holds because Walker derives from QueryForms<Walker>. It lets each query form hand
    // its own lambda to the template walkWith, which could not be a virtual method.
    Walker& self() { return static_cast<Walker&>(*this); }
};

}  // namespace

// Keeps one loaded branch per level and reads children through its own stream. It points at the
// tree's scale and offset arrays, so the tree must outlive it.
class DiskRTree::DiskIterator : public QueryForms<DiskRTree::DiskIterator> {
public:
    explicit DiskIterator(const DiskRTree& tree)
        : m_scale(tree.m_scale),
          m_offset(tree.m_offset),
          m_frames(size_t(tree.m_root->level) + 1),
          m_loadBudget(tree.m_length / kEntryBytes + 1) {
        // A tree that was never read has an empty root and nothing to descend into.
        m_reader.init(tree.m_io, tree.m_io != nullptr, 4096);
        // The root is copied from memory, so starting or rewinding a walk reads nothing from the
        // file.
        m_frames[0].branchCopy = *tree.m_root;
        rewind();
    }

    void rewind() override {
        m_top = 0;
        m_frames[0].next = 0;
        // The budget counts loads per walk, so a rewind starts it afresh. A body of 2800 bytes
        // allows 2800 / 28 + 1 = 101 loads.
        m_loads = 0;
    }

    template <class Accept>
    bool walkWith(Accept accept, int64_t& id) {
        return walk(
            m_frames, m_top, id, accept, [](const Branch::Entry& entry) { return entry.payload; },
            [&](const Branch::Entry& entry) { descend(entry); });
    }

private:
    struct Frame {
        int16_t next = 0;
        Branch branchCopy;
        const Branch& branch() const { return branchCopy; }
    };

    void descend(const Branch::Entry& entry) {
        // In a well-formed body every branch is read once per walk, and there are fewer
        // branches than entry-sized pieces of the body; a body whose children are shared or
        // nested past that would make the walk exponential.
        if (++m_loads > m_loadBudget) throw QN_ERROR(kIndexRead)("bad read -- node links");
        Frame& parent = m_frames[size_t(m_top)];
        // The slot exists because there are root level + 1 frames and only branches above level 0
        // descend. The vector is never resized during a walk, so the references into it, including
        // entry, stay valid.
        Frame& child = m_frames[size_t(m_top) + 1];
        child.branchCopy.load(parent.branchCopy.level - 1, m_reader, entry.payload, m_scale,
                              m_offset);
        child.next = 0;
        // The child becomes current only after its load succeeded. If the load throws, the walk is
        // still at the parent, already past the failed entry.
        ++m_top;
    }

    const double* m_scale;
    const double* m_offset;
    StreamReader m_reader;
    std::vector<Frame> m_frames;
    int m_top = -1;
    int64_t m_loads = 0;
    int64_t m_loadBudget;
};

// The root always exists, so a tree whose init failed answers nothing rather than crashing.
DiskRTree::DiskRTree() : m_root(new Branch()) {}

DiskRTree* DiskRTree::create() { return new DiskRTree(); }

DiskRTree::~DiskRTree() {
    delete m_root;
    if (m_io) m_io->release();
}

void DiskRTree::init(StreamReader& reader, int64_t length) {
    IO* io = reader.getIO();
    // The new IO is retained before the old one is released, so a second init on the same IO
    // cannot drop its last reference in between.
    if (io) io->retain();
    if (m_io) m_io->release();
    m_io = io;
    m_length = length;
    const int64_t start = reader.tell();
    uint8_t level;
    uint32_t count;
    if (reader.get(m_maxNodes) != 1) throw QN_ERROR(kIndexRead)("bad read -- max nodes");
    if (reader.get(level) != 1) throw QN_ERROR(kIndexRead)("bad read -- level");
    if (reader.get(count) != 4) throw QN_ERROR(kIndexRead)("bad read -- count");
    m_count = count;
    for (int axis = 0; axis < 3; ++axis) {
        if (reader.get(m_scale[axis]) != 8) throw QN_ERROR(kIndexRead)("bad read -- scale");
        if (reader.get(m_offset[axis]) != 8) throw QN_ERROR(kIndexRead)("bad read -- offset");
    }
    // The root branch starts right after the 54-byte header: two single bytes, a 4-byte count and
    // six 8-byte doubles. Its position is the base for its children's payloads.
    m_root->load(level, reader, reader.tell(), m_scale, m_offset);
    // The deeper branches are still unread here, so the reader has to jump over them to the end of
    // the body.
    reader.seek(start + length, Stream::BEGIN);
}

RTree::Iterator* DiskRTree::createIterator() const { return new DiskIterator(*this); }

// ---- MemoryRTree ----

namespace {

using MBranch = MemoryRTree::Branch;
using MNode = MemoryRTree::Node;

// Branches are constructed in XALLOC memory, so they go back through freeBranch and never through
// delete.
MBranch* newBranch(int level) {
    MBranch* branch = new (XALLOC(sizeof(MBranch))) MBranch();
    branch->level = int16_t(level);
    return branch;
}

void freeBranch(MBranch* branch) { XDEALLOC(branch); }

// Frees a branch with everything below it. The level decides whether the entries own children; a
// null branch, as in a leaf entry passed by freeNode, is ignored.
void freeTree(MBranch* branch) {
    if (!branch) return;
    if (branch->level > 0)
        for (int i = 0; i < branch->count; ++i) freeTree(branch->nodes[i].child);
    freeBranch(branch);
}

void freeNode(const MNode& node) { freeTree(node.child); }

void printBox(const Bounds& box) {
    std::fprintf(stderr, "{ (%f => %f) (%f => %f) (%f => %f) }", box.xmin, box.xmax, box.ymin,
                 box.ymax, box.zmin, box.zmax);
}

Bounds boundsOf(const MBranch& branch) {
    Bounds box;
    branch.getBounds(box);
    return box;
}

}  // namespace

void MemoryRTree::Branch::getBounds(Bounds& bounds) const {
    if (count == 0) emptyBranch();
    bounds = nodes[0].bounds;
    for (int i = 1; i < count; ++i) grow(bounds, nodes[i].bounds);
}

// Two entries of volumes 100 and 16 that both already enclose the new box tie at enlargement 0,
// and the one of volume 16 wins. On a full tie the first entry stays. The caller must rule out an
// empty branch, for which 0 is no valid index.
int MemoryRTree::Branch::chooseBranch(const Bounds& bounds) const {
    int best = 0;
    double bestEnlargement = kInf, bestVolume = kInf;
    for (int i = 0; i < count; ++i) {
        const double own = volume(nodes[i].bounds);
        const double enlargement = volume(unionOf(nodes[i].bounds, bounds)) - own;
        if (enlargement < bestEnlargement || (enlargement == bestEnlargement && own < bestVolume)) {
            best = i;
            bestEnlargement = enlargement;
            bestVolume = own;
        }
    }
    return best;
}

void MemoryRTree::Branch::shift(int64_t id) {
    for (int i = 0; i < count; ++i) {
        if (level > 0)
            nodes[i].child->shift(id);
        else if (nodes[i].id > id)
            --nodes[i].id;
    }
}

MemoryRTree::MemoryRTree() : m_root(newBranch(0)) {}

MemoryRTree* MemoryRTree::create() { return new MemoryRTree(); }

MemoryRTree::~MemoryRTree() {
    freeTree(m_root);
    // Entries are left here only when an exception cut a removal short. Each may own a subtree
    // that the root no longer reaches.
    for (const Pending& item : m_pending) freeNode(item.node);
}

void MemoryRTree::clear() {
    // The new root is allocated first, so a failed allocation leaves the old tree in place.
    MBranch* root = newBranch(0);
    freeTree(m_root);
    m_root = root;
    m_count = 0;
}

// Throws on an empty tree, since the root then has no entry to take a box from.
Bounds MemoryRTree::getBounds() const { return boundsOf(*m_root); }

void MemoryRTree::insert(const Bounds& bounds, int64_t id) {
    Node node;
    node.bounds = bounds;
    node.id = id;
    // The count is raised here and not in insertNode, because remove() also uses insertNode to put
    // back entries that are already counted.
    insertNode(node, 0);
    ++m_count;
}

// Places an entry in a branch of the given level: 0 for an id, higher for a subtree whose root is
// one level lower. When the root itself splits, the tree grows by one level and both halves become
// entries of a new root.
void MemoryRTree::insertNode(const Node& node, int level) {
    Branch* sibling = insertInto(m_root, node, level);
    if (!sibling) return;
    Branch* root;
    try {
        root = newBranch(m_root->level + 1);
    } catch (...) {
        // Nothing links to the sibling yet, so it has to be freed here; m_root still points to a
        // valid branch.
        freeTree(sibling);
        throw;
    }
    root->nodes[0].bounds = boundsOf(*m_root);
    root->nodes[0].child = m_root;
    root->nodes[1].bounds = boundsOf(*sibling);
    root->nodes[1].child = sibling;
    root->count = 2;
    m_root = root;
}

// Returns the new sibling when this branch had to split, else null. The caller must link the
// sibling one level up, or its entries are lost to every query.
MemoryRTree::Branch* MemoryRTree::insertInto(Branch* branch, const Node& node, int level) {
    if (level >= branch->level || branch->count == 0) return addNode(branch, node);
    Node& chosen = branch->nodes[branch->chooseBranch(node.bounds)];
    Branch* split = insertInto(chosen.child, node, level);
    // Recomputed rather than grown, because a split may have moved entries out of the child and
    // made its box smaller. It comes before addNode, which can rearrange the entries of this
    // branch.
    chosen.child->getBounds(chosen.bounds);
    if (!split) return nullptr;
    Node entry;
    entry.child = split;
    split->getBounds(entry.bounds);
    return addNode(branch, entry);
}

MemoryRTree::Branch* MemoryRTree::addNode(Branch* branch, const Node& node) {
    if (branch->count < kMaxNodes) {
        branch->nodes[branch->count++] = node;
        return nullptr;
    }
    return split(branch, node);
}

namespace {

// The group an equally good candidate joins: the smaller volume, else the fewer entries, else S.
bool tieGoesToSibling(double vb, double vs, int nb, int ns) {
    if (vb != vs) return vs < vb;
    return ns <= nb;
}

}  // namespace

// Divides the ten entries and the extra one into groups of 6 and 5, keeping one group in the
// branch and returning the other. It takes ownership of the extra entry, even when it throws.
MemoryRTree::Branch* MemoryRTree::split(Branch* branch, const Node& extra) {
    Branch* sibling;
    try {
        sibling = newBranch(branch->level);
    } catch (...) {
        freeNode(extra);
        throw;
    }
    Node candidates[kMaxNodes + 1];
    double volumes[kMaxNodes + 1];
    for (int i = 0; i < kMaxNodes; ++i) candidates[i] = branch->nodes[i];
    candidates[kMaxNodes] = extra;
    for (int i = 0; i <= kMaxNodes; ++i) volumes[i] = volume(candidates[i].bounds);
    branch->count = 0;

    // Seeds: the pair that would waste the most volume together.
    int seedI = 0, seedJ = 1;
    // Overlapping boxes give a negative waste, two equal ones of volume V giving V - 2V = -V, so
    // the search starts at minus infinity. Unit cubes at x 0 to 1 and 9 to 10 waste 10 - 1 - 1 =
    // 8.
    double worst = -kInf;
    for (int i = 0; i < kMaxNodes; ++i)
        for (int j = i + 1; j <= kMaxNodes; ++j) {
            const double waste = volume(unionOf(candidates[i].bounds, candidates[j].bounds)) -
                                 volumes[i] - volumes[j];
            if (waste > worst) {
                worst = waste;
                seedI = i;
                seedJ = j;
            }
        }
    branch->nodes[branch->count++] = candidates[seedI];
    sibling->nodes[sibling->count++] = candidates[seedJ];
    Bounds boxB = candidates[seedI].bounds, boxS = candidates[seedJ].bounds;
    double volB = volumes[seedI], volS = volumes[seedJ];
    const int lastSlot = kMaxNodes - 1;
    // Closes the gaps the two seeds left, so that slots 0 to 8 hold the other nine candidates.
    // With seeds 2 and 5, candidate 10 moves to slot 2 and 9 to slot 5. With seeds 2 and 10, slot
    // 2 first receives the seed itself and is then overwritten with candidate 9.
    candidates[seedI] = candidates[kMaxNodes];
    volumes[seedI] = volumes[kMaxNodes];
    const int freed = seedJ == kMaxNodes ? seedI : seedJ;
    candidates[freed] = candidates[lastSlot];
    volumes[freed] = volumes[lastSlot];
    int remaining = kMaxNodes - 1;

    // Six of eleven: once a group reaches this size, the leftovers bring the other to exactly 5.
    // That is above the limit of 4 at which removeFrom dissolves a branch.
    const int full = kMaxNodes / 2 + 1;
    while (branch->count < full && sibling->count < full && remaining > 0) {
        // The candidate with the strongest preference for one group goes first. Starting at 0 lets
        // a candidate without any preference be picked through the equality case, where the last
        // one wins.
        double best = 0;
        int pick = -1;
        bool toSibling = false;
        for (int c = 0; c < remaining; ++c) {
            const double gb = volume(unionOf(boxB, candidates[c].bounds)) - volB;
            const double gs = volume(unionOf(boxS, candidates[c].bounds)) - volS;
            const double difference = std::fabs(gb - gs);
            if (difference > best) {
                best = difference;
                pick = c;
                toSibling = gs <= gb;
            } else if (difference == best) {
                pick = c;
                toSibling = tieGoesToSibling(volB, volS, branch->count, sibling->count);
            }
        }
        if (pick < 0) {
            // Only non-finite boxes compare with nothing: take them in slot order.
            pick = 0;
            toSibling = tieGoesToSibling(volB, volS, branch->count, sibling->count);
        }
        Branch* group = toSibling ? sibling : branch;
        Bounds& box = toSibling ? boxS : boxB;
        group->nodes[group->count++] = candidates[pick];
        grow(box, candidates[pick].bounds);
        (toSibling ? volS : volB) = volume(box);
        // The last remaining candidate fills the gap, and its volume must move with it to keep the
        // two arrays parallel.
        candidates[pick] = candidates[remaining - 1];
        volumes[pick] = volumes[remaining - 1];
        --remaining;
    }
    Branch* rest = branch->count >= sibling->count ? sibling : branch;
    for (int c = 0; c < remaining; ++c) rest->nodes[rest->count++] = candidates[c];
    return sibling;
}

// Returns true when the branch has ended up without entries. For a child the caller then frees and
// unlinks it; for the root, remove() resets its level.
bool MemoryRTree::removeFrom(Branch* branch, int64_t id, const Bounds& query, bool isRoot,
                             bool& found) {
    if (branch->level == 0) {
        for (int i = 0; i < branch->count; ++i)
            if (branch->nodes[i].id == id) {
                branch->nodes[i] = branch->nodes[--branch->count];
                found = true;
                break;
            }
    } else {
        for (int i = 0; i < branch->count;) {
            Node& entry = branch->nodes[i];
            if (intersects(entry.bounds, query)) {
                if (removeFrom(entry.child, id, query, false, found)) {
                    // Only the branch itself is freed, as its entries and their subtrees now
                    // belong to m_pending. The last entry takes the slot, so the index stays put
                    // to examine that one too.
                    freeBranch(entry.child);
                    entry = branch->nodes[--branch->count];
                    continue;
                }
                // The child may have lost the entry that defined its box, so the box is tightened
                // to what is left.
                entry.child->getBounds(entry.bounds);
            }
            ++i;
        }
    }
    if (isRoot || branch->count > 4) return branch->count == 0;
    // Underfull: its entries wait for re-insertion at their level.
    for (int i = 0; i < branch->count; ++i) m_pending.push_back({branch->nodes[i], branch->level});
    branch->count = 0;
    return true;
}

void MemoryRTree::remove(const Bounds& bounds, int64_t id) {
    bool found = false;
    if (removeFrom(m_root, id, bounds, true, found)) {
        // An emptied root takes the highest waiting level, so the first subtree put back fits
        // directly into it. With nothing waiting it becomes an empty leaf.
        int level = 0;
        for (const Pending& item : m_pending) level = std::max(level, item.level);
        m_root->level = int16_t(level);
    }
    // The list's front is the last entry put there.
    while (!m_pending.empty()) {
        // A dissolved parent's entries were pushed after those of its children, so taking from the
        // back restores subtrees before the lower entries that came from beneath the same parent.
        const Pending item = m_pending.back();
        m_pending.pop_back();
        insertNode(item.node, item.level);
    }
    if (found) --m_count;
}

void MemoryRTree::remove(int64_t id, bool shift) {
    // The root's union meets every entry's box, so no subtree is skipped. On an empty tree
    // getBounds throws first.
    remove(getBounds(), id);
    // Removing 3 from ids 0 to 5 leaves 0, 1, 2, 4, 5, which become 0, 1, 2, 3, 4, so ids stay
    // dense.
    if (shift) m_root->shift(id);
}

void MemoryRTree::checkBounds(const Branch& branch, Bounds& bounds) {
    if (branch.level > 0) {
        for (int i = 0; i < branch.count; ++i) {
            Bounds child;
            checkBounds(*branch.nodes[i].child, child);
            const Bounds& stored = branch.nodes[i].bounds;
            // Exact comparison works because boxes are combined only by min and max, which copy
            // coordinates without rounding.
            if (child == stored) continue;
            std::fprintf(stderr, "Bad Bounds (level = %d) ", branch.level);
            printBox(child);
            std::fprintf(stderr, " != ");
            printBox(stored);
            std::fprintf(stderr, "\n");
        }
    }
    branch.getBounds(bounds);
}

// Adds to what the tree already holds; it does not clear first. Each box is six doubles, 48 bytes,
// and its position in the body is its id.
void MemoryRTree::load(StreamReader& reader, int64_t length) {
    uint32_t count;
    if (reader.get(count) != 4) throw QN_ERROR(kIndexRead)("bad read -- count");
    // The skip past the boxes would otherwise go negative.
    if (length < 4 || int64_t(count) > (length - 4) / 48)
        throw QN_ERROR(kIndexRead)("bad read -- count");
    for (uint32_t i = 0; i < count; ++i) {
        double v[6];
        for (double& value : v)
            if (reader.get(value) != 8) throw QN_ERROR(kIndexRead)("bad read -- index bounds");
        insert(Bounds{v[0], v[1], v[2], v[3], v[4], v[5]}, int64_t(i));
    }
    // Skips whatever follows the boxes: a body of 120 bytes with 2 boxes leaves 120 - 4 - 96 = 20.
    reader.seek(length - 4 - 48 * int64_t(count), Stream::CURRENT);
}

// Walks the live branches without copying them. The root pointer and the depth are taken at
// construction, so the tree must not be edited or destroyed while the iterator is in use.
class MemoryRTree::MemoryIterator : public QueryForms<MemoryRTree::MemoryIterator> {
public:
    explicit MemoryIterator(const MemoryRTree& tree)
        : m_root(tree.m_root), m_frames(size_t(tree.m_root->level) + 1) {
        rewind();
    }

    void rewind() override {
        m_top = 0;
        m_frames[0] = {m_root, 0};
    }

    template <class Accept>
    bool walkWith(Accept accept, int64_t& id) {
        return walk(
            m_frames, m_top, id, accept, [](const Node& node) { return node.id; },
            [&](const Node& node) {
                m_frames[size_t(++m_top)] = {node.child, 0};
            });
    }

private:
    // Gives a memory branch the level, count and entryAt that walk expects. It is returned by
    // value, and walk's const reference keeps it alive for the step.
    struct View {
        const Branch* b;
        int16_t level;
        int16_t count;
        const Node& entryAt(int i) const { return b->nodes[i]; }
    };
    struct Frame {
        const Branch* branchPointer;
        int16_t next;
        View branch() const { return {branchPointer, branchPointer->level, branchPointer->count}; }
    };

    const Branch* m_root;
    std::vector<Frame> m_frames;
    int m_top = -1;
};

RTree::Iterator* MemoryRTree::createIterator() const { return new MemoryIterator(*this); }

}  // namespace Quenlo
