#pragma once

#include <cstdint>

#include "QNIGeomBBox.h"
#include "QNIGeomPoint.h"
#include "QNIReferenceCountedObject.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;
class QNIScene;
class QNIGeoCoord;

// Spatial index of geo boxes with integer ids: a tree of branches of at most 10 entries. The
// mosaic finds the tiles a scene touches through it. Two kinds share this interface: one built
// in memory, one read lazily from a saved tree in a stream.
class QNIRStarTree : public QNIReferenceCountedObject {
public:
    // Entries per branch; also written into every tree file.
    static constexpr int kCapacity = 10;
    // Bytes of one stored entry: four doubles and a 32-bit id or child offset.
    static constexpr int kEntrySize = 36;
    // Bytes before the root branch: capacity, root level, entry count.
    static constexpr int kHeaderSize = 6;

    // Walks the leaf entries depth-first in entry order. Owned by whoever created it.
    class Iterator {
    public:
        virtual ~Iterator() = default;
        // Every entry.
        virtual bool next(unsigned& id, QNIGeomBBox<double>& box) = 0;
        // Entries whose box intersects the query box (closed edges).
        virtual bool next(const QNIGeomBBox<double>& query, unsigned& id,
                          QNIGeomBBox<double>& box) = 0;
        // Entries whose box contains the point (closed edges).
        virtual bool next(const QNIGeomPoint<double>& point, unsigned& id,
                          QNIGeomBBox<double>& box) = 0;
        virtual void rewind() = 0;
    };

    ~QNIRStarTree() override;

    virtual uint64_t getCount() const = 0;
    // Null when memory runs out (or, for a disk tree, when it was never opened).
    virtual Iterator* createIterator() const = 0;

    // The geo box covered by the scene's pixels, outer edges included.
    static QNIGeomBBox<double> sceneToRect(const QNIScene& scene, const QNIGeoCoord& geo);

protected:
    // A branch as stored in a tree file. In an inner branch each entry carries the absolute
    // position of its child and the end of the bytes that child's subtree may occupy.
    struct FileEntry {
        QNIGeomBBox<double> box;
        uint32_t ref = 0;  // a leaf's id, an inner branch's child offset
        int64_t childPos = 0;
        int64_t childLimit = 0;
    };
    struct FileBranch {
        int16_t level = 0;
        int16_t count = 0;
        FileEntry entries[kCapacity];
    };

    // Reads the branch whose count byte is at `position`; it and its subtree must lie before
    // `limit`. Children must start past the branch's own bytes, in entry order, each subtree
    // ending where the next begins, so a corrupt file can neither loop nor make one branch read
    // twice. On failure a leaf keeps the entries read whole, an inner branch none.
    // QN_STS_RSTAR_TREE_READ for a failed seek or read, a count above the capacity or an offset
    // outside those bounds.
    static QNStatus readFileBranch(QNIOStreamInf& stream, int64_t position, int64_t limit,
                                   int16_t level, FileBranch& branch);
};

}  // namespace Quenlo
