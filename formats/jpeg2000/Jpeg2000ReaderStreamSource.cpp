#include "Jpeg2000ReaderStreamSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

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

// The codec keeps a record of every tile of the grid and decodes tile by tile: a grid of very
// many tiles, or of tiny tiles over a large image, costs more than any image needs.
constexpr uint64_t kMaxTiles = uint64_t(1) << 20;
constexpr uint32_t kMinTileSide = 16;
// Tiles under the side are refused over this many pixels or tiles: an encoder makes them only
// for a tiny image, since each tile's own header then outweighs its samples.
constexpr uint64_t kSmallTilesImage = 1000000;
constexpr uint64_t kSmallTilesCount = 1024;
// Each tile's record costs the codec a few kilobytes a component, so over this many
// tile-components the codestream must hold what every tile needs at the least: a tile-part
// header (SOT and SOD, 14 bytes) and a packet of a byte or more for each component.
constexpr uint64_t kFreeTileComponents = 1024;
constexpr uint64_t kTilePartBytes = 14;

// Refuses what the codestream's first segments show it cannot decode sensibly: such a tile grid,
// a codestream of `length` bytes too short for its tiles, or one that ends before its first
// packet (a cut file that declares any size).
QNStatus checkSize(const J2KKit::J2KCodestreamSize& z, int64_t length, const char* name) {
    char text[640];
    const uint64_t tiles = z.tilesAcross * z.tilesDown;
    const uint64_t pixels = uint64_t(z.x1 - z.x0) * (z.y1 - z.y0);
    const bool smallTiles = z.tileWidth < kMinTileSide || z.tileHeight < kMinTileSide;
    if (tiles > kMaxTiles ||
        (smallTiles && tiles > 1 && (pixels > kSmallTilesImage || tiles > kSmallTilesCount))) {
        std::snprintf(text, sizeof text,
                      "%s: %llu x %llu tiles of %u x %u (at most %llu tiles, and tiles of at "
                      "least %u x %u over %llu pixels or %llu tiles)",
                      name ? name : "codestream", (unsigned long long)z.tilesAcross,
                      (unsigned long long)z.tilesDown, z.tileWidth, z.tileHeight,
                      (unsigned long long)kMaxTiles, kMinTileSide, kMinTileSide,
                      (unsigned long long)kSmallTilesImage, (unsigned long long)kSmallTilesCount);
        return QNUtilStatusData::reportContext(QN_STS_J2K_BAD_DIMENSIONS, text);
    }
    const uint64_t tileComponents = tiles * z.components;
    const uint64_t needed = tiles * (kTilePartBytes + z.components);
    if (tileComponents > kFreeTileComponents && needed > uint64_t(std::max<int64_t>(length, 0))) {
        std::snprintf(text, sizeof text,
                      "%s: %llu x %llu tiles of %u components need at least %llu bytes, the "
                      "codestream holds %lld",
                      name ? name : "codestream", (unsigned long long)z.tilesAcross,
                      (unsigned long long)z.tilesDown, z.components, (unsigned long long)needed,
                      (long long)length);
        return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
    }
    if (z.firstPacket == 0) {
        std::snprintf(text, sizeof text, "%s: the codestream ends before its first packet",
                      name ? name : "codestream");
        return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
    }
    return QN_STS_SUCCESS;
}

// Every layer of every precinct of a tile-component is a packet of a byte at the least, and the
// finest resolution's precincts are at most 2^15 samples a side.
constexpr uint64_t kLargestPrecinct = uint64_t(1) << 15;

// The finest resolution's precincts along an axis of a component, summed over the tile rows or
// columns: each tile-component spans [ceil(from / d), ceil(to / d)).
uint64_t precinctsAlong(uint32_t start, uint32_t end, uint32_t origin, uint32_t side,
                        uint64_t tiles, uint32_t d) {
    uint64_t count = 0;
    for (uint64_t t = 0; t < tiles; ++t) {
        const uint64_t from = std::max<uint64_t>(start, origin + t * side);
        const uint64_t to = std::min<uint64_t>(end, origin + (t + 1) * side);
        const uint64_t samples = to > from ? (to + d - 1) / d - (from + d - 1) / d : 0;
        count += (samples + kLargestPrecinct - 1) / kLargestPrecinct;
    }
    return count;
}

// Refuses a codestream of `length` bytes too short for the packets its header declares: the
// codec walks every one of them whatever the bytes hold.
QNStatus checkPackets(const J2KKit::J2KCodestreamParams& p, int64_t length, const char* name) {
    if (p.tileWidth == 0 || p.tileHeight == 0) return QN_STS_SUCCESS;
    uint64_t packets = 0;
    for (const J2KKit::J2KComponent& c : p.components) {
        if (c.dx == 0 || c.dy == 0) continue;
        packets += precinctsAlong(p.x0, p.x1, p.tileX0, p.tileWidth, p.tilesAcross, c.dx) *
                   precinctsAlong(p.y0, p.y1, p.tileY0, p.tileHeight, p.tilesDown, c.dy);
    }
    const uint64_t layers = std::max<uint32_t>(p.layers, 1);
    const uint64_t headers = uint64_t(p.tilesAcross) * p.tilesDown * kTilePartBytes;
    const uint64_t bytes = uint64_t(std::max<int64_t>(length, 0));
    if (headers <= bytes && packets <= (bytes - headers) / layers) return QN_STS_SUCCESS;
    const uint64_t needed =
        packets > (UINT64_MAX - headers) / layers ? UINT64_MAX : headers + packets * layers;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s: %llu precincts, %u layers, need at least %llu bytes, the codestream "
                  "holds %lld",
                  name ? name : "codestream", (unsigned long long)packets, p.layers,
                  (unsigned long long)needed, (long long)length);
    return QNUtilStatusData::reportContext(QN_STS_J2K_ERROR_READING_FILE, text);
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
        if (status == QN_STS_SUCCESS) {
            codestream->readHeader();
            status = checkPackets(codestream->params(), length, getSrcID());
        }
        if (status == QN_STS_SUCCESS) {
            m_codestreams[size_t(index)] = std::move(codestream);
        }
    } catch (const std::bad_alloc&) {
        status = QN_STS_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        status = withName(QN_STS_J2K_INTERNAL_ERROR, getSrcID());
    }
    const QNStatus closed = m_control->tempClose();
    return status != QN_STS_SUCCESS ? status : closed;
}

}  // namespace Quenlo
