// libFuzzer target for the saved R*-tree readers: the memory tree's load and the disk tree's
// open, each walked in full, by a box and by a point taken from the input's last bytes. A tree
// that loads must save, and the saved tree must open and walk to the same entries.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QNIDiskRStarTree.h"
#include "QNIMemoryRStarTree.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

struct Query {
    QNIGeomBBox<double> box;
    QNIGeomPoint<double> point;
};

// Counts and sums the ids of the three walks; a walk ends within the entries the tree can hold.
uint64_t walk(QNIRStarTree::Iterator& it, const Query& q, uint64_t limit) {
    unsigned id;
    QNIGeomBBox<double> box;
    uint64_t sum = 0, n = 0;
    while (it.next(id, box)) {
        sum += id;
        if (++n > limit) __builtin_trap();
    }
    it.rewind();
    for (n = 0; it.next(q.box, id, box);) {
        if (++n > limit) __builtin_trap();
    }
    it.rewind();
    for (n = 0; it.next(q.point, id, box);) {
        if (++n > limit) __builtin_trap();
    }
    it.rewind();
    return sum;
}

uint64_t walkDisk(std::vector<uint8_t>& bytes, const Query& q, bool& opened) {
    QNIOMemStream in;
    in.initialize(bytes.data(), bytes.size());
    in.open();
    QNIDiskRStarTree* tree = QNIDiskRStarTree::create();
    uint64_t sum = 0;
    opened = tree->init(in, static_cast<long long>(bytes.size())) == 0;
    if (QNIRStarTree::Iterator* it = tree->createIterator()) {
        sum = walk(*it, q, bytes.size() / QNIRStarTree::kEntrySize + 1);
        delete it;
    }
    tree->release();
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    Query q;
    if (size >= 48) {
        std::memcpy(&q.box, data + size - 48, 32);
        std::memcpy(&q.point, data + size - 16, 16);
    }
    const uint64_t limit = size / QNIRStarTree::kEntrySize + 1;

    bool opened = false;
    walkDisk(input, q, opened);

    QNIOMemStream in;
    in.initialize(input.data(), input.size());
    in.open();
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    const bool loaded = tree->load(in) == 0;
    uint64_t sum = 0;
    if (QNIRStarTree::Iterator* it = tree->createIterator()) {
        sum = walk(*it, q, limit);
        delete it;
    }
    if (loaded) {
        QNIODynamicMemStream out;
        out.initialize(256, 2.0f);
        out.open();
        if (tree->save(out) != 0) __builtin_trap();
        std::vector<uint8_t> saved(out.getBuffer(), out.getBuffer() + out.getLength());
        if (walkDisk(saved, q, opened) != sum || !opened) __builtin_trap();
    }
    tree->release();
    return 0;
}
