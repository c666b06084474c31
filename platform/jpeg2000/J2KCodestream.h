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

    // Takes the sample planes of a decoded OpenJPEG image, which keeps its header.
    void takePlanes(void* opjImage);

private:
    std::vector<Plane> m_planes;
};

// A raw codestream lying at [start, start + length) of a source, read through OpenJPEG. The
// header is read once; each decode reads the area given under the restrictions set: a codestream
// of one tile keeps its codec, so repeated areas reuse what it has read; a tiled one takes a
// fresh codec for every area (the codec refuses a second area otherwise). A failure of the codec
// is delivered to the error sink and then thrown as J2KKitError.
class J2KCodestream {
public:
    J2KCodestream(J2KByteSource* source, int64_t start, int64_t length, J2KMessageSinks sinks);
    ~J2KCodestream();
    J2KCodestream(const J2KCodestream&) = delete;
    J2KCodestream& operator=(const J2KCodestream&) = delete;

    void readHeader();
    const J2KCodestreamParams& params() const { return m_params; }

    // Reads no more than `bytes` of the codestream (0 everything); a cut codestream then
    // decodes what it holds.
    void setByteLimit(int64_t bytes) { m_byteLimit = bytes; }
    // The components decoded (empty: all), levels discarded and layers decoded (0: all).
    void setRestrictions(std::vector<uint32_t> components, uint32_t reduction, uint32_t layers);
    // Decodes [x0, x1) × [y0, y1) of the full-resolution grid at the reduction.
    std::unique_ptr<J2KDecodedArea> decode(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
    // Every area decoded since the codestream was made.
    const std::vector<J2KDecodeRecord>& decodeLog() const { return m_log; }

    struct Stream;
    struct Codec;

private:
    std::unique_ptr<Codec> openCodec(bool forDecode);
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
    J2KCodestreamParams m_params;
    std::unique_ptr<Codec> m_kept;
    std::vector<J2KDecodeRecord> m_log;
};

}  // namespace J2KKit
