/*
 * Opens a saved R*-tree in a stream and walks it depth first without loading it whole. init reads
 * the header and the root branch, and createIterator hands a copy of that root to an iterator with
 * one slot per level. The three next methods differ only in the test they pass to walk, which
 * reads a child branch when it descends. Iterators read from the tree's stream, so both depend on
 * it staying open.
 */
#include "QNIDiskRStarTree.h"

#include <limits>
#include <new>

#include "QNICoreStatus.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

using Box = QNIGeomBBox<double>;

QNIDiskRStarTree* QNIDiskRStarTree::create() { return new (std::nothrow) QNIDiskRStarTree(); }

QNStatus QNIDiskRStarTree::init(QNIOStreamInf& stream, long long length) {
    // Closed first, so a failed reopening does not leave the previous tree in use.
    m_open = false;
    m_stream = nullptr;
    m_count = 0;
    m_root = FileBranch{};
    const auto fail = [] { return QNUtilStatusData::report(QN_STS_RSTAR_TREE_READ); };

    const int64_t start = stream.tell();
    if (start < 0) return fail();
    // The second test keeps start + length from overflowing.
    if (length < 0 || length > std::numeric_limits<int64_t>::max() - start) {
        return QN_STS_BAD_PARAMETER;
    }
    const int64_t end = start + length;

    QNIOStreamReader<true> reader(stream);
    uint8_t level = 0;
    if (reader.read(m_capacity) != QN_STS_SUCCESS || reader.read(level) != QN_STS_SUCCESS ||
        reader.read(m_count) != QN_STS_SUCCESS) {
        return fail();
    }
    const QNStatus status = readFileBranch(stream, start + kHeaderSize, end, level, m_root);
    if (status != QN_STS_SUCCESS) return status;
    // Reading the branch need not end at the tree's last byte, so the position is set explicitly
    // for whatever follows.
    if (stream.seek(end, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return fail();
    m_stream = &stream;
    m_open = true;
    return QN_STS_SUCCESS;
}

QNIRStarTree::Iterator* QNIDiskRStarTree::createIterator() const {
    if (!m_open) return nullptr;
    // A root at level 2 needs three slots, for levels 2, 1 and 0.
    const int slotCount = m_root.level + 1;
    DiskIterator::Slot* slots = new (std::nothrow) DiskIterator::Slot[slotCount];
    if (slots == nullptr) return nullptr;
    DiskIterator* iterator = new (std::nothrow) DiskIterator(*m_stream, m_root, slots);
    // Once constructed, the iterator owns the slots and its destructor frees them.
    if (iterator == nullptr) delete[] slots;
    return iterator;
}

// ---- Iterator ----

QNIDiskRStarTree::DiskIterator::DiskIterator(QNIOStreamInf& stream, const FileBranch& root,
                                             Slot* slots)
    : m_stream(stream), m_slots(slots) {
    m_slots[0].branch = root;
}

QNIDiskRStarTree::DiskIterator::~DiskIterator() { delete[] m_slots; }

// Slot 0 still holds the root branch, so starting over needs no read.
void QNIDiskRStarTree::DiskIterator::rewind() {
    m_depth = 0;
    m_slots[0].index = 0;
    m_status = QN_STS_SUCCESS;
}

// Returns one matching leaf entry per call. Depth and slot indexes live in the iterator, so the
// next call resumes where this one stopped. After the last entry the depth is -1 and further calls
// return false until rewind.
template <typename Match>
bool QNIDiskRStarTree::DiskIterator::walk(const Match& match, unsigned& id, Box& box) {
    while (m_depth >= 0) {
        Slot& slot = m_slots[m_depth];
        if (slot.index >= slot.branch.count) {
            --m_depth;
            continue;
        }
        // The index advances before the test, so neither a skipped nor a returned entry comes up
        // again.
        const FileEntry& entry = slot.branch.entries[slot.index++];
        // On an inner level this skips the whole subtree without reading it.
        if (!match(entry.box)) continue;
        if (slot.branch.level == 0) {
            id = entry.ref;
            box = entry.box;
            return true;
        }
        Slot& child = m_slots[m_depth + 1];
        child.index = 0;
        const QNStatus status = readFileBranch(m_stream, entry.childPos, entry.childLimit,
                                               int16_t(slot.branch.level - 1), child.branch);
        if (status != QN_STS_SUCCESS) {
            // The walk cannot go on without losing entries silently.
            m_status = status;
            m_depth = -1;
            return false;
        }
        // Descends only after the child has been read, so the walk never enters a half-filled
        // slot.
        ++m_depth;
    }
    return false;
}

bool QNIDiskRStarTree::DiskIterator::next(unsigned& id, Box& box) {
    return walk([](const Box&) { return true; }, id, box);
}

bool QNIDiskRStarTree::DiskIterator::next(const Box& query, unsigned& id, Box& box) {
    return walk([&query](const Box& b) { return b.intersects(query); }, id, box);
}

bool QNIDiskRStarTree::DiskIterator::next(const QNIGeomPoint<double>& point, unsigned& id,
                                          Box& box) {
    return walk([&point](const Box& b) { return b.contains(point.x, point.y); }, id, box);
}

}  // namespace Quenlo
