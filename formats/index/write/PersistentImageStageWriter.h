#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "PersistentImageStageManager.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIMemoryRStarTree;

// Builds and maintains mosaic index files: a manager whose R*-tree lives in memory and whose
// tiles can be added, re-read and removed, an overview set or dropped, and the whole written to
// a file. A tile is added as the reader will see it: opened through the file opener, reprojected
// into the mosaic's system when it lies in another or is rotated, its bounds entered in the tree
// and its pixels and bounds merged into the description of the mosaic.
class PersistentImageStageWriter : public PersistentImageStageManager {
public:
    static PersistentImageStageWriter* create();

    // A new, empty index whose tiles are stored relative to root; srs may be null.
    QNStatus initialize(const char* srs, const QNFileSpec& root, FileOpener* opener);
    // An existing index, for changes.
    QNStatus initialize(const QNFileSpec& path, FileOpener* opener);
    QNStatus setupRTree(QNIOStreamInf& stream, uint32_t length) override;

    QNStatus add(const QNFileSpec& file);
    // 1 when no tile has that path.
    QNStatus update(const QNFileSpec& file);
    QNStatus remove(const QNFileSpec& file);
    QNStatus clear();
    QNStatus setOverview(const QNFileSpec& file);
    QNStatus removeOverview(bool deleteFile);
    // A mosaic with gaps between its tiles and no other way to tell them gets a no-data pixel.
    QNStatus setupHoleNodata();

    // Writes a temporary file beside the target and renames it over the target only when it is
    // complete, so a failed write leaves the old index as it was.
    QNStatus write(const QNFileSpec& path) const;
    // The index at the stream's position.
    QNStatus write(QNIOStreamInf& stream) const;

    // The records the files (or the files of a directory tree) would get, in listing order;
    // files that do not load are skipped. The writer's tables are not changed.
    QNStatus buildTileList(const QNFileSpec& fileOrDir, std::vector<TileInfo>& tiles,
                           QNIInterruptDelegate* delegate);

    QNIMemoryRStarTree* getMemoryTree() const;

private:
    PersistentImageStageWriter() = default;

    QNStatus setupPath(const QNFileSpec& file, TileInfo& tile);
    QNStatus loadImageStage(const QNFileSpec& file, QNIImageStage*& stage, TileInfo& tile);
    QNStatus insert(const QNFileSpec& file, uint32_t id, TileInfo& tile);
    int findTile(const QNFileSpec& file) const;
    QNStatus writeChunks(QNIOStreamInf& stream) const;

    std::map<QNFileSpec, uint32_t> m_directoryNumbers;
    std::map<QNFileSpec, QNFileSpec> m_relativeDirectories;
};

}  // namespace Quenlo
