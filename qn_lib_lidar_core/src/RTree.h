#pragma once

// Spatial indexes from 3-D boxes to point-block ids: the common interface, the tree read lazily
// from a file's version-2 index body (DiskRTree) and the editable in-memory tree (MemoryRTree),
// which loads version-1 bodies and writes version-2 ones. Boxes are closed on every axis.

#include <cstdint>
#include <vector>

#include "Base.h"
#include "FileIO.h"
#include "Stream.h"

namespace Quenlo {

class RTree : public Object {
public:
    // A depth-first walk in entry order. The walk carries over between calls of the three next
    // forms; a new query starts with rewind().
    class Iterator : public Object {
    public:
        virtual bool next(int64_t& id) = 0;
        // The next id whose box intersects `bounds`.
        virtual bool next(const Bounds& bounds, int64_t& id) = 0;
        // The next id whose box contains the point.
        virtual bool next(double x, double y, double z, int64_t& id) = 0;
        virtual void rewind() = 0;
    };

    // Branch capacity of every tree, also the max-nodes value of a version-2 body.
    static constexpr int kMaxNodes = 10;
    // Bytes of one stored entry: six quantised u32 values and a u32 payload.
    static constexpr int64_t kEntryBytes = 28;

    virtual int64_t getCount() const = 0;
    // A new iterator (count 1, the caller's) at the start.
    virtual Iterator* createIterator() const = 0;

    static bool intersects(const Bounds& a, const Bounds& b) {
        return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax &&
               a.zmin <= b.zmax && b.zmin <= a.zmax;
    }
    static bool contains(const Bounds& a, double x, double y, double z) {
        return a.xmin <= x && x <= a.xmax && a.ymin <= y && y <= a.ymax && a.zmin <= z &&
               z <= a.zmax;
    }
};

// One quantised axis: two big-endian u32 values q standing for q * scale + offset.
void loadRange(StreamReader& reader, Range& range, double scale, double offset);
void saveRange(StreamWriter& writer, const Range& range, double scale, double offset);

// The tree of a version-2 index body: only the root branch is read at init, deeper branches
// while a query descends, each iterator through its own stream on the shared IO.
class DiskRTree : public RTree {
public:
    struct Branch {
        struct Entry {
            Bounds bounds;
            int64_t payload;  // inner: absolute file position of the child; leaf: block id
        };
        int16_t level = 0;
        int16_t count = 0;
        Entry entries[kMaxNodes];

        const Entry& entryAt(int i) const { return entries[i]; }
        void load(int level, StreamReader& reader, int64_t position, const double* scales,
                  const double* offsets);
    };
    class DiskIterator;

    static DiskRTree* create();
    ~DiskRTree() override;

    // Reads a version-2 body of `length` bytes at the reader's position and leaves the reader
    // just past it.
    void init(StreamReader& reader, int64_t length);

    int64_t getCount() const override { return m_count; }
    Iterator* createIterator() const override;

    const double* getScales() const { return m_scale; }
    const double* getOffsets() const { return m_offset; }
    int getMaxNodes() const { return m_maxNodes; }

private:
    DiskRTree();

    IO* m_io = nullptr;
    uint8_t m_maxNodes = 0;
    int64_t m_count = 0;
    double m_scale[3] = {0, 0, 0};
    double m_offset[3] = {0, 0, 0};
    Branch* m_root = nullptr;
    int64_t m_length = 0;
};

// Editable in-memory R-tree with least-enlargement descent, a quadratic 6/5 split, and
// re-insertion of the entries of underfull branches after a removal.
class MemoryRTree : public RTree {
public:
    struct Branch;
    struct Node {
        Bounds bounds;
        int64_t id = 0;           // in a leaf
        Branch* child = nullptr;  // in an inner branch
    };
    struct Branch {
        int16_t level = 0;
        int16_t count = 0;
        Node nodes[kMaxNodes];

        // The union of the entries' boxes; 40016 for a branch without entries.
        void getBounds(Bounds& bounds) const;
        // The entry to descend into for a new box: least enlargement, then least volume.
        int chooseBranch(const Bounds& bounds) const;
        // Lowers every id greater than `id` by 1.
        void shift(int64_t id);
        void save(StreamWriter& writer, const double* scales, const double* offsets,
                  const uint8_t* filler) const;
    };
    class MemoryIterator;

    static MemoryRTree* create();
    ~MemoryRTree() override;

    void insert(const Bounds& bounds, int64_t id);
    // Removes the leaf entry `id`, searching under entries whose boxes intersect `bounds`.
    void remove(const Bounds& bounds, int64_t id);
    // The same over the whole tree; with `shift`, ids above `id` are then lowered by 1.
    void remove(int64_t id, bool shift);
    void clear();
    Bounds getBounds() const;

    int64_t getCount() const override { return m_count; }
    Iterator* createIterator() const override;
    const Branch& getRoot() const { return *m_root; }

    // Checks below `branch` that every inner entry's box is its child's union, writing each
    // mismatch to standard error; returns the branch's own union in `bounds`.
    static void checkBounds(const Branch& branch, Bounds& bounds);

    // Reads a version-1 body of `length` bytes at the reader's position, ids from 0.
    void load(StreamReader& reader, int64_t length);
    // Writes the tree as a version-2 body, quantised with `scales` (x, y, z) from the tree's
    // minimum corner.
    void save(StreamWriter& writer, const double* scales) const;

private:
    MemoryRTree();

    struct Pending {
        Node node;
        int level;
    };

    void insertNode(const Node& node, int level);
    Branch* insertInto(Branch* branch, const Node& node, int level);
    Branch* addNode(Branch* branch, const Node& node);
    Branch* split(Branch* branch, const Node& extra);
    bool removeFrom(Branch* branch, int64_t id, const Bounds& query, bool isRoot, bool& found);

    int64_t m_count = 0;
    Branch* m_root = nullptr;
    std::vector<Pending> m_pending;  // entries waiting for re-insertion, front first
};

}  // namespace Quenlo
