/*
 * Keeps boxes with ids in a tree in memory, where an entry of an inner branch carries the box
 * around its child's entries and queries skip subtrees whose box does not match. Insertion
 * descends along the entry that grows least and passes splits back up, drawing branches from a
 * spare list filled beforehand. Removal dissolves branches that become too small and inserts their
 * entries again at the same level. Saving writes a branch before its children, and loading follows
 * the stored positions. Iterators point into the live branches without holding them, so a change
 * to the tree invalidates them.
 */
#include "QNIMemoryRStarTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <new>

#include "QNICoreStatus.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

using Box = QNIGeomBBox<double>;

namespace {

Box unionOf(Box a, const Box& b) {
    a.unionWith(b);
    return a;
}

// Area the box must add to take in the other one.
double enlargement(const Box& box, double area, const Box& other) {
    return unionOf(box, other).area() - area;
}

// Infinite or NaN coordinates can turn areas and enlargements into NaN, and ordering comparisons
// with NaN are false, which would defeat the choices in chooseEntry and split. insert therefore
// refuses such boxes.
bool isFinite(const Box& box) {
    return std::isfinite(box.xMin) && std::isfinite(box.yMin) && std::isfinite(box.xMax) &&
           std::isfinite(box.yMax);
}

}  // namespace

QNIMemoryRStarTree* QNIMemoryRStarTree::create() {
    QNIMemoryRStarTree* tree = new (std::nothrow) QNIMemoryRStarTree();
    if (tree == nullptr) return nullptr;
    tree->m_root = new (std::nothrow) Branch();
    if (tree->m_root == nullptr) {
        delete tree;
        return nullptr;
    }
    return tree;
}

QNIMemoryRStarTree::~QNIMemoryRStarTree() {
    // The root is null when create could not allocate it and deletes the half-built tree.
    if (m_root != nullptr) {
        destroyChildren(*m_root);
        delete m_root;
    }
    while (m_spares != nullptr) delete takeSpare(0);
}

// ---- Branch helpers ----

Box QNIMemoryRStarTree::boundsOf(const Branch& branch) {
    // Without this, an empty branch would take its box from a slot that is not in use.
    if (branch.count == 0) return Box{};
    Box box = branch.entries[0].box;
    for (int i = 1; i < branch.count; ++i) box.unionWith(branch.entries[i].box);
    return box;
}

uint64_t QNIMemoryRStarTree::countLeaves(const Branch& branch) {
    if (branch.level == 0) return uint64_t(branch.count);
    uint64_t n = 0;
    for (int i = 0; i < branch.count; ++i) n += countLeaves(*branch.entries[i].child);
    return n;
}

void QNIMemoryRStarTree::destroyChildren(Branch& branch) {
    // Only inner branches own children. The branch itself is left, empty, for the caller to delete
    // or reuse.
    if (branch.level > 0) {
        for (int i = 0; i < branch.count; ++i) {
            destroyChildren(*branch.entries[i].child);
            delete branch.entries[i].child;
        }
    }
    branch.count = 0;
}

bool QNIMemoryRStarTree::reserveSpares() {
    // Every level may split and a new root may grow on top.
    const int needed = m_root->level + 2;
    while (m_spareCount < needed) {
        Branch* branch = new (std::nothrow) Branch();
        if (branch == nullptr) return false;
        giveSpare(branch);
    }
    return true;
}

QNIMemoryRStarTree::Branch* QNIMemoryRStarTree::takeSpare(int16_t level) {
    // The list must not be empty: callers have run reserveSpares or tested m_spares. A spare can
    // still carry the level of its last use, so level and count are both set anew.
    Branch* branch = m_spares;
    m_spares = branch->next;
    --m_spareCount;
    branch->next = nullptr;
    branch->level = level;
    branch->count = 0;
    return branch;
}

void QNIMemoryRStarTree::giveSpare(Branch* branch) {
    branch->next = m_spares;
    m_spares = branch;
    ++m_spareCount;
}

QNIMemoryRStarTree::Branch* QNIMemoryRStarTree::newBranch(int16_t level) {
    if (m_spares != nullptr) return takeSpare(level);
    Branch* branch = new (std::nothrow) Branch();
    if (branch != nullptr) branch->level = level;
    return branch;
}

