#include "Jpeg2000ReaderStreamSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "J2KStatus.h"
#include "J2KUtils.h"
#include "Jpeg2000CompressedSource.h"
#include "Jpeg2000CompressedSourceControl.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIGeoCoord.h"
#include "QNIOFileStream.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {
namespace {

QNStatus withName(QNStatus status, const char* name) {
    if (status != QN_STS_SUCCESS && name != nullptr) QNUtilStatusData::reportContext(status, name);
    return status;
}

// Each rule below refuses only a codestream that cannot hold what its header declares, so that
// the codec, whose header read keeps a record of every tile-component and whose decode walks
// every packet whatever the bytes hold, never spends more than the file's size warrants.

// A tile's index is 16 bits wide (0 to 65534): a grid of more tiles cannot number its tiles.
constexpr uint64_t kMaxTiles = 65535;
// Every tile in which a component holds samples has a tile-part, whose header is 14 bytes at the
// least (SOT and SOD segments); a tile without samples may have none.
constexpr uint64_t kTilePartBytes = 14;
// Every layer of every precinct of a tile-component that holds samples is a packet, whose header
// takes a byte at the least (in the packet, or packed in a PPM or PPT segment), and the finest
// resolution alone has at least one precinct per 2^15 samples a side. An empty tile-component
// (a tile row between two rows of a subsampled component) has no packets.
constexpr uint64_t kLargestPrecinct = uint64_t(1) << 15;
// Under this many tile-components the codec's records cost little and the byte bound is not
// asked: a file cut after its first tiles still decodes what it holds.
constexpr uint64_t kFreeTileComponents = 1024;

// The image and tile grid on the reference grid.
struct Grid {
    uint32_t x0, y0, x1, y1, tileX0, tileY0, tileWidth, tileHeight;
    uint64_t tilesAcross, tilesDown;
};

// Along one axis of a component: the tile rows or columns holding samples of it, and the
// finest resolution's precincts summed over them.
struct AxisCount {
    uint64_t tiles = 0, precincts = 0;
};

// Each tile-component spans [ceil(from / d), ceil(to / d)), empty where no sample of the
// component falls in the tile.
AxisCount countAlong(uint32_t start, uint32_t end, uint32_t origin, uint32_t side, uint64_t tiles,
                     uint32_t d) {
    AxisCount count;
    for (uint64_t t = 0; t < tiles; ++t) {
        const uint64_t from = std::max<uint64_t>(start, origin + t * side);
        const uint64_t to = std::min<uint64_t>(end, origin + (t + 1) * side);
        const uint64_t samples = to > from ? (to + d - 1) / d - (from + d - 1) / d : 0;
        count.tiles += samples > 0 ? 1 : 0;
        count.precincts += (samples + kLargestPrecinct - 1) / kLargestPrecinct;
    }
    return count;
}

// The fewest packets of one layer over the whole grid (the finest resolution's precincts of
// every tile-component) and the fewest tiles holding samples (those of the component that has
// the most). Components share their counts per subsampling.
struct GridCount {
    uint64_t tiles = 0, packets = 0;
};

GridCount countGrid(const Grid& g, const std::vector<std::pair<uint32_t, uint32_t>>& subsampling) {
    std::map<uint32_t, AxisCount> across, down;
    GridCount count;
    for (const auto& [dx, dy] : subsampling) {
        if (dx == 0 || dy == 0) continue;
        auto x = across.find(dx);
        if (x == across.end()) {
            x = across.emplace(dx, countAlong(g.x0, g.x1, g.tileX0, g.tileWidth, g.tilesAcross, dx))
                    .first;
        }
        auto y = down.find(dy);
        if (y == down.end()) {
            y = down.emplace(dy, countAlong(g.y0, g.y1, g.tileY0, g.tileHeight, g.tilesDown, dy))
                    .first;
        }
        count.tiles = std::max(count.tiles, x->second.tiles * y->second.tiles);
        count.packets += x->second.precincts * y->second.precincts;
    }
    return count;
}

// The least bytes a codestream of the grid holds: a tile-part header of each tile holding
// samples and a packet byte of each layer of each precinct (saturating).
uint64_t leastBytes(const GridCount& count, uint32_t layers) {
    const uint64_t headers = count.tiles * kTilePartBytes;
    const uint64_t perPacket = std::max<uint32_t>(layers, 1);
    if (count.packets > (UINT64_MAX - headers) / perPacket) return UINT64_MAX;
    return headers + count.packets * perPacket;
}

// Refuses what the codestream's first segments show it cannot hold: a tile grid beyond what
// tile indices number; over kFreeTileComponents tile-components, fewer bytes than a tile-part
// of each tile holding samples and a packet of one layer of each precinct (one layer: the layer
// count is read with the codec); or a codestream that ends before its first packet (a cut file
// that declares any size; its tile-part header is whole, so any packed headers were read).
QNStatus checkSize(const J2KKit::J2KCodestreamSize& z, int64_t length, const char* name) {
    char text[640];
    const uint64_t tiles = z.tilesAcross * z.tilesDown;
    if (tiles > kMaxTiles) {
        std::snprintf(text, sizeof text, "%s: %llu x %llu tiles of %u x %u (at most %llu tiles)",
                      name ? name : "codestream", (unsigned long long)z.tilesAcross,
                      (unsigned long long)z.tilesDown, z.tileWidth, z.tileHeight,
                      (unsigned long long)kMaxTiles);
        return QNUtilStatusData::reportContext(QN_STS_J2K_BAD_DIMENSIONS, text);
    }
    const uint64_t tileComponents = tiles * z.components;
    if (tileComponents > kFreeTileComponents) {
        const Grid grid{z.x0,     z.y0,        z.x1,         z.y1,          z.tileX0,
                        z.tileY0, z.tileWidth, z.tileHeight, z.tilesAcross, z.tilesDown};
        const uint64_t needed = leastBytes(countGrid(grid, z.subsampling), 1);
        if (needed > uint64_t(std::max<int64_t>(length, 0))) {
            std::snprintf(text, sizeof text,
                          "%s: %llu x %llu tiles of %u components need at least %llu bytes, the "
                          "codestream holds %lld",
                          name ? name : "codestream", (unsigned long long)z.tilesAcross,
                          (unsigned long long)z.tilesDown, z.components, (unsigned long long)needed,
                          (long long)length);
            return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
        }
    }
    if (z.firstPacket == 0) {
        std::snprintf(text, sizeof text, "%s: the codestream ends before its first packet",
                      name ? name : "codestream");
        return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
    }
    return QN_STS_SUCCESS;
}

// Refuses a codestream of `length` bytes too short for the packets its header declares, with
// the fewest layers any of its tiles codes (a tile's own coding style may name fewer than the
// main header's).
QNStatus checkPackets(const J2KKit::J2KCodestream& codestream, int64_t firstTilePart,
                      int64_t length, const char* name) {
    const J2KKit::J2KCodestreamParams& p = codestream.params();
    if (p.tileWidth == 0 || p.tileHeight == 0) return QN_STS_SUCCESS;
    const Grid grid{p.x0,     p.y0,        p.x1,         p.y1,          p.tileX0,
                    p.tileY0, p.tileWidth, p.tileHeight, p.tilesAcross, p.tilesDown};
    std::vector<std::pair<uint32_t, uint32_t>> subsampling;
    for (const J2KKit::J2KComponent& c : p.components) subsampling.emplace_back(c.dx, c.dy);
    const GridCount count = countGrid(grid, subsampling);
    const uint64_t bytes = uint64_t(std::max<int64_t>(length, 0));
    uint32_t layers = p.layers;
    uint64_t needed = leastBytes(count, layers);
    if (needed > bytes) {
        layers = codestream.fewestLayers(layers, firstTilePart);
        needed = leastBytes(count, layers);
    }
    if (needed <= bytes) return QN_STS_SUCCESS;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s: %llu precincts, %u layers, need at least %llu bytes, the codestream "
                  "holds %lld",
                  name ? name : "codestream", (unsigned long long)count.packets, layers,
                  (unsigned long long)needed, (long long)length);
    return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
}

