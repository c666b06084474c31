#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "J2KByteSource.h"
#include "J2KMessage.h"

namespace J2KKit {

// A component on the reference grid.
struct J2KComponent {
    uint32_t x0 = 0, y0 = 0;  // position of its first sample, in its own samples
    uint32_t width = 0, height = 0;
    uint32_t dx = 1, dy = 1;
    uint32_t depth = 0;
    bool isSigned = false;
};

// The coding parameters of a codestream's main header and default tile.
struct J2KCodestreamParams {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // image area on the reference grid
    uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    uint32_t tilesAcross = 0, tilesDown = 0;
    std::vector<J2KComponent> components;
    uint32_t layers = 0;
    // The smallest number of wavelet levels among the default tile's components.
    uint32_t levels = 0;
    uint32_t codeblockWidth = 0, codeblockHeight = 0;
    bool usePrecincts = false;
    // Width and height of each resolution's precincts, finest resolution first.
    std::vector<std::pair<int, int>> precincts;
    int progression = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
    bool irreversible = false;
    bool colourTransform = false;
};

// What the main header's first segment (SIZ) declares, read without the codec, and where the
// first tile-part's packets start.
struct J2KCodestreamSize {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    uint64_t tilesAcross = 0, tilesDown = 0;
    uint32_t components = 0;
    // Each component's horizontal and vertical subsampling.
    std::vector<std::pair<uint32_t, uint32_t>> subsampling;
    // Offset in the codestream of the first tile-part's data (after its SOD marker); 0 when the
    // codestream ends before it, -1 when a header segment is not understood.
    int64_t firstPacket = -1;
    // Offset of the first tile-part (its SOT marker), 0 when not reached.
    int64_t firstTilePart = 0;
};

// One decode asked of the codec: the area on the full-resolution grid and the reduction.
struct J2KDecodeRecord {
    uint32_t x0, y0, x1, y1;
    uint32_t reduction;
};

// The samples of a decoded area, one plane per decoded component (in component order).
class J2KDecodedArea {
public:
    struct Plane {
        uint32_t component, x0, y0, width, height;
        const int32_t* data;
    };
    J2KDecodedArea() = default;
    ~J2KDecodedArea();
    J2KDecodedArea(const J2KDecodedArea&) = delete;
    J2KDecodedArea& operator=(const J2KDecodedArea&) = delete;
    // The plane of a component, null when it was not decoded.
    const Plane* plane(uint32_t component) const;

    // Takes the sample planes of a decoded OpenJPEG image, which keeps its header; `components`
    // names the image's components when the codec decoded only those (empty: all, in order).
    void takePlanes(void* opjImage, const std::vector<uint32_t>& components);
    // A plane of its own for the component, of samples the caller fills, zeroed. It takes the
    // buffer of a plane of `spent` that holds enough samples, so that a read in bands does not
    // ask the system for fresh pages each band.
    int32_t* addPlane(uint32_t component, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                      J2KDecodedArea* spent = nullptr);

private:
    // Gives up the smallest buffer of at least `samples` samples, null when none is that large.
    int32_t* giveBuffer(size_t samples);

    std::vector<Plane> m_planes;
};

// A raw codestream lying at [start, start + length) of a source, read through OpenJPEG. The
// header is read once, and the codec that read it serves the decodes until the restrictions ask
// for another (a layer count or a byte limit is fixed when a codec reads its header). A
// codestream of one tile decodes areas of its tile, reusing what the codec has read. A tiled
// one decodes the first area of a read through the codec's area decode; the read's later areas
// (its next row bands) are composed of the tiles they meet, each decoded whole through the same
// codec, so a read in bands reads every tile header once. A later read does the same when its
// area covers most of its tiles and takes a fresh codec for a small area inside large tiles.
// Tiles in which the components hold no sample are passed over, and a band that goes back to a
// tile not after the last one its codec decoded, which the codec then no longer gives, is decoded
// by a fresh one (the first codec's messages are dropped). Any other failure of the codec is
// delivered to the error sink once and then thrown as J2KKitError, with the codec's message.
class J2KCodestream {
public:
    J2KCodestream(J2KByteSource* source, int64_t start, int64_t length, J2KMessageSinks sinks);
    ~J2KCodestream();
    J2KCodestream(const J2KCodestream&) = delete;
    J2KCodestream& operator=(const J2KCodestream&) = delete;

    // The SIZ segment and the first tile-part's header; false when the SIZ segment cannot be
    // read (the codec then says why).
    bool readSize(J2KCodestreamSize& size) const;
    // The fewest layers any tile codes: `layers` (the main header's) or fewer where a tile-part
    // header from `firstTilePart` on carries a coding style of its own.
    uint32_t fewestLayers(uint32_t layers, int64_t firstTilePart) const;
    // Whether a coding style of the main header or of a tile-part header codes high-throughput
    // code-blocks, and where.
    bool highThroughput(std::string& where) const;
    void readHeader();
    const J2KCodestreamParams& params() const { return m_params; }

    // Reads no more than `bytes` of the codestream (0 everything); a cut codestream then
    // decodes what it holds.
    void setByteLimit(int64_t bytes) { m_byteLimit = bytes; }
    int64_t byteLimit() const { return m_byteLimit; }
    // The codestream's bytes in its source.
    int64_t length() const { return m_length; }
    // The components decoded (empty: all), levels discarded and layers decoded (0: all), set
    // at the start of each read.
    void setRestrictions(std::vector<uint32_t> components, uint32_t reduction, uint32_t layers);
    // Decodes [x0, x1) × [y0, y1) of the full-resolution grid at the reduction. The planes of
    // `spent`, an area the caller is done with, serve again where they fit; the rest is freed
    // before the decode.
    std::unique_ptr<J2KDecodedArea> decode(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                           std::unique_ptr<J2KDecodedArea> spent = nullptr);
    // Every area decoded since the codestream was made.
    const std::vector<J2KDecodeRecord>& decodeLog() const { return m_log; }
    // The codecs opened so far, each of which read the main header and every tile header it met.
    int codecsOpened() const { return m_codecsOpened; }

    struct Stream;
    struct Codec;

private:
    std::unique_ptr<Codec> openCodec(uint32_t layers, int64_t limit);
    Codec& decodeCodec(bool singleTile, bool areaDecode);
    // Whether the codec of one tile, having decoded this area, keeps no coded data to decode
    // another.
    bool dropsTileData(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const;
    bool mostlyCoversItsTiles(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const;
    void applyRestrictions(Codec& codec);
    std::unique_ptr<J2KDecodedArea> decodeTiles(Codec& codec, uint32_t x0, uint32_t y0, uint32_t x1,
                                                uint32_t y1, std::unique_ptr<J2KDecodedArea> spent);
    // One tile through the codec's tile access into an OpenJPEG tile image.
    void decodeTile(Codec& codec, uint32_t index, void* opjImage);
    void readPrecincts(J2KCodestreamParams& params);

    J2KByteSource* m_source;
    int64_t m_start;
    int64_t m_length;
    J2KMessageSinks m_sinks;
    int64_t m_byteLimit = 0;
    std::vector<uint32_t> m_components;
    uint32_t m_reduction = 0;
    uint32_t m_layers = 0;
    bool m_restrictionsChanged = true;
    bool m_newRead = true;
    J2KCodestreamParams m_params;
    // The codec of the decodes, with the layer count and byte limit it was opened with.
    std::unique_ptr<Codec> m_kept;
    uint32_t m_keptLayers = 0;
    int64_t m_keptLimit = 0;
    int m_codecsOpened = 0;
    std::vector<J2KDecodeRecord> m_log;
};

}  // namespace J2KKit
