/*
 * Opens a mosaic index file and turns its tile records into image stages that match the mosaic.
 * initialize reads the chunks in one fixed order: info, directories, an optional overview, WKTs,
 * tile paths and the tree. The disk tree goes on reading from the stream after that, so the stream
 * has to outlive it. createImageStage then opens a tile through the file opener and stacks filters
 * on it for sample range, reprojection and band count, as the tile needs.
 */
#include "PersistentImageStageManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "PersistentIndexFile.h"
#include "QNIAddAlphaFilter.h"
#include "QNIBandSelectFilter.h"
#include "QNICoreStatus.h"
#include "QNIDiskRStarTree.h"
#include "QNIDynamicRangeFilter.h"
#include "QNIFormatUtils.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoCoord.h"
#include "QNIImageStage.h"
#include "QNIInsertFilter.h"
#include "QNIOStreamUtils.h"
#include "QNIPixel.h"
#include "QNIUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr double kMaxWarpError = 0.125;

using Reader = QNIOStreamReader<true>;

// A chunk's tag and length at the stream position; the body then runs to `end`, which must lie
// within the file.
QNStatus readChunkHeader(Reader& reader, const char* tag, int64_t fileEnd, int64_t& start,
                         int64_t& end) {
    char found[4];
    uint32_t length = 0;
    // A different tag is an error too, which is what fixes the order of the chunks in the file.
    if (reader.readBytes(found, 4) != QN_STS_SUCCESS || reader.read(length) != QN_STS_SUCCESS ||
        std::memcmp(found, tag, 4) != 0) {
        return QN_STS_INDEX_READ_ERROR;
    }
    start = reader.getStream().tell();
    if (start < 0) return QN_STS_INDEX_READ_ERROR;
    // The sum is made in 64 bits, so a length near 4 GiB cannot wrap round to a small end that
    // would pass the check.
    end = start + int64_t(length);
    return end <= fileEnd ? QN_STS_SUCCESS : QN_STS_INDEX_READ_ERROR;
}

QNStatus seekTo(QNIOStreamInf& stream, int64_t position) {
    return stream.seek(position, QN_IO_SEEK_DIR_BEG) == QN_STS_SUCCESS ? QN_STS_SUCCESS
                                                                       : QN_STS_INDEX_READ_ERROR;
}

