// libFuzzer target for the mosaic index reader: the bytes as an index file, read by the reader
// (tree on disk) and by the writer (tree loaded into memory); an index that opens has its disk
// tree walked in full and by the mosaic's bounds, its tile paths resolved and, for the writer,
// is written again and must read back with the same tiles.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "PersistentImageStageManager.h"
#include "PersistentImageStageWriter.h"
#include "QNIGeoCoord.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIRStarTree.h"

using namespace Quenlo;

namespace {

QNIOStreamInf* streamOf(const uint8_t* data, size_t size) {
    QNIOStreamInf* stream = nullptr;
    QNIOStreamUtils::wrapInMemoryStream(stream, data, size);
    return stream;
}

void walkTree(const QNIRStarTree& tree, const QNIGeomBBox<double>& bounds, uint64_t limit) {
    QNIRStarTree::Iterator* it = tree.createIterator();
    if (it == nullptr) return;
    unsigned id;
    QNIGeomBBox<double> box;
    uint64_t n = 0;
    while (it->next(id, box)) {
        if (++n > limit) __builtin_trap();
    }
    it->rewind();
    for (n = 0; it->next(bounds, id, box);) {
        if (++n > limit) __builtin_trap();
    }
    delete it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzsupport::useInstalledGeoData();
        return true;
    }();
    (void)ready;
    const uint64_t limit = size / QNIRStarTree::kEntrySize + 1;

    PersistentImageStageManager* manager = PersistentImageStageManager::create();
    if (manager->initialize(streamOf(data, size), QNFileSpec("/fuzz"), nullptr) == 0) {
        const auto* info = manager->getImageInfo();
        const QNIGeoCoord& g = info->getGeoCoord();
        const QNIGeomBBox<double> bounds{g.getX(), g.getY() + g.getYRes() * info->getHeight(),
                                         g.getX() + g.getXRes() * info->getWidth(), g.getY()};
        walkTree(*manager->getRTree(), bounds, limit);
        for (uint32_t i = 0; i < manager->getNumTiles(); ++i) {
            manager->getPath(manager->getTileInfo(i));
            manager->getWKT(manager->getTileInfo(i).wkt);
        }
        manager->getMemoryUsage();
        uint32_t w = 0, h = 0;
        info->getDimsAtMag(info->getMinMagnification(), w, h);
    }
    manager->release();

    PersistentImageStageWriter* writer = PersistentImageStageWriter::create();
    if (writer->PersistentImageStageManager::initialize(streamOf(data, size), QNFileSpec("/fuzz"),
                                                        nullptr) == 0) {
        QNIODynamicMemStream out;
        out.initialize(1024, 2.0f);
        out.open();
        if (writer->write(out) == 0) {
            PersistentImageStageManager* again = PersistentImageStageManager::create();
            if (again->initialize(streamOf(out.getBuffer(), out.getLength()), QNFileSpec("/fuzz"),
                                  nullptr) != 0 ||
                again->getNumTiles() != writer->getNumTiles()) {
                __builtin_trap();
            }
            again->release();
        }
    }
    writer->release();
    return 0;
}
