// LiDAR index bodies. The first byte picks the body: even, a version-1 list of boxes loaded into
// the in-memory tree; odd, a version-2 tree opened on disk. Both are walked whole and queried.
#include <cstdlib>
#include <string>

#include "CountingIO.h"
#include "RTree.h"
#include "Stream.h"

using namespace Quenlo;

namespace {

// A full walk, then box and point queries around the first id's neighbourhood.
void walk(const RTree& tree) {
    ObjectPtr<RTree::Iterator> iterator(tree.createIterator());
    int64_t id;
    int64_t seen = 0;
    while (iterator->next(id)) ++seen;
    const Bounds queries[] = {Bounds::Huge(), {0, 100, 0, 100, 0, 100}, {-1, 1, -1, 1, -1, 1}};
    for (const Bounds& query : queries) {
        iterator->rewind();
        while (iterator->next(query, id)) {
        }
    }
    iterator->rewind();
    while (iterator->next(0.0, 0.0, 0.0, id)) {
    }
    iterator->rewind();
    while (iterator->next(50.0, 50.0, 50.0, id)) {
    }
    (void)seen;
}

void memoryTree(StreamReader& reader, int64_t length) {
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    try {
        tree->load(reader, length);
    } catch (const Error&) {
        // The boxes before the bad one stay.
    }
    walk(*tree);
    if (tree->getCount() == 0) return;
    tree->remove(tree->getCount() / 2, true);
    walk(*tree);
}

void diskTree(StreamReader& reader, int64_t length) {
    ObjectPtr<DiskRTree> tree(DiskRTree::create());
    try {
        tree->init(reader, length);
        walk(*tree);
    } catch (const Error&) {
        // A damaged branch fails where a query reaches it.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    ObjectPtr<CountingIO> io(CountingIO::create(body));
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    if (data[0] % 2 == 0)
        memoryTree(reader, int64_t(body.size()));
    else
        diskTree(reader, int64_t(body.size()));
    return 0;
}