// A u32 count of entries of at least `minSize` bytes each, checked against the chunk.
QNStatus readCount(Reader& reader, int64_t end, uint32_t minSize, uint32_t& count) {
    if (reader.read(count) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    // Checked before the caller allocates for the count. The product needs 64 bits: 3000000000
    // entries of 2 bytes are 6000000000, which 32 bits would cut to 1705032704.
    if (uint64_t(count) * minSize >
        uint64_t(PersistentIndexFile::bytesLeft(reader.getStream(), end))) {
        return QN_STS_INDEX_READ_ERROR;
    }
    return QN_STS_SUCCESS;
}

// Counts each string as at least two bytes, so the number of strings allocated is at most half the
// bytes left in the chunk. A failure part way leaves texts partly filled.
QNStatus readStrings(Reader& reader, int64_t end, std::vector<std::string>& texts) {
    uint32_t count = 0;
    QNStatus status = readCount(reader, end, 2, count);
    if (status != QN_STS_SUCCESS) return status;
    try {
        texts.assign(count, std::string());
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    for (std::string& text : texts) {
        status = PersistentIndexFile::readString(reader, end, text);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// Compares just the first four characters, so /vsimem/a.tif matches, and so does an ordinary
// folder whose name begins with vsi at the root.
bool isVsiPath(const QNFileSpec& path) {
    const char* text = path.utf8();
    return text != nullptr && std::strncmp(text, "/vsi", 4) == 0;
}

// Replaces the stage by a filter set up over it, or releases the filter.
template <class Filter, class Setup>
QNStatus wrapStage(QNIImageStage*& stage, Setup&& setup) {
    // When no filter can be created, the stage is left as it was and still belongs to the caller.
    Filter* filter = Filter::create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    return qniInsertFilter(stage, filter, setup(*filter));
}

}  // namespace

// The fields are read in the order they are stored: directory, path, pixel area, modification
// time, WKT number.
QNStatus PersistentImageStageManager::TileInfo::read(QNIOStreamReader<true>& reader, int64_t end) {
    if (reader.read(directory) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    QNStatus status = PersistentIndexFile::readString(reader, end, path);
    if (status != QN_STS_SUCCESS) return status;
    // The chain stops at the first read that fails; it relies on QN_STS_SUCCESS being zero.
    if (reader.read(pixelArea) || reader.read(modificationTime) || reader.read(wkt)) {
        return QN_STS_INDEX_READ_ERROR;
    }
    return QN_STS_SUCCESS;
}

PersistentImageStageManager* PersistentImageStageManager::create() {
    return new (std::nothrow) PersistentImageStageManager();
}

PersistentImageStageManager::PersistentImageStageManager() = default;

PersistentImageStageManager::~PersistentImageStageManager() {
    // The disk tree reads from the stream: it goes first.
    m_tree.reset();
    m_stream.reset();
}

QNStatus PersistentImageStageManager::initialize(const QNFileSpec& path, FileOpener* opener) {
    QNIOStreamInf* stream = QNIOStreamUtils::openFileStream(path, "rb");
    if (stream == nullptr) {
        QNUtilStatusData::pushContext(QN_STS_FAILURE, path.utf8());
        return QN_STS_FAILURE;
    }
    // The other overload takes over the stream, so it is not closed here even on failure. The
    // folder of the index becomes the root for relative tile paths.
    const QNStatus status = initialize(stream, path.dirname(), opener);
    if (status != QN_STS_SUCCESS) QNUtilStatusData::pushContext(status, path.utf8());
    return status;
}

QNStatus PersistentImageStageManager::initialize(QNIOStreamInf* stream, const QNFileSpec& root,
                                                 FileOpener* opener) {
    if (stream == nullptr) return QN_STS_BAD_PARAMETER;
    m_root = root;
    // The old tree reads from the old stream, so it goes before the stream is replaced.
    m_tree.reset();
    // A caller may pass the stream already held; resetting to the same pointer would release it
    // while it is still needed.
    if (m_stream.get() != stream) m_stream.reset(stream);
    m_opener = opener;
    ImageInfo* info = ImageInfo::create();
    if (info == nullptr) return QN_STS_OUT_OF_MEMORY;
    m_imageInfo = adopt(info);
    const QNStatus status = readIndex(*stream);
    if (status != QN_STS_SUCCESS) return status;
    // Set only once the whole index has been read; valid ids run from 0 to one less than this
    // number.
    setNumImages(uint32_t(m_tiles.size()));
    return QN_STS_SUCCESS;
}

QNStatus PersistentImageStageManager::readIndex(QNIOStreamInf& stream) {
    namespace F = PersistentIndexFile;
    Reader reader(stream);
    char magic[4];
    uint32_t version = 0;
    if (reader.readBytes(magic, 4) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    // A file too short to hold the magic is a read error, while a wrong magic or another version
    // number gives QN_STS_INDEX_BAD_VERSION.
    if (std::memcmp(magic, F::kMagic, 4) != 0) return QN_STS_INDEX_BAD_VERSION;
    if (reader.read(version) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    if (version != kVersion) return QN_STS_INDEX_BAD_VERSION;

    const int64_t fileEnd = QNIOStreamUtils::getEndPos(stream);
    if (fileEnd < 0) return QN_STS_INDEX_READ_ERROR;
    // The chunks start at byte 8, after four bytes of magic and four of version. The seek is
    // explicit so that nothing depends on where finding the end left the stream.
    QNStatus status = seekTo(stream, 8);
    int64_t start = 0, end = 0;
    if (status == QN_STS_SUCCESS) status = readChunkHeader(reader, F::kInfo, fileEnd, start, end);
    if (status == QN_STS_SUCCESS) status = m_imageInfo->read(reader, version, end);
    if (status == QN_STS_SUCCESS) status = F::readString(reader, end, m_srs);
    if (status != QN_STS_SUCCESS) return status;

    std::vector<std::string> texts;
    // Moving to the end of the previous chunk, rather than reading on, skips any bytes in it that
    // were not consumed.
    status = seekTo(stream, end);
    if (status == QN_STS_SUCCESS)
        status = readChunkHeader(reader, F::kDirectories, fileEnd, start, end);
    if (status == QN_STS_SUCCESS) status = readStrings(reader, end, texts);
    if (status != QN_STS_SUCCESS) return status;
    m_directories.clear();
    for (std::string& text : texts) {
        // A directory stored as tiles\north becomes tiles/north.
        std::replace(text.begin(), text.end(), '\\', '/');
        m_directories.emplace_back(text.c_str());
    }

    // The overview chunk is optional: peek at the next tag.
    status = seekTo(stream, end);
    if (status != QN_STS_SUCCESS) return status;
    m_overview.reset();
    char tag[4];
    if (reader.readBytes(tag, 4) == QN_STS_SUCCESS && std::memcmp(tag, F::kOverview, 4) == 0) {
        // The peek has consumed the tag, and readChunkHeader wants to read it again.
        status = seekTo(stream, end);
        if (status == QN_STS_SUCCESS)
            status = readChunkHeader(reader, F::kOverview, fileEnd, start, end);
        auto overview = std::make_unique<TileInfo>();
        if (status == QN_STS_SUCCESS) status = overview->read(reader, end);
        if (status != QN_STS_SUCCESS) return status;
        // Kept only when the record was read in full.
        m_overview = std::move(overview);
    }

    // Without an overview chunk, end is still that of the directories, so this seek also takes
    // back the peek.
    status = seekTo(stream, end);
    if (status == QN_STS_SUCCESS) status = readChunkHeader(reader, F::kWKTs, fileEnd, start, end);
    if (status == QN_STS_SUCCESS) status = readStrings(reader, end, m_wkts);
    if (status != QN_STS_SUCCESS) return status;

    status = seekTo(stream, end);
    uint32_t count = 0;
    if (status == QN_STS_SUCCESS) status = readChunkHeader(reader, F::kPaths, fileEnd, start, end);
    if (status == QN_STS_SUCCESS) status = readCount(reader, end, kMinTileRecordSize, count);
    if (status != QN_STS_SUCCESS) return status;
    try {
        m_tiles.assign(count, TileInfo());
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    // A record's position in this list is the id that createImageStage takes.
    for (TileInfo& tile : m_tiles) {
        status = tile.read(reader, end);
        if (status != QN_STS_SUCCESS) return status;
    }

    status = seekTo(stream, end);
    uint32_t length = 0;
    if (status == QN_STS_SUCCESS) status = readChunkHeader(reader, F::kTree, fileEnd, start, end);
    if (status != QN_STS_SUCCESS) return status;
    // Fits, as end was made from start and a 32-bit length. The stream now stands at the first
    // byte of the tree's data.
    length = uint32_t(end - start);
    return setupRTree(stream, length);
}

QNStatus PersistentImageStageManager::setupRTree(QNIOStreamInf& stream, uint32_t length) {
    QNIDiskRStarTree* tree = QNIDiskRStarTree::create();
    if (tree == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = tree->init(stream, length);
    if (status != QN_STS_SUCCESS) {
        // The tree is not yet owned by m_tree, so a failed init has to release it by hand.
        tree->release();
        return status;
    }
    m_tree = RC<QNIRStarTree>::adopt(tree);
    return QN_STS_SUCCESS;
}

QNStatus PersistentImageStageManager::createImageProps(uint32_t, QNIImage*& image) {
    image = nullptr;
    return QN_STS_BAD_CONTEXT;
}

const char* PersistentImageStageManager::getWKT(int i) const {
    if (i < 0 || size_t(i) >= m_wkts.size()) return nullptr;
    return m_wkts[size_t(i)].c_str();
}

// Directory numbers count from 1: with two directories, 1 and 2 are valid, while 0 and 3 give
// null. WKT numbers, in getWKT, count from 0.
const char* PersistentImageStageManager::getRootPath(uint32_t k) const {
    if (k == 0 || k > m_directories.size()) return nullptr;
    return m_directories[k - 1].utf8();
}

// Builds the path in two steps, each skipped once the path is absolute: first the tile's
// directory, then the root. With root /data and tiles as directory 1, a.tif becomes
// /data/tiles/a.tif. A directory number out of range is ignored, and an empty name gives an empty
// path.
QNFileSpec PersistentImageStageManager::getPath(const TileInfo& tile) const {
    if (tile.path.empty()) return QNFileSpec();
    QNFileSpec path(tile.path.c_str());
    if (tile.directory >= 1 && tile.directory <= m_directories.size() && !path.absolute()) {
        path = QNFileSpec(m_directories[tile.directory - 1], tile.path.c_str());
    }
    if (!path.absolute() && !m_root.empty()) path = QNFileSpec(m_root, path);
    return path;
}

// WKT number 0 is the mosaic's own reference system, the one createImageStage warps to, so such a
// tile is warped only when its georeference is rotated.
bool PersistentImageStageManager::needReprojection(const TileInfo& tile, const QNIGeoCoord& geo) {
    return tile.wkt > 0 || geo.hasRotation();
}

QNStatus PersistentImageStageManager::openTile(const TileInfo& tile, QNIImageStage*& stage) const {
    stage = nullptr;
    if (!m_opener) return QN_STS_BAD_CONTEXT;
    const QNFileSpec path = getPath(tile);
    // Tile names come from the index file: GDAL's virtual file systems stay out of reach.
    if (isVsiPath(path)) {
        QNUtilStatusData::pushContext(QN_STS_UNSUPPORTED_INPUT_FORMAT, path.utf8());
        return QN_STS_UNSUPPORTED_INPUT_FORMAT;
    }
    const QNStatus status =
        m_opener->openImageStage(path, QNIFormatUtils::guessFormat(path), stage);
    // The opener may fail and still have set a stage; releasing it here means that callers have
    // nothing to clean up after an error.
    if (status != QN_STS_SUCCESS && stage != nullptr) {
        stage->release();
        stage = nullptr;
    }
    return status;
}

QNStatus PersistentImageStageManager::createOverviewImageStage(QNIImageStage*& stage) {
    stage = nullptr;
    // An index without an overview is no error: the caller gets success and a null stage, and must
    // test for it.
    if (!m_overview) return QN_STS_SUCCESS;
    return openTile(*m_overview, stage);
}

// Works on a local stage that each filter replaces in turn, and hands it out only at the end; on
// failure the caller's pointer stays null. The order matters: the bands are matched last, because
// the steps for the warp may add an alpha band.
QNStatus PersistentImageStageManager::createImageStage(uint32_t id, QNIImageStage*& stage) {
    stage = nullptr;
    if (id >= m_tiles.size() || !m_imageInfo) return QN_STS_BAD_PARAMETER;
    const TileInfo& tile = m_tiles[id];
    QNIImageStage* current = nullptr;
    QNStatus status = openTile(tile, current);
    if (status != QN_STS_SUCCESS || current == nullptr) return status;

    // An index records no bits per sample, only ranges: a tile of fewer bits than its type (a
    // bilevel or 4-bit TIFF) is widened from the range of its bits onto its type's, the range
    // recorded for it.
    if (m_imageInfo->isNaturalDynamicRange() && current->isNaturalDynamicRange() &&
        current->hasOwnSampleRange()) {
        QNIPixel low, high;
        // For a 4-bit tile held in unsigned 8-bit samples, low and high are 0 and 15, and they are
        // mapped onto 0 and 255.
        current->getSampleRange(low, high);
        const QNIPixel& own = current->getPixelProps();
        QNIPixel lowest(own.getColorSpace(), own.getNumBands(), own.getDataType());
        QNIPixel highest(lowest);
        lowest.setSampleValuesToMin();
        highest.setSampleValuesToMax();
        status = wrapStage<QNIDynamicRangeFilter>(current, [&](QNIDynamicRangeFilter& f) {
            return f.initialize(current, &low, &high, lowest, highest);
        });
    }

    if (status == QN_STS_SUCCESS && needReprojection(tile, current->getGeoCoord())) {
        // The alpha band has to be there before the warp, since a warped tile seldom fills its new
        // rectangle and the uncovered corners need marking.
        status = QNIAddAlphaFilter::pushBeforeWarp(current, QNIAddAlphaFilter::NO_DATA_THRESHOLD);
        QNIGeoCoord destination;
        uint32_t width = 0, height = 0;
        if (status == QN_STS_SUCCESS) {
            destination.setWKT(m_wkts.empty() ? nullptr : m_wkts[0].c_str());
            const QNIGeoCoord& m = m_imageInfo->getGeoCoord();
            // The area of one mosaic pixel is the absolute determinant of the georeference's 2 x 2
            // part. With resolutions 2 and -2 and no rotation the determinant is -4 and the area
            // 4.
            const double mosaicArea =
                std::fabs(m.getXRes() * m.getYRes() - m.getXRot() * m.getYRot());
            // The ratio is one of areas, while s scales lengths: with s = 2, resolutions 2 and -2
            // become 4 and -4. All four terms take the same factor, so the tile's grid keeps the
            // mosaic's direction and proportions.
            const double s = QNIUtils::snapToOctave(tile.pixelArea / mosaicArea, kOctaveBias);
            destination.setXRes(m.getXRes() * s);
            destination.setXRot(m.getXRot() * s);
            destination.setYRot(m.getYRot() * s);
            destination.setYRes(m.getYRes() * s);
            status = QNIGDALWarpFilter::guessDestGeoCoord(
                current->getWidth(), current->getHeight(), current->getGeoCoord(), nullptr,
                destination, true, 1.0, true, width, height);
        }
        if (status == QN_STS_SUCCESS) {
            status = wrapStage<QNIGDALWarpFilter>(current, [&](QNIGDALWarpFilter& f) {
                return f.initialize(current, current->getGeoCoord(), destination, width, height,
                                    m_resampleMethod, kMaxWarpError, nullptr, true, kOctaveBias);
            });
        }
    }

    // Counted after the warp and without alpha, so an alpha band alone does not make a tile differ
    // from the mosaic.
    const uint16_t nb = current->getNumBandsWithoutAlpha();
    const uint16_t nm = m_imageInfo->getPixelProps().getNumBandsWithoutAlpha();
    if (status == QN_STS_SUCCESS && nb != nm) {
        // Lists the source band for each output band, dropping surplus bands and repeating the
        // last one where the tile has too few. One gray band for a mosaic of three gives 0, 0, 0;
        // four bands for three give 0, 1, 2.
        std::vector<uint16_t> map;
        for (uint16_t i = 0; i < nb && i < nm; ++i) map.push_back(i);
        // Keeps the list from being empty, which back() below depends on.
        if (map.empty()) map.push_back(0);
        while (map.size() < nm) map.push_back(map.back());
        QNIColorSpace space = m_imageInfo->getColorSpace();
        if (current->getPixelProps().hasAlphaBand()) {
            // The alpha band is taken to follow the others, at index nb: gray with alpha for a
            // mosaic of three gives 0, 0, 0, 1.
            map.push_back(nb);
            // The tile's alpha band stays an alpha band.
            space = QNIUtils::mergeAlpha(space, current->getColorSpace());
        }
        status = wrapStage<QNIBandSelectFilter>(current, [&](QNIBandSelectFilter& f) {
            return f.initialize(current, map.data(), uint16_t(map.size()), space);
        });
    }
    if (status != QN_STS_SUCCESS) {
        // Gives up the tile's stage together with the filters already stacked on it.
        current->release();
        return status;
    }
    stage = current;
    return QN_STS_SUCCESS;
}

// An estimate from fixed sizes per entry plus the lengths of the texts; the disk tree and the
// stream are not counted. Capacity is used because reserved entries take memory too: room for 1000
// tiles with paths of 20 characters adds 32000 + 20000 bytes when all are in use.
uint64_t PersistentImageStageManager::getMemoryUsage() const {
    uint64_t bytes = 224 + m_srs.size();
    if (m_imageInfo) bytes += 88;
    if (m_overview) bytes += 88;
    bytes += 32 * uint64_t(m_tiles.capacity()) + 24 * uint64_t(m_directories.capacity()) +
             24 * uint64_t(m_wkts.capacity());
    for (const TileInfo& tile : m_tiles) bytes += tile.path.size();
    for (const QNFileSpec& dir : m_directories) bytes += dir.empty() ? 0 : std::strlen(dir.utf8());
    for (const std::string& wkt : m_wkts) bytes += wkt.size();
    return bytes;
}

}  // namespace Quenlo