// Refuses a codestream of high-throughput code-blocks: the library's decoder of such blocks
// ends the process on some damaged ones instead of failing.
QNStatus refuseHighThroughput(const J2KKit::J2KCodestream& codestream, const char* name) {
    std::string where;
    if (!codestream.highThroughput(where)) return QN_STS_SUCCESS;
    const std::string text = std::string(name ? name : "codestream") +
                             ": high-throughput (HTJ2K) code-blocks are not read (" + where + ")";
    return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text.c_str());
}

}  // namespace

Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource() {
    // The codestreams read through the stream: they go first.
    m_codestreams.clear();
    // A caller's stream is left closed; the source's own go with their owners.
    if (!m_ownedStream && m_stream != nullptr && m_stream->isOpen()) m_stream->close();
}

const char* Jpeg2000ReaderStreamSource::getSrcID() const {
    return m_stream != nullptr ? m_stream->getID() : nullptr;
}

QNIOStreamInf* Jpeg2000ReaderStreamSource::createWorldFileStream(const QNFileSpec& spec,
                                                                 bool useWorldFile) {
    if (!useWorldFile) return nullptr;
    char suffix[4] = {0, 0, 0, 0};
    if (QNIGeoCoord::getWorldFileExtension(spec, suffix) != QN_STS_SUCCESS) return nullptr;
    const QNFileSpec worldFile = spec.replaceSuffix(suffix);
    if (!QNFileUtils::fileExists(worldFile)) return nullptr;
    auto* stream = new (std::nothrow) QNIOFileStream();
    if (stream == nullptr) return nullptr;
    if (stream->initialize(worldFile, "rb") != QN_STS_SUCCESS) {
        delete stream;
        return nullptr;
    }
    return stream;
}