// ---- Queries ----

QNIRStarTree::Iterator* QNIMemoryRStarTree::createIterator() const {
    // One slot per level is enough, since a walk holds one branch of each level at a time.
    const int slotCount = m_root->level + 1;
    MemoryIterator::Slot* slots = new (std::nothrow) MemoryIterator::Slot[slotCount];
    if (slots == nullptr) return nullptr;
    MemoryIterator* iterator = new (std::nothrow) MemoryIterator(m_root, slots, slotCount);
    // A constructed iterator owns the slots and frees them in its destructor, so they are released
    // here only when there is none.
    if (iterator == nullptr) delete[] slots;
    return iterator;
}

Box QNIMemoryRStarTree::getBounds() const { return boundsOf(*m_root); }

// Starts with the bounds as one uncovered box and subtracts the leaf boxes in turn; whatever is
// left at the end is a hole. An empty tree reports holes, because its all-zero bounds are queued
// and no tile removes them.
bool QNIMemoryRStarTree::hasHoles(double xRes, double yRes) const {
    const double dx = std::fabs(xRes) * 0.5;
    const double dy = std::fabs(yRes) * 0.5;
    // A list, because cover pushes pieces to the front while it holds an iterator, and inserting
    // into a list leaves that iterator valid.
    std::list<Box> uncovered;

    // Cuts one tile out of the uncovered boxes; the pieces go to the front, before the walk.
    const auto cover = [&](const Box& t) {
        for (auto it = uncovered.begin(); it != uncovered.end();) {
            const Box u = *it;
            if (!u.intersects(t)) {
                ++it;
                continue;
            }
            it = uncovered.erase(it);
            const double yLo = std::max(t.yMin, u.yMin);
            const double yHi = std::min(t.yMax, u.yMax);
            const double xLo = std::max(t.xMin, u.xMin);
            const double xHi = std::min(t.xMax, u.xMax);
            const double width = u.xMax - u.xMin;
            // Up to four pieces remain: two strips over the full width, below and above the tile,
            // and two beside it that span only yLo to yHi, so the pieces do not overlap. Cutting
            // (4,4)-(6,6) out of (0,0)-(10,10) at a resolution of 1 leaves (0,0)-(10,4),
            // (0,6)-(10,10), (0,4)-(4,6) and (6,4)-(10,6). A piece no wider than dx or no higher
            // than dy is dropped.
            if (t.yMin >= u.yMin && width > dx && yLo - u.yMin > dy) {
                uncovered.push_front({u.xMin, u.yMin, u.xMax, yLo});
            }
            if (t.yMax <= u.yMax && width > dx && u.yMax - yHi > dy) {
                uncovered.push_front({u.xMin, yHi, u.xMax, u.yMax});
            }
            if (t.xMin >= u.xMin && xLo - u.xMin > dx && yHi - yLo > dy) {
                uncovered.push_front({u.xMin, yLo, xLo, yHi});
            }
            if (t.xMax <= u.xMax && u.xMax - xHi > dx && yHi - yLo > dy) {
                uncovered.push_front({xHi, yLo, u.xMax, yHi});
            }
        }
    };

    // Without memory for the walk, coverage cannot be shown: the answer is "holes", which only
    // makes a caller fill what may already be covered.
    std::unique_ptr<MemoryIterator> iterator(static_cast<MemoryIterator*>(createIterator()));
    if (!iterator) return true;
    unsigned id;
    Box tile;
    try {
        uncovered.push_back(getBounds());
        // Once everything is covered nothing can uncover it again.
        while (!uncovered.empty() && iterator->next(id, tile)) cover(tile);
    } catch (const std::bad_alloc&) {
        return true;
    }
    return !uncovered.empty();
}

// ---- Insertion ----

QNStatus QNIMemoryRStarTree::clear() {
    // The root branch is kept, so clearing never needs memory.
    destroyChildren(*m_root);
    m_root->level = 0;
    m_count = 0;
    return QN_STS_SUCCESS;
}

