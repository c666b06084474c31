#pragma once

#include <cstdint>

#include "QNIRStarTree.h"

namespace Quenlo {

// A saved R*-tree read from a stream on demand: opening reads the header and the root branch,
// and iterators read one branch per level as their walk descends. The stream is borrowed and
// must stay open for the life of the tree and its iterators.
class QNIDiskRStarTree : public QNIRStarTree {
public:
    class DiskIterator;

    // An unopened tree with one reference, or null when memory runs out.
    static QNIDiskRStarTree* create();

    QNIDiskRStarTree(const QNIDiskRStarTree&) = delete;
    QNIDiskRStarTree& operator=(const QNIDiskRStarTree&) = delete;

    // Opens the tree that starts at the stream's position and takes `length` bytes, and leaves
    // the stream just after it. QN_STS_RSTAR_TREE_READ when it cannot be read, 3 for a negative
    // length.
    QNStatus init(QNIOStreamInf& stream, long long length);

    // The entry count of the header.
    uint64_t getCount() const override { return m_count; }
    // Null when the tree was not opened successfully.
    Iterator* createIterator() const override;

    // The capacity byte of the header, kept as read.
    uint8_t getCapacity() const { return m_capacity; }

private:
    QNIDiskRStarTree() = default;

    QNIOStreamInf* m_stream = nullptr;
    bool m_open = false;
    uint8_t m_capacity = 0;
    uint32_t m_count = 0;
    FileBranch m_root;
};

// A stack of (entry index, branch copy) pairs, one per level, the root's copied at creation.
// A child branch that cannot be read ends the walk; getStatus() then tells why.
class QNIDiskRStarTree::DiskIterator : public QNIRStarTree::Iterator {
public:
    ~DiskIterator() override;
    bool next(unsigned& id, QNIGeomBBox<double>& box) override;
    bool next(const QNIGeomBBox<double>& query, unsigned& id, QNIGeomBBox<double>& box) override;
    bool next(const QNIGeomPoint<double>& point, unsigned& id, QNIGeomBBox<double>& box) override;
    // Also forgets a failure of the walk.
    void rewind() override;

    // 0, or the status of the branch read that ended the walk.
    QNStatus getStatus() const { return m_status; }

private:
    friend class QNIDiskRStarTree;
    struct Slot {
        int index = 0;
        FileBranch branch;
    };

    DiskIterator(QNIOStreamInf& stream, const FileBranch& root, Slot* slots);
    template <typename Match>
    bool walk(const Match& match, unsigned& id, QNIGeomBBox<double>& box);

    QNIOStreamInf& m_stream;
    // Levels fall by one per step down, so the root's level plus one slots always suffice.
    Slot* m_slots;
    int m_depth = 0;
    QNStatus m_status = QN_STS_SUCCESS;
};

}  // namespace Quenlo