QNStatus Jpeg2000ReaderStreamSource::initialize(const QNFileSpec& spec, bool useWorldFile) {
    if (!QNFileUtils::fileExists(spec)) {
        QNUtilStatusData::report(QN_STS_J2K_FILE_NOT_FOUND, spec);
        return QN_STS_J2K_FILE_NOT_FOUND;
    }
    m_ownedStream.reset(QNIOStreamUtils::openFileStream(spec, "rb"));
    if (m_ownedStream == nullptr) {
        QNUtilStatusData::report(QN_STS_J2K_ERROR_READING_FILE, spec);
        return QN_STS_J2K_ERROR_READING_FILE;
    }
    m_ownedWorldFileStream.reset(createWorldFileStream(spec, useWorldFile));
    return initialize(*m_ownedStream, m_ownedWorldFileStream.get());
}

QNStatus Jpeg2000ReaderStreamSource::initialize(QNIOStreamInf& stream,
                                                QNIOStreamInf* worldFileStream) {
    m_stream = &stream;
    m_worldFileStream = worldFileStream;
    initializePre();
    m_compressedSource.reset(new (std::nothrow) Jpeg2000CompressedSource(&stream));
    m_control.reset(new (std::nothrow) Jpeg2000CompressedSourceControl(&stream, false));
    if (m_compressedSource == nullptr || m_control == nullptr) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = m_control->tempOpen();
    if (status != QN_STS_SUCCESS) return withName(QN_STS_J2K_ERROR_READING_FILE, getSrcID());
    const int64_t length = QNIOStreamUtils::getEndPos(stream);
    m_numBytes = length > 0 ? uint64_t(length) : 0;
    J2KFileFormat type = J2K_NOT_JPEG2000;
    if (stream.seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS ||
        J2KUtils::determineFileType(stream, type) != QN_STS_SUCCESS) {
        m_control->tempClose();
        return withName(QN_STS_J2K_ERROR_READING_FILE, getSrcID());
    }
    if (type == J2K_NOT_JPEG2000) {
        m_control->tempClose();
        return withName(QN_STS_J2K_NOT_JPEG2000, getSrcID());
    }
    m_isJP2Family = type != J2K_RAW_CODESTREAM;
    if (m_isJP2Family) {
        m_family.reset(new (std::nothrow) J2KKit::J2KFamily());
        if (!m_family) {
            m_control->tempClose();
            return QN_STS_OUT_OF_MEMORY;
        }
        if (!m_family->open(m_compressedSource.get(), familyLength())) {
            const J2KKit::J2KFamily::Fault fault = m_family->fault();
            const uint32_t box = m_family->faultBox();
            m_control->tempClose();
            if (fault == J2KKit::J2KFamily::Fault::boxes) return J2KUtils::boxFault(box);
            const char name[5] = {char(box >> 24), char(box >> 16), char(box >> 8), char(box), 0};
            return withName(QN_STS_J2K_NOT_JPEG2000,
                            fault == J2KKit::J2KFamily::Fault::unsupported ? name : getSrcID());
        }
    }
    m_control->tempClose();
    return initializePost();
}

QNStatus Jpeg2000ReaderStreamSource::createCodestream(int index) {
    if (index < 0 || index >= m_numCodestreams) return QN_STS_J2K_INVALID_CODESTREAM;
    if (m_codestreams[size_t(index)]) return QN_STS_SUCCESS;
    QNStatus status = m_control->tempOpen();
    if (status != QN_STS_SUCCESS) return status;
    const int64_t start = m_family ? m_family->codestreamStart(index) : 0;
    const int64_t length = m_family ? m_family->codestreamLength(index) : familyLength();
    try {
        auto codestream = std::make_unique<J2KKit::J2KCodestream>(m_compressedSource.get(), start,
                                                                  length, m_sinks);
        J2KKit::J2KCodestreamSize size;
        if (codestream->readSize(size)) status = checkSize(size, length, getSrcID());
        if (status == QN_STS_SUCCESS) status = refuseHighThroughput(*codestream, getSrcID());
        if (status == QN_STS_SUCCESS) {
            codestream->readHeader();
            status = checkPackets(*codestream, size.firstTilePart, length, getSrcID());
        }
        if (status == QN_STS_SUCCESS) {
            m_codestreams[size_t(index)] = std::move(codestream);
        }
    } catch (const std::bad_alloc&) {
        status = QN_STS_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        status =
            QNUtilStatusData::refuse(QN_STS_J2K_INTERNAL_ERROR, "%s: %s",
                                     getSrcID() != nullptr ? getSrcID() : "codestream", e.what());
    }
    const QNStatus closed = m_control->tempClose();
    return status != QN_STS_SUCCESS ? status : closed;
}

}  // namespace Quenlo