QNStatus QNIMemoryRStarTree::insert(const Box& box, unsigned id) {
    if (!isFinite(box)) return QN_STS_BAD_PARAMETER;
    // Done before the tree is touched, because the insertion below has no way to back out of a
    // half-finished split.
    if (!reserveSpares()) return QNUtilStatusData::report(QN_STS_OUT_OF_MEMORY);
    insertEntry(Entry{box, id, nullptr}, 0);
    ++m_count;
    return QN_STS_SUCCESS;
}

// A returned sibling means that the root itself was split. The old root then becomes an ordinary
// child next to it, under a new root one level higher.
void QNIMemoryRStarTree::insertEntry(const Entry& entry, int16_t level) {
    Branch* sibling = insertInto(*m_root, entry, level);
    if (sibling == nullptr) return;
    Branch* root = takeSpare(int16_t(m_root->level + 1));
    root->entries[0] = Entry{boundsOf(*m_root), 0, m_root};
    root->entries[1] = Entry{boundsOf(*sibling), 0, sibling};
    root->count = 2;
    m_root = root;
}

QNIMemoryRStarTree::Branch* QNIMemoryRStarTree::insertInto(Branch& branch, const Entry& entry,
                                                           int16_t level) {
    // Levels count up from the leaves, so an entry of a dissolved branch returns to the height it
    // came from: 0 for a leaf box, 1 for an entry whose child is a leaf.
    if (branch.level <= level) return addEntry(branch, entry);
    if (branch.count == 0) {
        // An inner branch without entries (only a loaded file has one): grow a path down.
        branch.entries[0] = Entry{entry.box, 0, takeSpare(int16_t(branch.level - 1))};
        branch.count = 1;
    }
    Entry& chosen = branch.entries[chooseEntry(branch, entry.box)];
    Branch* sibling = insertInto(*chosen.child, entry, level);
    // Recomputed rather than enlarged, since a split has moved some of the child's entries to the
    // sibling. It must also come before addEntry, which may reorder branch.entries and leave this
    // reference on another entry.
    chosen.box = boundsOf(*chosen.child);
    if (sibling == nullptr) return nullptr;
    return addEntry(branch, Entry{boundsOf(*sibling), 0, sibling});
}

// Takes the entry whose box grows least, then the one with the smaller area, then the earlier one.
// For a box inside two entries of area 100 and 25 both growths are 0, and the one of area 25 is
// chosen. The branch must have at least one entry, which insertInto sees to.
int QNIMemoryRStarTree::chooseEntry(const Branch& branch, const Box& box) {
    int best = 0;
    double bestArea = branch.entries[0].box.area();
    double bestGrowth = enlargement(branch.entries[0].box, bestArea, box);
    for (int i = 1; i < branch.count; ++i) {
        const double area = branch.entries[i].box.area();
        const double growth = enlargement(branch.entries[i].box, area, box);
        if (growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = i;
            bestArea = area;
            bestGrowth = growth;
        }
    }
    return best;
}

QNIMemoryRStarTree::Branch* QNIMemoryRStarTree::addEntry(Branch& branch, const Entry& entry) {
    if (branch.count < kCapacity) {
        branch.entries[branch.count++] = entry;
        return nullptr;
    }
    return split(branch, entry);
}

