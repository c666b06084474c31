/*
 * Builds a mosaic index in memory, edits it tile by tile and writes it out. A tile is opened
 * through the caller's opener, warped if it is rotated or in another system, and its bounds go
 * into the tree under an id that is the tile's position in m_tiles; add, update and remove rely on
 * that match. Loading also fills the directory and WKT tables, and inserting extends the mosaic
 * description. One of the initialize methods must run first, because the edits and the writing use
 * the tree it sets up.
 */
#include "PersistentImageStageWriter.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <new>

#include "PersistentIndexFile.h"
#include "QNFileUtils.h"
#include "QNIAddAlphaFilter.h"
#include "QNICoreStatus.h"
#include "QNIFormatUtils.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIImageStage.h"
#include "QNIInsertFilter.h"
#include "QNIInterruptDelegate.h"
#include "QNIMemoryRStarTree.h"
#include "QNIOFileStream.h"
#include "QNIOStreamUtils.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr double kMaxWarpError = 0.125;

// Releases a stage reference when the scope ends.
struct StageHolder {
    // loadImageStage takes this pointer by reference and may put a filter in place of the tile, so
    // the holder releases whatever is here last, also after a failed load.
    QNIImageStage* stage = nullptr;
    ~StageHolder() {
        if (stage != nullptr) stage->release();
    }
};

