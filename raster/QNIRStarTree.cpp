/*
 * Supplies two helpers to the tree kinds: one turns a scene into the geo box to query with, the
 * other decodes one stored branch from a stream. For an inner branch the decoder fills in childPos
 * and childLimit, which serve as position and limit when that child is read in turn. Those
 * narrowing byte ranges are what keep a walk down a saved tree finite.
 */
#include "QNIRStarTree.h"

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIScene.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QNIRStarTree::~QNIRStarTree() = default;

QNIGeomBBox<double> QNIRStarTree::sceneToRect(const QNIScene& scene, const QNIGeoCoord& geo) {
    int32_t ulc, ulr, urc, urr, llc, llr, lrc, lrr, cc, cr;
    scene.getPoints(ulc, ulr, urc, urr, llc, llr, lrc, lrr, cc, cr);
    const double mag = scene.getMag();
    // The outer corners of the corner pixels; a rotated georeference turns them, so the box
    // is taken around all four.
    const double corners[4][2] = {{ulc - 0.5, ulr - 0.5},
                                  {urc + 0.5, urr - 0.5},
                                  {llc - 0.5, llr + 0.5},
                                  {lrc + 0.5, lrr + 0.5}};
    QNIGeomBBox<double> box;
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        geo.pixelToGeo(corners[i][0], corners[i][1], mag, x, y);
        // Seeding the box from the first corner keeps the default box's own coordinates out of the
        // result.
        if (i == 0) {
            box = QNIGeomBBox<double>::fromPoint(x, y);
        } else {
            box.grow(x, y);
        }
    }
    return box;
}

QNStatus QNIRStarTree::readFileBranch(QNIOStreamInf& stream, int64_t position, int64_t limit,
                                      int16_t level, FileBranch& branch) {
    branch.level = level;
    branch.count = 0;
    const auto fail = [] { return QNUtilStatusData::report(QN_STS_RSTAR_TREE_READ); };
    if (position < 0 || position >= limit) return fail();
    if (stream.seek(position, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return fail();

    QNIOStreamReader<true> reader(stream);
    uint8_t n = 0;
    if (reader.read(n) != QN_STS_SUCCESS || n > kCapacity) return fail();
    // Subtracting position from limit cannot overflow after the range test above. Three entries
    // need 1 + 108 = 109 bytes.
    if (1 + int64_t(kEntrySize) * n > limit - position) return fail();

    // The entries in one read, decoded from memory: x first, then y (not the order of the box
    // in memory), then the reference.
    uint8_t bytes[kCapacity * kEntrySize];
    const uint32_t wanted = uint32_t(kEntrySize) * n;
    const uint32_t got = stream.read(bytes, wanted);
    // A short read counts whole entries: 80 bytes give 2, and the 8 left over are dropped.
    const int complete = int(got / kEntrySize);
    for (int i = 0; i < complete; ++i) {
        const uint8_t* p = bytes + i * kEntrySize;
        FileEntry& entry = branch.entries[i];
        entry.box.xMin = QNIOByteOrder::fromBytes<true, double>(p);
        entry.box.xMax = QNIOByteOrder::fromBytes<true, double>(p + 8);
        entry.box.yMin = QNIOByteOrder::fromBytes<true, double>(p + 16);
        entry.box.yMax = QNIOByteOrder::fromBytes<true, double>(p + 24);
        entry.ref = QNIOByteOrder::fromBytes<true, decltype(entry.ref)>(p + 32);
    }
    if (got != wanted) {
        if (level == 0) branch.count = int16_t(complete);
        return fail();
    }

    if (level > 0) {
        // The first child may start right after this branch's entries.
        int64_t previous = position + int64_t(kEntrySize) * n;
        for (int i = 0; i < n; ++i) {
            FileEntry& entry = branch.entries[i];
            // The offset counts from this branch's count byte, not from the start of the stream.
            if (int64_t(entry.ref) >= limit - position) return fail();
            entry.childPos = position + entry.ref;
            if (entry.childPos <= previous) return fail();
            previous = entry.childPos;
        }
        // A second pass is needed because an entry's limit is the position of its successor.
        for (int i = 0; i < n; ++i) {
            branch.entries[i].childLimit = i + 1 < n ? branch.entries[i + 1].childPos : limit;
        }
    }
    branch.count = n;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