// Quadratic split of a full branch and one more entry into two groups of 5 and 6: the branch
// keeps group A, the returned new branch of the same level holds group B.
QNIMemoryRStarTree::Branch* QNIMemoryRStarTree::split(Branch& branch, const Entry& extra) {
    constexpr int kPool = kCapacity + 1;
    constexpr int kMaxGroup = kCapacity / 2;
    Entry pool[kPool];
    double area[kPool];
    // The entries are copied out first, because group A is built over branch.entries.
    for (int i = 0; i < kCapacity; ++i) pool[i] = branch.entries[i];
    pool[kCapacity] = extra;
    for (int i = 0; i < kPool; ++i) area[i] = pool[i].box.area();

    // Seeds: the pair that wastes most area together; the first such pair wins.
    int j = 0;
    int k = 1;
    // Waste can be negative for overlapping boxes, two equal ones of area 4 giving 4 - 4 - 4 = -4,
    // so the search cannot start at 0. If no pair compares greater, the seeds stay 0 and 1.
    double worst = -std::numeric_limits<double>::infinity();
    for (int a = 0; a < kPool; ++a) {
        for (int b = a + 1; b < kPool; ++b) {
            const double waste = unionOf(pool[a].box, pool[b].box).area() - area[a] - area[b];
            if (waste > worst) {
                worst = waste;
                j = a;
                k = b;
            }
        }
    }

    // Relies on the spares reserved before the insertion began, so the split needs no allocation
    // and has no failure path.
    Branch* other = takeSpare(branch.level);
    Branch* groups[2] = {&branch, other};  // A, B
    Box groupBox[2] = {pool[j].box, pool[k].box};
    double groupArea[2] = {area[j], area[k]};
    branch.entries[0] = pool[j];
    branch.count = 1;
    other->entries[0] = pool[k];
    other->count = 1;

    // Closes the gaps left by the two seeds, so that the other 9 entries fill slots 0 to 8. With j
    // = 2 and k = 4, slot 2 takes entry 10 and slot 4 takes entry 9. With k = 10 the extra entry
    // is itself a seed, so slot j is written a second time, with entry 9.
    pool[j] = pool[kCapacity];
    pool[k == kCapacity ? j : k] = pool[kCapacity - 1];
    int poolSize = kCapacity - 1;

    // The smaller area wins, then the group with fewer entries, and group B when the counts are
    // equal too.
    const auto tieGroup = [&] {
        if (groupArea[1] < groupArea[0]) return 1;
        if (groupArea[0] < groupArea[1]) return 0;
        return groups[0]->count >= groups[1]->count ? 1 : 0;
    };

    // Each round places the entry with the largest gap between its two costs, because a wrong
    // group would cost it most. If one entry costs 2 in A or 9 in B and another 5 or 6, the first
    // goes to A now, its gap being 7 against 1. The loop ends once a group holds 6 entries.
    while (poolSize > 0 && groups[0]->count <= kMaxGroup && groups[1]->count <= kMaxGroup) {
        int candidate = -1;
        int group = 0;
        double best = 0;
        for (int i = 0; i < poolSize; ++i) {
            const double dA = enlargement(groupBox[0], groupArea[0], pool[i].box);
            const double dB = enlargement(groupBox[1], groupArea[1], pool[i].box);
            const double diff = std::fabs(dA - dB);
            if (diff < best || std::isnan(diff)) continue;
            // On equal differences the later entry wins.
            group = diff > best ? (dB <= dA ? 1 : 0) : tieGroup();
            candidate = i;
            best = diff;
        }
        if (candidate < 0) {
            // Only boxes of a corrupt file with NaN coordinates get here.
            candidate = 0;
            group = tieGroup();
        }
        Branch& target = *groups[group];
        target.entries[target.count++] = pool[candidate];
        // Both values must follow each placement, since the next round measures growth against
        // them.
        groupBox[group] = boundsOf(target);
        groupArea[group] = groupBox[group].area();
        pool[candidate] = pool[--poolSize];
    }

    // One group is full: the rest go to the other, in pool order.
    Branch& rest = groups[0]->count < groups[1]->count ? *groups[0] : *groups[1];
    for (int i = 0; i < poolSize; ++i) rest.entries[rest.count++] = pool[i];
    return other;
}

// ---- Removal ----

QNStatus QNIMemoryRStarTree::remove(const Box& box, unsigned id) {
    return removeEntry(box, id, false);
}

QNStatus QNIMemoryRStarTree::remove(unsigned id, bool renumberIds) {
    // The bounds take in the boxes of all the root's entries, so this search does not narrow the
    // removal to a part of the tree.
    return removeEntry(getBounds(), id, renumberIds);
}

