/*
 * Serializes an in-memory R-tree as a fixed header followed by its branches, each parent ahead of
 * its children. A branch is a count byte and a table of entries holding quantized bounds plus
 * either a payload id, at level 0, or the child's distance from the branch's own start. Children
 * are written before their parent's table is filled in, so the writer must be able to seek
 * backwards.
 */
#include <cmath>
#include <cstring>

#include "RTree.h"

namespace Quenlo {

namespace {

constexpr int32_t kIndexWrite = LIDAR_INDEX_WRITE;

// The nearest quantum as the u32 stored (a whole number truncated to 32 bits). A value that is
// not finite, or past 64 bits once rounded, has no such number.
uint32_t quantum(double value, double scale, double offset) {
    // Adding 0.5 before the floor rounds halves upwards: value 2.25 with offset 1 and scale 0.5
    // gives 2.5, stored as 3.
    const double q = std::floor((value - offset) / scale + 0.5);
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(q >= -0x1p63 && q < 0x1p64))
        throw Error(__FILE__, "saveRange", __LINE__, kIndexWrite)("bad write -- node bounds");
    // Negative values pass through int64 and wrap, so -1 is stored as 4294967295; values from 2^63
    // up do not fit int64 and go through uint64.
    return q < 0x1p63 ? uint32_t(int64_t(q)) : uint32_t(uint64_t(q));
}

void put32(StreamWriter& writer, uint32_t value, const char* what, const char* function) {
    if (writer.put(value) != 4) throw Error(__FILE__, function, __LINE__, kIndexWrite)("%s", what);
}

}  // namespace

void saveRange(StreamWriter& writer, const Range& range, double scale, double offset) {
    put32(writer, quantum(range.min, scale, offset), "bad write -- node bounds", "saveRange");
    put32(writer, quantum(range.max, scale, offset), "bad write -- node bounds", "saveRange");
}

namespace {

void saveBox(StreamWriter& writer, const Bounds& box, const double* scales, const double* offsets) {
    saveRange(writer, Range{box.xmin, box.xmax}, scales[0], offsets[0]);
    saveRange(writer, Range{box.ymin, box.ymax}, scales[1], offsets[1]);
    saveRange(writer, Range{box.zmin, box.zmax}, scales[2], offsets[2]);
}

}  // namespace

void MemoryRTree::Branch::save(StreamWriter& writer, const double* scales, const double* offsets,
                               const uint8_t* filler) const {
    const int64_t start = writer.tell();
    if (writer.put(uint8_t(count)) != 1) throw QN_ERROR(kIndexWrite)("bad write -- node count");
    if (level == 0) {
        for (int i = 0; i < count; ++i) {
            saveBox(writer, nodes[i].bounds, scales, offsets);
            // Checked before the cast, which would otherwise silently drop the high bits of the
            // id.
            if (nodes[i].id < 0 || nodes[i].id > int64_t(UINT32_MAX))
                throw QN_ERROR(kIndexWrite)("the rtree is too big");
            put32(writer, uint32_t(nodes[i].id), "bad write -- payload", "save");
        }
        return;
    }
    // The entry table is reserved first and filled in once the children's places are known.
    const size_t table = size_t(count) * size_t(kEntryBytes);
    if (writer.write(filler, table) != table) throw QN_ERROR(kIndexWrite)("bad write -- filler");
    int64_t childStart[kMaxNodes];
    for (int i = 0; i < count; ++i) {
        childStart[i] = writer.tell();
        nodes[i].child->save(writer, scales, offsets, filler);
    }
    const int64_t end = writer.tell();
    // Skips the count byte already written. Each entry is six 4-byte bounds and a 4-byte offset,
    // 28 bytes, and kEntryBytes must match that or the table would not fit its reserved space.
    writer.seek(start + 1, Stream::BEGIN);
    for (int i = 0; i < count; ++i) {
        saveBox(writer, nodes[i].bounds, scales, offsets);
        // With two 28-byte entries the first child begins at 1 + 56, so its offset is 57 wherever
        // the branch itself lies.
        put32(writer, uint32_t(childStart[i] - start), "bad write -- offset", "save");
    }
    // Goes back past the last child, where the parent expects the next sibling to start.
    writer.seek(end, Stream::BEGIN);
}

void MemoryRTree::save(StreamWriter& writer, const double* scales) const {
    const Bounds box = getBounds();
    // Taking the tree's minimum corner as offset makes that corner quantum 0 on each axis.
    const double offsets[3] = {box.xmin, box.ymin, box.zmin};
    if (writer.put(uint8_t(kMaxNodes)) != 1) throw QN_ERROR(kIndexWrite)("bad write -- max nodes");
    if (writer.put(uint8_t(m_root->level)) != 1) throw QN_ERROR(kIndexWrite)("bad write -- level");
    if (writer.put(uint32_t(m_count)) != 4) throw QN_ERROR(kIndexWrite)("bad write -- count");
    for (int axis = 0; axis < 3; ++axis) {
        if (writer.put(scales[axis]) != 8) throw QN_ERROR(kIndexWrite)("bad write -- scale");
        if (writer.put(offsets[axis]) != 8) throw QN_ERROR(kIndexWrite)("bad write -- offset");
    }
    // Sized for a full branch, so one zeroed buffer serves the whole recursion.
    uint8_t filler[kMaxNodes * kEntryBytes];
    std::memset(filler, 0, sizeof filler);
    m_root->save(writer, scales, offsets, filler);
}

}  // namespace Quenlo