// Writes one chunk: the tag, a length patched once the body is written, the body.
template <class Body>
QNStatus writeChunk(QNIOStreamInf& stream, const char* tag, Body&& body) {
    // Needs a seekable stream, as the length is known only after the body. A body reports its own
    // status, which is passed on unchanged.
    QNIOStreamWriter<true> writer(stream);
    const int64_t tagPosition = stream.tell();
    if (tagPosition < 0 || stream.write(tag, 4) != 4 || writer.write(uint32_t(0))) {
        return QN_STS_INDEX_WRITE_ERROR;
    }
    QNStatus status = body(writer);
    if (status != QN_STS_SUCCESS) return status;
    const int64_t end = stream.tell();
    // The 8 bytes of tag and length do not count: a tag at 8 and an end at 112 give a body of 96,
    // patched in at offset 12.
    if (end < 0 || end - tagPosition - 8 > int64_t(UINT32_MAX)) return QN_STS_INDEX_WRITE_ERROR;
    // The second seek returns to the end, so that the next chunk follows this one instead of
    // overwriting its body.
    if (stream.seek(tagPosition + 4, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        writer.write(uint32_t(end - tagPosition - 8)) ||
        stream.seek(end, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
        return QN_STS_INDEX_WRITE_ERROR;
    }
    return QN_STS_SUCCESS;
}

// A u32 count and then the items, the body shared by the directory, WKT and tile chunks. The first
// item that fails ends the list.
template <class Items, class Each>
QNStatus writeCounted(QNIOStreamWriter<true>& writer, const Items& items, Each&& each) {
    if (items.size() > UINT32_MAX) return QN_STS_INDEX_WRITE_ERROR;
    if (writer.write(uint32_t(items.size()))) return QN_STS_INDEX_WRITE_ERROR;
    for (const auto& item : items) {
        const QNStatus status = each(item);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

// The order in the file differs from that of the struct. An empty path gives 4 + 2 + 8 + 8 + 4 =
// 26 bytes, which is kMinTileRecordSize.
QNStatus PersistentImageStageManager::TileInfo::write(QNIOStreamWriter<true>& writer) const {
    if (writer.write(directory)) return QN_STS_INDEX_WRITE_ERROR;
    const QNStatus status = PersistentIndexFile::writeString(writer, path);
    if (status != QN_STS_SUCCESS) return status;
    if (writer.write(pixelArea) || writer.write(modificationTime) || writer.write(wkt)) {
        return QN_STS_INDEX_WRITE_ERROR;
    }
    return QN_STS_SUCCESS;
}

PersistentImageStageWriter* PersistentImageStageWriter::create() {
    return new (std::nothrow) PersistentImageStageWriter();
}

QNIMemoryRStarTree* PersistentImageStageWriter::getMemoryTree() const {
    // The writer only ever holds memory trees.
    return static_cast<QNIMemoryRStarTree*>(m_tree.get());
}

// Starts an empty index. Stored directories will be relative to root, and the opener may be null
// until a tile has to be loaded.
QNStatus PersistentImageStageWriter::initialize(const char* srs, const QNFileSpec& root,
                                                FileOpener* opener) {
    setNumImages(0);
    m_root = root;
    m_stream.reset();
    m_opener = opener;
    m_srs = srs != nullptr ? srs : "";
    m_imageInfo.reset();
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    if (tree == nullptr) return QN_STS_OUT_OF_MEMORY;
    m_tree = RC<QNIRStarTree>::adopt(tree);
    m_tiles.clear();
    m_directories.clear();
    m_wkts.clear();
    m_directoryNumbers.clear();
    m_relativeDirectories.clear();
    m_overview.reset();
    m_resampleMethod = QNIResampleMethod::NEAREST_NEIGHBOR;
    // Without a reference system the WKT table stays empty, and loadImageStage then marks tiles
    // with -1 and compares no systems.
    if (m_srs.empty()) return QN_STS_SUCCESS;
    char* wkt = nullptr;
    const QNStatus status = QNIGeoMetadataUtils::convertSRSToWKT(m_srs.c_str(), wkt);
    if (status != QN_STS_SUCCESS) return status;
    // Entry 0 is the mosaic's own system; a tile with a higher index is warped into it.
    m_wkts.emplace_back(wkt);
    delete[] wkt;
    return QN_STS_SUCCESS;
}

// Loads an existing index for editing. The stream is needed only during the load, since setupRTree
// below brings the tree into memory.
QNStatus PersistentImageStageWriter::initialize(const QNFileSpec& path, FileOpener* opener) {
    QNIOStreamInf* stream = QNIOStreamUtils::openFileStream(path, "rb");
    if (stream == nullptr) {
        QNUtilStatusData::pushContext(QN_STS_FAILURE, path.utf8());
        return QN_STS_FAILURE;
    }
    m_directoryNumbers.clear();
    m_relativeDirectories.clear();
    const QNStatus status = PersistentImageStageManager::initialize(stream, path.dirname(), opener);
    // The tree now lives in memory.
    m_stream.reset();
    return status;
}

// Replaces the base class's tree with one that can be edited. m_tree changes only after a
// successful load, so a failure leaves the previous tree in place.
QNStatus PersistentImageStageWriter::setupRTree(QNIOStreamInf& stream, uint32_t /*length*/) {
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    if (tree == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = tree->load(stream);
    if (status != QN_STS_SUCCESS) {
        tree->release();
        return status;
    }
    m_tree = RC<QNIRStarTree>::adopt(tree);
    return QN_STS_SUCCESS;
}

// Splits a file into a directory number and a base name. One map remembers the relative path of
// each source directory, the other the number of each relative path, so tiles of one directory
// share a single table entry.
QNStatus PersistentImageStageWriter::setupPath(const QNFileSpec& file, TileInfo& tile) {
    const QNFileSpec dir = file.dirname();
    auto found = m_relativeDirectories.find(dir);
    if (found == m_relativeDirectories.end()) {
        QNFileSpec relative;
        const QNStatus status = QNFileUtils::getRelativePathTo(relative, m_root, dir);
        if (status != QN_STS_SUCCESS) return status;
        found = m_relativeDirectories.emplace(dir, relative).first;
    }
    const QNFileSpec& relative = found->second;
    // The root itself gets the reserved number 0 and no table entry.
    if (std::strcmp(relative.utf8(), ".") == 0) {
        tile.directory = 0;
    } else {
        auto number = m_directoryNumbers.find(relative);
        if (number == m_directoryNumbers.end()) {
            m_directories.push_back(relative);
            // The size is taken after the push, so numbers start at 1: the first directory is
            // entry 0 in the table and 1 in the tile record.
            number = m_directoryNumbers.emplace(relative, uint32_t(m_directories.size())).first;
        }
        tile.directory = number->second;
    }
    try {
        tile.path = file.basename();
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

// Opens a file, fills its tile record and leaves in stage the image as the mosaic uses it,
// possibly a filter on top of the file. A stage passed in is released first. After a failure past
// the opening step, stage can still hold a reference, which the caller must release; StageHolder
// does that here.
QNStatus PersistentImageStageWriter::loadImageStage(const QNFileSpec& file, QNIImageStage*& stage,
                                                    TileInfo& tile) {
    if (stage != nullptr) {
        stage->release();
        stage = nullptr;
    }
    QNFileStat stats;
    // The time is taken before the file is opened, so a change made during the load leaves the
    // recorded time older than the file's.
    QNStatus status = QNFileUtils::getStats(file, stats);
    if (status != QN_STS_SUCCESS) return status;
    if (!m_opener) return QN_STS_BAD_CONTEXT;
    status = m_opener->openImageStage(file, QNIFormatUtils::guessFormat(file), stage);
    if (status != QN_STS_SUCCESS) {
        if (stage != nullptr) stage->release();
        stage = nullptr;
        return status;
    }
    if (stage == nullptr) return QN_STS_FAILURE;
    status = setupPath(file, tile);
    if (status != QN_STS_SUCCESS) return status;
    tile.modificationTime = stats.modificationTime;

    const QNIGeoCoord& geo = stage->getGeoCoord();
    const char* wkt = geo.getWKT();
    // The index means: -1 when the mosaic has no system, 0 when the tile shares the mosaic's or
    // names none, and above 0 when it has another one.
    if (m_wkts.empty()) {
        tile.wkt = -1;
    } else if (wkt == nullptr || wkt[0] == '\0') {
        tile.wkt = 0;
    } else {
        tile.wkt = -1;
        // Stops at the first match; a system not met before is appended to the table, so further
        // tiles can share it.
        for (size_t i = 0; i < m_wkts.size() && tile.wkt < 0; ++i) {
            if (QNIGeoMetadataUtils::wktsAreEqual(m_wkts[i].c_str(), wkt, true))
                tile.wkt = int32_t(i);
        }
        if (tile.wkt < 0) {
            m_wkts.emplace_back(wkt);
            tile.wkt = int32_t(m_wkts.size() - 1);
        }
    }

    if (tile.wkt > 0 || geo.hasRotation()) {
        // As the reader will see it: transparent where it holds no data, in the mosaic's system.
        status = QNIAddAlphaFilter::pushBeforeWarp(stage, QNIAddAlphaFilter::NO_DATA_THRESHOLD);
        if (status != QN_STS_SUCCESS) return status;
        // Read again from the stage, since the alpha step takes it by reference and can put a
        // filter on top.
        const QNIGeoCoord source = stage->getGeoCoord();
        QNIGeoCoord destination;
        // A rotated tile in a mosaic without a system keeps its own WKT.
        destination.setWKT(m_wkts.empty() ? source.getWKT() : m_wkts[0].c_str());
        uint32_t width = 0, height = 0;
        status = QNIGDALWarpFilter::guessDestGeoCoord(stage->getWidth(), stage->getHeight(), source,
                                                      nullptr, destination, false, 1.0, false,
                                                      width, height);
        if (status != QN_STS_SUCCESS) return status;
        QNIGDALWarpFilter* warp = QNIGDALWarpFilter::create();
        if (warp == nullptr) return QN_STS_OUT_OF_MEMORY;
        status = qniInsertFilter(stage, warp,
                                 warp->initialize(stage, source, destination, width, height,
                                                  QNIResampleMethod::NEAREST_NEIGHBOR,
                                                  kMaxWarpError, nullptr, true, kOctaveBias));
        if (status != QN_STS_SUCCESS) return status;
    }
    // Fetched from the final stage, so a warped tile is measured in the mosaic's units and not in
    // its own.
    const QNIGeoCoord& g = stage->getGeoCoord();
    // The determinant of the pixel's axes, which also holds under rotation. Resolutions 2 and -2
    // without rotation give |-4 - 0| = 4.
    tile.pixelArea = std::fabs(g.getXRes() * g.getYRes() - g.getXRot() * g.getYRot());
    return QN_STS_SUCCESS;
}

// Shared by add and update; the caller picks the id and owns the tile record. The stage is needed
// only for its bounds and description and is released on return.
QNStatus PersistentImageStageWriter::insert(const QNFileSpec& file, uint32_t id, TileInfo& tile) {
    StageHolder held;
    QNStatus status = loadImageStage(file, held.stage, tile);
    if (status != QN_STS_SUCCESS) return status;
    QNIImageStage& stage = *held.stage;
    const QNIGeomBBox<double> bounds = QNIRStarTree::sceneToRect(
        QNIScene(0, 0, stage.getWidth(), stage.getHeight(), 1), stage.getGeoCoord());
    // The tree comes first because updateGeoBounds below takes the tree's total bounds, which must
    // already include this tile.
    status = getMemoryTree()->insert(bounds, id);
    if (status != QN_STS_SUCCESS) return status;
    if (m_imageInfo) {
        status = m_imageInfo->updatePixelProps(stage);
        if (status == QN_STS_SUCCESS)
            status =
                m_imageInfo->updateGeoBounds(getMemoryTree()->getBounds(), stage.getGeoCoord());
        return status;
    }
    // The first tile has nothing to merge with, so it becomes the description as it is.
    ImageInfo* info = ImageInfo::create();
    if (info == nullptr) return QN_STS_OUT_OF_MEMORY;
    m_imageInfo = adopt(info);
    return m_imageInfo->init(stage);
}

// The current size serves as the new id, which is also the position push_back gives the tile.
QNStatus PersistentImageStageWriter::add(const QNFileSpec& file) {
    TileInfo tile;
    const QNStatus status = insert(file, uint32_t(m_tiles.size()), tile);
    if (status != QN_STS_SUCCESS) return status;
    try {
        m_tiles.push_back(tile);
    } catch (const std::bad_alloc&) {
        // m_tiles has not grown, so its size is still the id just inserted, and the tree entry is
        // taken back.
        getMemoryTree()->remove(uint32_t(m_tiles.size()), false);
        return QN_STS_OUT_OF_MEMORY;
    }
    setNumImages(uint32_t(m_tiles.size()));
    return QN_STS_SUCCESS;
}

// A linear search that compares full paths byte for byte, so another spelling of the same file is
// not found. Returns -1 without a match.
int PersistentImageStageWriter::findTile(const QNFileSpec& file) const {
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const QNFileSpec path = getPath(m_tiles[i]);
        if (!path.empty() && !file.empty() && std::strcmp(path.utf8(), file.utf8()) == 0) {
            return int(i);
        }
    }
    return -1;
}

QNStatus PersistentImageStageWriter::update(const QNFileSpec& file) {
    const int id = findTile(file);
    if (id < 0) return QN_STS_FAILURE;
    // The tile keeps its id and its place; the old bounds go first, so the id does not stand for
    // two rectangles.
    getMemoryTree()->remove(uint32_t(id), false);
    return insert(file, uint32_t(id), m_tiles[size_t(id)]);
}

QNStatus PersistentImageStageWriter::remove(const QNFileSpec& file) {
    const int id = findTile(file);
    if (id < 0) return QN_STS_FAILURE;
    // Erasing moves the later tiles down one place: with tiles 0 to 4, removing 2 turns 3 into 2.
    // The ids in the tree have to follow, hence true here, where add and update, which move no
    // tile, pass false.
    QNStatus status = getMemoryTree()->remove(uint32_t(id), true);
    if (status != QN_STS_SUCCESS) return status;
    m_tiles.erase(m_tiles.begin() + id);
    setNumImages(uint32_t(m_tiles.size()));
    // Without tiles there is no mosaic to describe.
    if (m_tiles.empty()) {
        m_imageInfo.reset();
        return QN_STS_SUCCESS;
    }
    // Only origin and size shrink to the remaining tiles; the bands, ranges and resolutions stay
    // as they were.
    return m_imageInfo ? m_imageInfo->setBounds(getMemoryTree()->getBounds()) : QN_STS_SUCCESS;
}

// The directory and WKT tables stay. Entry 0 of the latter is the mosaic's own system, which tiles
// added later are compared with.
QNStatus PersistentImageStageWriter::clear() {
    m_imageInfo.reset();
    m_tiles.clear();
    m_overview.reset();
    setNumImages(0);
    return getMemoryTree()->clear();
}

// The old overview is dropped before the new file is loaded, so a failed load leaves the index
// without one. The overview gets a record only and does not enter the tree or the mosaic's
// description.
QNStatus PersistentImageStageWriter::setOverview(const QNFileSpec& file) {
    m_overview.reset();
    std::unique_ptr<TileInfo> overview(new (std::nothrow) TileInfo());
    if (!overview) return QN_STS_OUT_OF_MEMORY;
    StageHolder held;
    const QNStatus status = loadImageStage(file, held.stage, *overview);
    if (status != QN_STS_SUCCESS) return status;
    m_overview = std::move(overview);
    return QN_STS_SUCCESS;
}

// Having no overview counts as success. The record goes whether or not the file could be deleted.
QNStatus PersistentImageStageWriter::removeOverview(bool deleteFile) {
    if (!m_overview) return QN_STS_SUCCESS;
    if (deleteFile) {
        const QNFileSpec path = getPath(*m_overview);
        if (QNFileUtils::fileExists(path)) QNFileUtils::deleteFile(path);
    }
    m_overview.reset();
    return QN_STS_SUCCESS;
}

// Gaps between tiles need a value that marks them as empty. A no-data pixel or an alpha band
// already provides one, so the tree is searched for holes only when both are missing. Writing does
// not call this, so it belongs after the last edit and before write.
QNStatus PersistentImageStageWriter::setupHoleNodata() {
    if (!m_imageInfo || m_imageInfo->getNoDataPixel() != nullptr ||
        m_imageInfo->getPixelProps().hasAlphaBand()) {
        return QN_STS_SUCCESS;
    }
    const QNIGeoCoord& g = m_imageInfo->getGeoCoord();
    if (!getMemoryTree()->hasHoles(g.getXRes(), g.getYRes())) return QN_STS_SUCCESS;
    return m_imageInfo->setMinimumNoData();
}

QNStatus PersistentImageStageWriter::writeChunks(QNIOStreamInf& stream) const {
    namespace F = PersistentIndexFile;
    // An index without tiles still describes an (empty) image.
    RC<ImageInfo> description = m_imageInfo;
    // This description serves the one write; m_imageInfo stays null, so the first tile added later
    // still goes through init.
    if (!description) {
        ImageInfo* empty = ImageInfo::create();
        if (empty == nullptr) return QN_STS_OUT_OF_MEMORY;
        description = empty;
        // The RC holds its own reference by now, so the one from create is given back.
        empty->release();
        const QNStatus s = description->initEmpty();
        if (s != QN_STS_SUCCESS) return s;
    }
    QNIOStreamWriter<true> writer(stream);
    if (stream.write(F::kMagic, 4) != 4 || writer.write(kVersion)) return QN_STS_INDEX_WRITE_ERROR;
    // The SRS string shares the chunk with the description and follows directly after it.
    QNStatus status = writeChunk(stream, F::kInfo, [&](QNIOStreamWriter<true>& w) {
        const QNStatus s = description->write(w, kVersion);
        return s != QN_STS_SUCCESS ? s : F::writeString(w, m_srs);
    });
    if (status != QN_STS_SUCCESS) return status;
    status = writeChunk(stream, F::kDirectories, [&](QNIOStreamWriter<true>& w) {
        return writeCounted(w, m_directories,
                            [&](const QNFileSpec& d) { return F::writeString(w, d.utf8()); });
    });
    // Left out altogether when there is no overview; the other chunks are written even if their
    // lists are empty.
    if (status == QN_STS_SUCCESS && m_overview) {
        status = writeChunk(stream, F::kOverview,
                            [&](QNIOStreamWriter<true>& w) { return m_overview->write(w); });
    }
    if (status != QN_STS_SUCCESS) return status;
    status = writeChunk(stream, F::kWKTs, [&](QNIOStreamWriter<true>& w) {
        return writeCounted(w, m_wkts, [&](const std::string& t) { return F::writeString(w, t); });
    });
    if (status != QN_STS_SUCCESS) return status;
    status = writeChunk(stream, F::kPaths, [&](QNIOStreamWriter<true>& w) {
        return writeCounted(w, m_tiles, [&](const TileInfo& t) { return t.write(w); });
    });
    if (status != QN_STS_SUCCESS) return status;
    // save writes straight to the stream, and writeChunk measures the length from the stream
    // position afterwards.
    return writeChunk(stream, F::kTree,
                      [&](QNIOStreamWriter<true>&) { return getMemoryTree()->save(stream); });
}

QNStatus PersistentImageStageWriter::write(QNIOStreamInf& stream) const {
    return writeChunks(stream);
}

// The target is replaced by a rename only after the new index has been written and closed, so a
// failure before that leaves the old index intact.
QNStatus PersistentImageStageWriter::write(const QNFileSpec& path) const {
    // Beside the target, so the rename stays on one file system.
    QNFileSpec temporary;
    QNStatus status = QNFileUtils::createTempFile(path.dirname(), ".index-", temporary);
    if (status != QN_STS_SUCCESS) return status;
    {
        QNIOFileStream stream;
        status = stream.initialize(temporary, "wb");
        if (status == QN_STS_SUCCESS) status = stream.open();
        if (status == QN_STS_SUCCESS) status = writeChunks(stream);
        if (status == QN_STS_SUCCESS && stream.seek(0, QN_IO_SEEK_DIR_END) != QN_STS_SUCCESS) {
            status = QN_STS_INDEX_WRITE_ERROR;
        }
        // Closing can still fail, for instance when buffered data is flushed. That status counts
        // only if nothing failed earlier, so the first error is the one reported.
        const QNStatus closed = stream.isOpen() ? stream.close() : QN_STS_SUCCESS;
        if (status == QN_STS_SUCCESS) status = closed;
    }
    if (status == QN_STS_SUCCESS) {
        // The temporary file was made private; the index gets the old file's mode, or the
        // usual one of a new file.
        struct stat old;
        // The mask drops the file type and keeps the permission bits: 0100664 becomes 0664.
        const mode_t mode = ::stat(path.utf8(), &old) == 0 ? (old.st_mode & 07777) : 0644;
        ::chmod(temporary.utf8(), mode);
    }
    if (status == QN_STS_SUCCESS && std::rename(temporary.utf8(), path.utf8()) != 0) {
        status = QN_STS_INDEX_WRITE_ERROR;
    }
    if (status != QN_STS_SUCCESS) {
        // No temporary file is meant to stay behind, whichever step failed.
        QNFileUtils::deleteFile(temporary);
        QNUtilStatusData::pushContext(status, path.utf8());
    }
    return status;
}

// Collects records for a file or for a whole directory tree, appending to tiles without adding
// them to the index. Loading them still enters their directories and systems in the writer's
// tables, so the numbers in the records refer to this writer.
QNStatus PersistentImageStageWriter::buildTileList(const QNFileSpec& fileOrDir,
                                                   std::vector<TileInfo>& tiles,
                                                   QNIInterruptDelegate* delegate) {
    std::vector<QNFileSpec> files, directories;
    if (QNFileUtils::isDirectory(fileOrDir)) {
        const QNStatus status = QNFileUtils::getContents(fileOrDir, files, directories);
        if (status != QN_STS_SUCCESS) return status;
    } else {
        files.push_back(fileOrDir);
    }
    for (const QNFileSpec& file : files) {
        TileInfo tile;
        StageHolder held;
        // A file that does not load is skipped, so other files in the directory do not end the
        // scan.
        if (loadImageStage(file, held.stage, tile) == QN_STS_SUCCESS) tiles.push_back(tile);
        // Asked after each file, loaded or not, so a long scan can be stopped; records found up to
        // then stay in tiles.
        if (delegate != nullptr) {
            const QNStatus status = delegate->getInterruptStatus();
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    for (const QNFileSpec& dir : directories) {
        const QNStatus status = buildTileList(dir, tiles, delegate);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