QNStatus QNIMemoryRStarTree::removeEntry(const Box& search, unsigned id, bool renumberIds) {
    Branch* orphans = nullptr;
    uint64_t removed = 0;
    if (removeFrom(*m_root, search, id, true, orphans, removed)) {
        // An emptied root takes the level of the highest dissolved branch that still has entries,
        // so that those fit straight into it. With no such branch it becomes an empty leaf.
        int16_t level = 0;
        for (const Branch* b = orphans; b != nullptr; b = b->next) {
            if (b->count > 0 && b->level > level) level = b->level;
        }
        m_root->level = level;
    }
    // A loaded header may have under-counted its entries; never wrap around.
    m_count = removed < m_count ? m_count - removed : 0;
    const QNStatus status = reinsertOrphans(orphans);
    // Runs after the reinsertion so that entries put back from dissolved branches are lowered too.
    // After removing id 4, id 7 becomes 6 and id 3 stays.
    if (renumberIds) renumber(*m_root, id);
    return status;
}

// Returns whether the branch is now empty; a branch other than the root that is left with 4
// entries or fewer is moved, with those entries, onto the orphan list.
bool QNIMemoryRStarTree::removeFrom(Branch& branch, const Box& search, unsigned id, bool isRoot,
                                    Branch*& orphans, uint64_t& removed) {
    if (branch.level == 0) {
        for (int i = 0; i < branch.count; ++i) {
            // Matches on the id alone; the search box has only steered the descent to this leaf.
            // The break limits a leaf to one removal, but the callers go on to other leaves whose
            // boxes intersect the search.
            if (branch.entries[i].id == id) {
                branch.entries[i] = branch.entries[--branch.count];
                ++removed;
                break;
            }
        }
    } else {
        for (int i = 0; i < branch.count;) {
            Entry& entry = branch.entries[i];
            if (!entry.box.intersects(search)) {
                ++i;
            } else if (removeFrom(*entry.child, search, id, false, orphans, removed)) {
                // The last entry moves into this slot, which is examined again.
                entry = branch.entries[--branch.count];
            } else {
                // Tightens the box, since the child may have lost an entry that lay at its edge.
                entry.box = boundsOf(*entry.child);
                ++i;
            }
        }
    }
    if (!isRoot && branch.count <= kCapacity / 2 - 1) {
        // Children are dissolved before their parent, so the parent lands ahead of them on the
        // list and its entries are reinserted first. Children that were not dissolved stay
        // attached to those entries and move with them as whole subtrees.
        branch.next = orphans;
        orphans = &branch;
        return true;
    }
    return branch.count == 0;
}

// Reinserts the entries of dissolved branches at their own level, last dissolved and last
// entry first, and keeps the emptied branches as spares. An entry that cannot be placed for
// lack of memory is dropped with its subtree and the count follows.
QNStatus QNIMemoryRStarTree::reinsertOrphans(Branch* orphans) {
    QNStatus status = QN_STS_SUCCESS;
    while (orphans != nullptr) {
        Branch* dissolved = orphans;
        // Read now, because giveSpare reuses the same link for the spare list.
        orphans = dissolved->next;
        while (dissolved->count > 0) {
            const Entry entry = dissolved->entries[--dissolved->count];
            if (reserveSpares()) {
                insertEntry(entry, dissolved->level);
                continue;
            }
            // Orphaned entries are still part of m_count and insertEntry does not change it, so
            // only what is dropped has to be subtracted: 1 for a leaf entry, or the number of leaf
            // entries below an inner one.
            uint64_t lost = 1;
            if (dissolved->level > 0) {
                lost = countLeaves(*entry.child);
                destroyChildren(*entry.child);
                delete entry.child;
            }
            m_count = lost < m_count ? m_count - lost : 0;
            status = QNUtilStatusData::report(QN_STS_OUT_OF_MEMORY);
        }
        // From here on the emptied branch counts towards the reservations made for the remaining
        // orphans.
        giveSpare(dissolved);
    }
    return status;
}

void QNIMemoryRStarTree::renumber(Branch& branch, unsigned removedId) {
    for (int i = 0; i < branch.count; ++i) {
        Entry& entry = branch.entries[i];
        if (branch.level > 0) {
            renumber(*entry.child, removedId);
        } else if (entry.id > removedId) {
            --entry.id;
        }
    }
}

// ---- Saving and loading ----

