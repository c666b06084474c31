#pragma once

#include <cstdint>

#include "QNIRStarTree.h"

namespace Quenlo {

// An R*-tree built in memory by inserting boxes, with a quadratic split; it can save itself to
// a stream in the tree file layout and load such a file back.
class QNIMemoryRStarTree : public QNIRStarTree {
public:
    class MemoryIterator;

    // An empty tree with one reference, or null when memory runs out.
    static QNIMemoryRStarTree* create();

    ~QNIMemoryRStarTree() override;
    QNIMemoryRStarTree(const QNIMemoryRStarTree&) = delete;
    QNIMemoryRStarTree& operator=(const QNIMemoryRStarTree&) = delete;

    uint64_t getCount() const override { return m_count; }
    // Valid only while the tree is not changed.
    Iterator* createIterator() const override;

    // Discards every entry and resets the count to 0.
    QNStatus clear();
    // 8 when the branches a split may need cannot be had (the tree is then unchanged); 3 for a
    // box with a coordinate that is not finite.
    QNStatus insert(const QNIGeomBBox<double>& box, unsigned id);
    // Removes the leaf entry with that id from the branches whose boxes intersect `box`.
    QNStatus remove(const QNIGeomBBox<double>& box, unsigned id);
    // Removes the leaf entry with that id anywhere; with renumber, every greater id is then
    // lowered by one.
    QNStatus remove(unsigned id, bool renumber);

    // The box around the root's entries; all zeros when the tree is empty.
    QNIGeomBBox<double> getBounds() const;
    // Whether the boxes leave part of the bounds uncovered, ignoring gaps of up to half a pixel.
    bool hasHoles(double xRes, double yRes) const;

    // QN_STS_RSTAR_TREE_WRITE on any failure.
    QNStatus save(QNIOStreamInf& stream) const;
    // Replaces the tree by the one at the stream's position: QN_STS_RSTAR_TREE_READ when it cannot
    // be read, 8 when memory runs out. A failed load keeps the branches read whole and counts only
    // their entries.
    QNStatus load(QNIOStreamInf& stream);

private:
    struct Branch;
    struct Entry {
        QNIGeomBBox<double> box;
        unsigned id = 0;          // leaf entries
        Branch* child = nullptr;  // entries of inner branches
    };
    struct Branch {
        int16_t level = 0;  // 0 for leaves
        int16_t count = 0;
        Entry entries[kCapacity];
        Branch* next = nullptr;  // link of the spare and orphan lists
    };

    QNIMemoryRStarTree() = default;

    static QNIGeomBBox<double> boundsOf(const Branch& branch);
    static uint64_t countLeaves(const Branch& branch);
    static void destroyChildren(Branch& branch);

    // Spare branches, so an insertion never runs out of memory half-way through a split.
    bool reserveSpares();
    Branch* takeSpare(int16_t level);
    void giveSpare(Branch* branch);
    Branch* newBranch(int16_t level);

    // Places an entry in a branch of the given level, growing a new root when the old one splits.
    void insertEntry(const Entry& entry, int16_t level);
    Branch* insertInto(Branch& branch, const Entry& entry, int16_t level);
    static int chooseEntry(const Branch& branch, const QNIGeomBBox<double>& box);
    Branch* addEntry(Branch& branch, const Entry& entry);
    Branch* split(Branch& branch, const Entry& extra);

    QNStatus removeEntry(const QNIGeomBBox<double>& search, unsigned id, bool renumber);
    bool removeFrom(Branch& branch, const QNIGeomBBox<double>& search, unsigned id, bool isRoot,
                    Branch*& orphans, uint64_t& removed);
    QNStatus reinsertOrphans(Branch* orphans);
    static void renumber(Branch& branch, unsigned removedId);

    QNStatus saveBranch(QNIOStreamInf& stream, const Branch& branch) const;
    QNStatus loadBranch(QNIOStreamInf& stream, Branch& branch, int64_t position, int64_t limit);

    Branch* m_root = nullptr;
    uint64_t m_count = 0;
    Branch* m_spares = nullptr;
    int m_spareCount = 0;
};

// A stack of (entry index, branch) pairs, one per level of the root at creation.
class QNIMemoryRStarTree::MemoryIterator : public QNIRStarTree::Iterator {
public:
    ~MemoryIterator() override;
    bool next(unsigned& id, QNIGeomBBox<double>& box) override;
    bool next(const QNIGeomBBox<double>& query, unsigned& id, QNIGeomBBox<double>& box) override;
    bool next(const QNIGeomPoint<double>& point, unsigned& id, QNIGeomBBox<double>& box) override;
    void rewind() override;

private:
    friend class QNIMemoryRStarTree;
    struct Slot {
        int index = 0;
        const Branch* branch = nullptr;
    };

    MemoryIterator(const Branch* root, Slot* slots, int slotCount);
    template <typename Match>
    bool walk(const Match& match, unsigned& id, QNIGeomBBox<double>& box);

    Slot* m_slots;
    int m_slotCount;
    int m_depth = 0;
};

}  // namespace Quenlo