QNStatus QNIMemoryRStarTree::save(QNIOStreamInf& stream) const {
    const auto fail = [] { return QNUtilStatusData::report(QN_STS_RSTAR_TREE_WRITE); };
    // The header holds the level in one byte and the count in 32 bits, so larger values are
    // refused before anything is written.
    if (m_count > 0xFFFFFFFFu || m_root->level > 255) return fail();
    QNIOStreamWriter<true> writer(stream);
    if (writer.write(uint8_t(kCapacity)) != QN_STS_SUCCESS ||
        writer.write(uint8_t(m_root->level)) != QN_STS_SUCCESS ||
        writer.write(uint32_t(m_count)) != QN_STS_SUCCESS) {
        return fail();
    }
    return saveBranch(stream, *m_root);
}

// Writes the branch, then its children's subtrees in entry order, and finally goes back to
// fill in the children's offsets from this branch's count byte.
QNStatus QNIMemoryRStarTree::saveBranch(QNIOStreamInf& stream, const Branch& branch) const {
    const auto fail = [] { return QNUtilStatusData::report(QN_STS_RSTAR_TREE_WRITE); };
    QNIOStreamWriter<true> writer(stream);
    // Four doubles and a 32-bit reference, with both x values ahead of the y values, unlike the
    // order in Box. The reference is the id in a leaf and the child's offset in an inner branch.
    const auto writeEntry = [&writer](const Box& box, uint32_t ref) {
        return writer.write(box.xMin) == QN_STS_SUCCESS &&
               writer.write(box.xMax) == QN_STS_SUCCESS &&
               writer.write(box.yMin) == QN_STS_SUCCESS &&
               writer.write(box.yMax) == QN_STS_SUCCESS && writer.write(ref) == QN_STS_SUCCESS;
    };

    const int64_t start = stream.tell();
    if (start < 0 || writer.write(uint8_t(branch.count)) != QN_STS_SUCCESS) return fail();
    if (branch.level == 0) {
        for (int i = 0; i < branch.count; ++i) {
            if (!writeEntry(branch.entries[i].box, branch.entries[i].id)) return fail();
        }
        return QN_STS_SUCCESS;
    }

    static const uint8_t kZeros[kCapacity * kEntrySize] = {};
    // Holds the place of the entries, whose offsets are known only once the children are written.
    // With two children and entries of 36 bytes, the first child starts at offset 1 + 72 = 73.
    if (writer.writeBytes(kZeros, uint32_t(kEntrySize * branch.count)) != QN_STS_SUCCESS) {
        return fail();
    }
    int64_t childPos[kCapacity];
    for (int i = 0; i < branch.count; ++i) {
        childPos[i] = stream.tell();
        if (childPos[i] < 0) return fail();
        const QNStatus status = saveBranch(stream, *branch.entries[i].child);
        if (status != QN_STS_SUCCESS) return status;
    }
    const int64_t end = stream.tell();
    // start + 1 steps over the count byte, which is already final, to the entries held back as
    // zeros.
    if (end < 0 || stream.seek(start + 1, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return fail();
    for (int i = 0; i < branch.count; ++i) {
        const int64_t offset = childPos[i] - start;
        if (offset < 0 || offset > 0xFFFFFFFFll) return fail();
        if (!writeEntry(branch.entries[i].box, uint32_t(offset))) return fail();
    }
    // After the entries are filled in, the stream stands at the first child. Without the return to
    // the end, the next sibling's subtree would overwrite this one.
    if (stream.seek(end, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return fail();
    return QN_STS_SUCCESS;
}

QNStatus QNIMemoryRStarTree::load(QNIOStreamInf& stream) {
    clear();
    QNIOStreamReader<true> reader(stream);
    uint8_t capacity = 0;
    uint8_t level = 0;
    uint32_t count = 0;
    if (reader.read(capacity) != QN_STS_SUCCESS || reader.read(level) != QN_STS_SUCCESS ||
        reader.read(count) != QN_STS_SUCCESS) {
        return QNUtilStatusData::report(QN_STS_RSTAR_TREE_READ);
    }
    const int64_t start = stream.tell();
    if (start < 0) return QNUtilStatusData::report(QN_STS_RSTAR_TREE_READ);

    // Set before loadBranch, which tells leaves from inner branches by this level and gives each
    // child one less.
    m_root->level = level;
    const QNStatus status = loadBranch(stream, *m_root, start, std::numeric_limits<int64_t>::max());
    // What was read of a broken file stays, and the count must tell its entries.
    m_count = status == QN_STS_SUCCESS ? count : countLeaves(*m_root);
    return status;
}

QNStatus QNIMemoryRStarTree::loadBranch(QNIOStreamInf& stream, Branch& branch, int64_t position,
                                        int64_t limit) {
    FileBranch stored;
    const QNStatus status = readFileBranch(stream, position, limit, branch.level, stored);
    // A leaf takes over the entries that were read even when the status is an error, while an
    // inner branch with an error stays empty.
    if (branch.level == 0) {
        for (int i = 0; i < stored.count; ++i) {
            branch.entries[i] = Entry{stored.entries[i].box, stored.entries[i].ref, nullptr};
        }
        branch.count = stored.count;
        return status;
    }
    if (status != QN_STS_SUCCESS) return status;
    for (int i = 0; i < stored.count; ++i) {
        const FileEntry& entry = stored.entries[i];
        Branch* child = newBranch(int16_t(branch.level - 1));
        if (child == nullptr) return QNUtilStatusData::report(QN_STS_OUT_OF_MEMORY);
        branch.entries[i] = Entry{entry.box, 0, child};
        // Raised one child at a time, as soon as the entry is set, so that a failure further down
        // leaves a tree that countLeaves and destroyChildren can still walk.
        branch.count = int16_t(i + 1);
        const QNStatus childStatus = loadBranch(stream, *child, entry.childPos, entry.childLimit);
        if (childStatus != QN_STS_SUCCESS) return childStatus;
    }
    return QN_STS_SUCCESS;
}

// ---- Iterator ----

QNIMemoryRStarTree::MemoryIterator::MemoryIterator(const Branch* root, Slot* slots, int slotCount)
    : m_slots(slots), m_slotCount(slotCount) {
    m_slots[0].branch = root;
}

QNIMemoryRStarTree::MemoryIterator::~MemoryIterator() { delete[] m_slots; }

void QNIMemoryRStarTree::MemoryIterator::rewind() {
    m_depth = 0;
    // Deeper slots need no reset, because walk writes a slot anew when it descends into it.
    m_slots[0].index = 0;
}

template <typename Match>
bool QNIMemoryRStarTree::MemoryIterator::walk(const Match& match, unsigned& id, Box& box) {
    // The slots record where the walk stands, so a call resumes behind the box returned last. Once
    // the root is used up, m_depth is -1 and further calls return false until rewind.
    while (m_depth >= 0) {
        Slot& slot = m_slots[m_depth];
        if (slot.index >= slot.branch->count) {
            --m_depth;
            continue;
        }
        // The index moves on before any descent, so coming back to this branch continues with its
        // next entry.
        const Entry& entry = slot.branch->entries[slot.index++];
        // Applied at every level, so an inner box that does not match skips its whole subtree.
        if (!match(entry.box)) continue;
        if (slot.branch->level == 0) {
            id = entry.id;
            box = entry.box;
            return true;
        }
        // Levels fall by one per step, so the stack has room unless the tree grew since.
        if (m_depth + 1 >= m_slotCount) continue;
        ++m_depth;
        m_slots[m_depth] = Slot{0, entry.child};
    }
    return false;
}

// The three overloads share one position, so changing the query midway continues the walk instead
// of restarting it.
bool QNIMemoryRStarTree::MemoryIterator::next(unsigned& id, Box& box) {
    return walk([](const Box&) { return true; }, id, box);
}

bool QNIMemoryRStarTree::MemoryIterator::next(const Box& query, unsigned& id, Box& box) {
    return walk([&query](const Box& b) { return b.intersects(query); }, id, box);
}

bool QNIMemoryRStarTree::MemoryIterator::next(const QNIGeomPoint<double>& point, unsigned& id,
                                              Box& box) {
    return walk([&point](const Box& b) { return b.contains(point.x, point.y); }, id, box);
}

}  // namespace Quenlo
