#include "J2KCodestream.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "J2KBigEndian.h"

namespace J2KKit {

// The bytes of the codestream as OpenJPEG reads them.
struct J2KCodestream::Stream {
    J2KByteSource* source;
    int64_t start;
    int64_t length;
    int64_t pos = 0;
};

namespace {

struct MessageContext {
    J2KMessage* sink = nullptr;
    std::string* lastError = nullptr;
    // While set, errors are kept here instead of delivered: a call that a fresh codec may
    // repeat says nothing unless its failure stands.
    std::vector<std::string>* held = nullptr;
};

void deliver(J2KMessage* sink, const char* text) {
    if (sink == nullptr) return;
    sink->start_message();
    sink->put_text(text);
    sink->flush(true);
}

void onError(const char* text, void* data) {
    auto* context = static_cast<MessageContext*>(data);
    if (context->lastError != nullptr) {
        *context->lastError = text;
        // The codec ends its messages with a line break.
        while (!context->lastError->empty() && context->lastError->back() == '\n') {
            context->lastError->pop_back();
        }
    }
    if (context->held != nullptr) {
        context->held->emplace_back(text);
    } else {
        deliver(context->sink, text);
    }
}

void onMessage(const char* text, void* data) {
    deliver(static_cast<MessageContext*>(data)->sink, text);
}

OPJ_SIZE_T readStream(void* buffer, OPJ_SIZE_T count, void* data) {
    auto* s = static_cast<J2KCodestream::Stream*>(data);
    if (s->pos >= s->length) return OPJ_SIZE_T(-1);
    const int64_t n = std::min<int64_t>(int64_t(count), s->length - s->pos);
    if (!s->source->seek(s->start + s->pos)) return OPJ_SIZE_T(-1);
    int64_t got = 0;
    while (got < n) {
        const int chunk = int(std::min<int64_t>(n - got, 1 << 30));
        const int r = s->source->read(static_cast<uint8_t*>(buffer) + got, chunk);
        if (r <= 0) break;
        got += r;
    }
    if (got == 0) return OPJ_SIZE_T(-1);
    s->pos += got;
    return OPJ_SIZE_T(got);
}

OPJ_OFF_T skipStream(OPJ_OFF_T count, void* data) {
    auto* s = static_cast<J2KCodestream::Stream*>(data);
    const int64_t to = std::clamp<int64_t>(s->pos + count, 0, s->length);
    const int64_t moved = to - s->pos;
    s->pos = to;
    return moved == 0 && count != 0 ? OPJ_OFF_T(-1) : OPJ_OFF_T(moved);
}

OPJ_BOOL seekStream(OPJ_OFF_T pos, void* data) {
    auto* s = static_cast<J2KCodestream::Stream*>(data);
    if (pos < 0 || pos > s->length) return OPJ_FALSE;
    s->pos = pos;
    return OPJ_TRUE;
}

}  // namespace

// One OpenJPEG decompressor with its stream, header image and message routing.
struct J2KCodestream::Codec {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    Stream bytes{};
    std::string lastError;
    MessageContext errors, warnings, infos;
    // An area was decoded (a codec of one tile then takes no new restrictions), and the
    // components it was asked for.
    bool decoded = false;
    // The highest tile index it decoded, -1 before any: the codec's tile access reads on from
    // there, and a tile not after it may need a fresh codec.
    int64_t lastTile = -1;
    std::vector<uint32_t> components;
    // The codec of one tile let go of the tile's coded data after decoding the whole image
    // other than through its fast path (an image whose origin is not 0, or a tile larger than
    // the image): it cannot decode again.
    bool spent = false;

    ~Codec() {
        if (codec != nullptr) opj_destroy_codec(codec);
        if (stream != nullptr) opj_stream_destroy(stream);
        if (image != nullptr) opj_image_destroy(image);
    }
    void check(OPJ_BOOL ok) const {
        if (!ok) throw J2KKitError(lastError.empty() ? "OpenJPEG call failed" : lastError.c_str());
    }
};

J2KDecodedArea::~J2KDecodedArea() {
    for (Plane& p : m_planes) opj_image_data_free(const_cast<int32_t*>(p.data));
}

namespace {

// The component of the i-th plane of an image the codec decoded: it keeps only the components
// asked for, in their order.
uint32_t componentOf(const opj_image_t& image, uint32_t i, const std::vector<uint32_t>& asked) {
    return !asked.empty() && image.numcomps == asked.size() ? asked[i] : i;
}

// ceil(v / 2^shift), as the codec places a reduced component.
uint32_t ceilPow2(uint32_t v, uint32_t shift) {
    return uint32_t((uint64_t(v) + (uint64_t(1) << shift) - 1) >> shift);
}

uint32_t ceilDiv(uint32_t v, uint32_t d) { return uint32_t((uint64_t(v) + d - 1) / d); }

// The first and last tile along an axis that [lo, hi) meets.
std::pair<uint32_t, uint32_t> tileSpan(uint32_t lo, uint32_t hi, uint32_t origin, uint32_t size,
                                       uint32_t count) {
    const uint32_t first = (std::max(lo, origin) - origin) / size;
    const uint32_t last = std::min<uint32_t>((std::max(hi - 1, origin) - origin) / size, count - 1);
    return {first, last};
}

// The codec's tile access failed for a tile not after the last one it decoded, which a fresh
// codec reading onwards from the first tile-part may give; its messages were held back.
struct TileBehind : J2KKitError {
    using J2KKitError::J2KKitError;
};

}  // namespace

void J2KDecodedArea::takePlanes(void* opjImage, const std::vector<uint32_t>& components) {
    auto* image = static_cast<opj_image_t*>(opjImage);
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr) continue;
        // OpenJPEG keeps the position at full resolution; the plane is at the reduction.
        m_planes.push_back({componentOf(*image, c, components), ceilPow2(comp.x0, comp.factor),
                            ceilPow2(comp.y0, comp.factor), comp.w, comp.h, comp.data});
        comp.data = nullptr;
    }
}

int32_t* J2KDecodedArea::giveBuffer(size_t samples) {
    auto best = m_planes.end();
    for (auto p = m_planes.begin(); p != m_planes.end(); ++p) {
        const size_t held = size_t(p->width) * p->height;
        if (held >= samples &&
            (best == m_planes.end() || held < size_t(best->width) * best->height)) {
            best = p;
        }
    }
    if (best == m_planes.end()) return nullptr;
    auto* data = const_cast<int32_t*>(best->data);
    m_planes.erase(best);
    return data;
}

int32_t* J2KDecodedArea::addPlane(uint32_t component, uint32_t x0, uint32_t y0, uint32_t width,
                                  uint32_t height, J2KDecodedArea* spent) {
    const size_t samples = size_t(width) * height;
    const size_t bytes = samples * sizeof(int32_t);
    int32_t* data = spent != nullptr ? spent->giveBuffer(samples) : nullptr;
    if (data == nullptr) {
        data = static_cast<int32_t*>(opj_image_data_alloc(std::max<size_t>(bytes, 1)));
    }
    if (data == nullptr) throw std::bad_alloc();
    // A tile the codec found no data for stays zero, as in its own area decode.
    std::memset(data, 0, bytes);
    m_planes.push_back({component, x0, y0, width, height, data});
    return data;
}

const J2KDecodedArea::Plane* J2KDecodedArea::plane(uint32_t component) const {
    for (const Plane& p : m_planes) {
        if (p.component == component) return &p;
    }
    return nullptr;
}

J2KCodestream::J2KCodestream(J2KByteSource* source, int64_t start, int64_t length,
                             J2KMessageSinks sinks)
    : m_source(source), m_start(start), m_length(length), m_sinks(sinks) {}

J2KCodestream::~J2KCodestream() = default;

std::unique_ptr<J2KCodestream::Codec> J2KCodestream::openCodec(uint32_t layers, int64_t limit) {
    auto c = std::make_unique<Codec>();
    ++m_codecsOpened;
    const int64_t length = limit > 0 ? limit : m_length;
    c->bytes = Stream{m_source, m_start, length, 0};
    c->errors = {m_sinks.error, &c->lastError};
    c->warnings = {m_sinks.warning, nullptr};
    c->infos = {m_sinks.info, nullptr};
    c->codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (c->codec == nullptr) throw J2KKitError("no decompressor");
    opj_set_error_handler(c->codec, onError, &c->errors);
    opj_set_warning_handler(c->codec, onMessage, &c->warnings);
    opj_set_info_handler(c->codec, onMessage, &c->infos);
    c->stream = opj_stream_create(1 << 16, OPJ_TRUE);
    if (c->stream == nullptr) throw J2KKitError("no stream");
    opj_stream_set_user_data(c->stream, &c->bytes, nullptr);
    opj_stream_set_user_data_length(c->stream, OPJ_UINT64(length));
    opj_stream_set_read_function(c->stream, readStream);
    opj_stream_set_skip_function(c->stream, skipStream);
    opj_stream_set_seek_function(c->stream, seekStream);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.cp_layer = layers;
    c->check(opj_setup_decoder(c->codec, &parameters));
    // A limited read ends the stream early on purpose: decode what arrived.
    c->check(opj_decoder_set_strict_mode(c->codec, limit > 0 ? 0 : 1));
    c->check(opj_read_header(c->stream, c->codec, &c->image));
    return c;
}

void J2KCodestream::applyRestrictions(Codec& c) {
    c.check(opj_set_decoded_resolution_factor(c.codec, m_reduction));
    if (!m_components.empty()) {
        c.check(opj_set_decoded_components(c.codec, uint32_t(m_components.size()),
                                           m_components.data(), OPJ_FALSE));
    }
    c.components = m_components;
}

J2KCodestream::Codec& J2KCodestream::decodeCodec(bool singleTile, bool areaDecode) {
    const int64_t limit = m_byteLimit > 0 ? std::min(m_byteLimit, m_length) : 0;
    // A codec's layers and bytes are fixed when it reads the header; a codec of one tile that
    // has decoded keeps its restrictions; one that was asked for some components is not asked
    // for all again; a tiled one decodes one area.
    const bool usable = m_kept && !m_kept->spent && m_keptLayers == m_layers &&
                        m_keptLimit == limit && !(areaDecode && !singleTile && m_kept->decoded) &&
                        !(m_restrictionsChanged &&
                          ((singleTile && m_kept->decoded) ||
                           (!m_kept->components.empty() && m_kept->components != m_components)));
    if (!usable) {
        m_kept.reset();
        m_kept = openCodec(m_layers, limit);
        m_keptLayers = m_layers;
        m_keptLimit = limit;
        m_restrictionsChanged = true;
    }
    if (m_restrictionsChanged) {
        applyRestrictions(*m_kept);
        m_restrictionsChanged = false;
    }
    return *m_kept;
}

namespace {

// Reads n bytes at `at` of the codestream [start, start + length) of a source.
bool readAt(J2KByteSource* source, int64_t start, int64_t length, int64_t at, uint8_t* out, int n) {
    if (at < 0 || at + n > length || !source->seek(start + at)) return false;
    int got = 0;
    while (got < n) {
        const int r = source->read(out + got, n - got);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// The markers of header segments the walk to the first packet passes over: each carries its
// length. Markers 0xFF30 to 0xFF3F stand alone; any other code is one the codec may read
// differently (it searches onwards for a marker it knows), so the walk stops there.
bool isHeaderSegment(uint32_t code) {
    switch (code) {
        case 0xFF50:  // capabilities
        case 0xFF51:  // image and tile size
        case 0xFF52:  // coding style
        case 0xFF53:  // component coding style
        case 0xFF55:  // tile-part lengths
        case 0xFF57:  // packet lengths, main header
        case 0xFF58:  // packet lengths, tile-part header
        case 0xFF59:  // corresponding profile
        case 0xFF5C:  // quantisation
        case 0xFF5D:  // component quantisation
        case 0xFF5E:  // region of interest
        case 0xFF5F:  // progression order change
        case 0xFF60:  // packed packet headers, main header
        case 0xFF61:  // packed packet headers, tile-part header
        case 0xFF63:  // component registration
        case 0xFF64:  // comment
        case 0xFF90:  // start of tile-part
            return true;
        default:
            return false;
    }
}

}  // namespace

bool J2KCodestream::readSize(J2KCodestreamSize& size) const {
    auto read = [&](int64_t at, uint8_t* out, int n) {
        return readAt(m_source, m_start, m_length, at, out, n);
    };
    // SOC, then SIZ: its length, capabilities, the image and tile grid, the component count.
    uint8_t siz[42];
    if (!read(0, siz, 42) || be16(siz) != 0xFF4F || be16(siz + 2) != 0xFF51) return false;
    J2KCodestreamSize z;
    z.x1 = be32(siz + 8);
    z.y1 = be32(siz + 12);
    z.x0 = be32(siz + 16);
    z.y0 = be32(siz + 20);
    z.tileWidth = be32(siz + 24);
    z.tileHeight = be32(siz + 28);
    z.tileX0 = be32(siz + 32);
    z.tileY0 = be32(siz + 36);
    z.components = be16(siz + 40);
    if (z.tileWidth == 0 || z.tileHeight == 0 || z.x1 <= z.x0 || z.y1 <= z.y0 || z.tileX0 > z.x0 ||
        z.tileY0 > z.y0) {
        return false;
    }
    z.tilesAcross = (uint64_t(z.x1) - z.tileX0 + z.tileWidth - 1) / z.tileWidth;
    z.tilesDown = (uint64_t(z.y1) - z.tileY0 + z.tileHeight - 1) / z.tileHeight;
    size = z;
    // Each component's depth and sign, then its subsampling; a segment that does not hold them
    // leaves the rest to the codec, which refuses it.
    std::vector<uint8_t> parts(size_t(3) * z.components);
    if (z.components == 0 || be16(siz + 4) != 38 + 3 * z.components ||
        !read(42, parts.data(), int(parts.size()))) {
        return true;
    }
    for (size_t c = 0; c < z.components; ++c) {
        if (parts[3 * c + 1] == 0 || parts[3 * c + 2] == 0) return true;
        z.subsampling.emplace_back(parts[3 * c + 1], parts[3 * c + 2]);
    }
    // The marker segments of the main header up to the first SOT, then those of its tile-part
    // header up to SOD.
    int64_t at = 4 + be16(siz + 4);
    bool inTile = false, packedHeaders = false;
    size = z;
    for (;;) {
        uint8_t marker[4];
        if (!read(at, marker, 2)) break;
        const uint32_t code = be16(marker);
        if (inTile && code == 0xFF93) {
            // Packed packet headers leave the packets' own bytes empty when no code-block
            // contributes, so only then may the tile-part end at its SOD.
            size.firstPacket = at + 2 < m_length || packedHeaders ? at + 2 : 0;
            return true;
        }
        if (code >= 0xFF30 && code <= 0xFF3F) {
            at += 2;
            continue;
        }
        // A segment the walk does not know leaves the packets' start to the codec.
        if (!isHeaderSegment(code)) return true;
        if (!read(at, marker, 4)) break;
        if (be16(marker + 2) < 2) return true;
        if (code == 0xFF90 && !inTile) size.firstTilePart = at;
        inTile = inTile || code == 0xFF90;
        packedHeaders = packedHeaders || code == 0xFF60 || code == 0xFF61;
        at += 2 + be16(marker + 2);
    }
    // The codestream ended inside the headers.
    size.firstPacket = 0;
    return true;
}

uint32_t J2KCodestream::fewestLayers(uint32_t layers, int64_t firstTilePart) const {
    // Tile-part after tile-part by the length each SOT gives (0: the last, up to the end); a
    // coding style in a tile-part header sets that tile's layer count.
    int64_t part = firstTilePart;
    uint8_t b[12];
    while (part > 0 && readAt(m_source, m_start, m_length, part, b, 12) && be16(b) == 0xFF90) {
        const int64_t partLength = be32(b + 6);
        for (int64_t at = part + 2 + be16(b + 2); readAt(m_source, m_start, m_length, at, b, 8) &&
                                                  isHeaderSegment(be16(b)) && be16(b + 2) >= 2;
             at += 2 + be16(b + 2)) {
            if (be16(b) == 0xFF52 && be16(b + 2) >= 6) layers = std::min(layers, be16(b + 6));
        }
        if (partLength < 14) break;
        part += partLength;
    }
    return layers;
}

bool J2KCodestream::highThroughput(std::string& where) const {
    // The codestream's words through a window, so a scan two bytes at a time stays cheap.
    std::vector<uint8_t> window(1 << 16);
    int64_t windowAt = -1, windowEnd = -1;
    auto bytesAt = [&](int64_t at, int n) -> const uint8_t* {
        if (at < 0 || at + n > m_length) return nullptr;
        if (at < windowAt || at + n > windowEnd) {
            const int64_t size = std::min<int64_t>(int64_t(window.size()), m_length - at);
            if (!readAt(m_source, m_start, m_length, at, window.data(), int(size))) return nullptr;
            windowAt = at;
            windowEnd = at + size;
        }
        return window.data() + (at - windowAt);
    };
    const uint8_t* siz = bytesAt(0, 42);
    if (siz == nullptr || be16(siz) != 0xFF4F) return false;
    // A COC names its component in one byte, or two for more than 256 components.
    const int64_t componentBytes = be16(siz + 40) < 257 ? 1 : 2;
    // Segments the codec reads by their length: those the walk to the first packet knows and
    // the multiple component transform's.
    auto bySegment = [](uint32_t code) {
        return isHeaderSegment(code) || code == 0xFF74 || code == 0xFF75 || code == 0xFF77 ||
               code == 0xFF78;
    };
    // The header from `at` up to a tile-part (SOT) or the packets (SOD), whose place goes to
    // `stop`. After a marker it does not know the codec looks two bytes at a time for one it
    // knows, and so does the walk. Bit 6 of a code-block style marks high-throughput blocks.
    auto inHeader = [&](int64_t at, const char* part, int64_t& stop) {
        stop = -1;
        bool unknown = false;
        for (const uint8_t* w; (w = bytesAt(at, 2)) != nullptr;) {
            const uint32_t code = be16(w);
            if (code == 0xFF90 || code == 0xFF93) {
                stop = at;
                return false;
            }
            if (code == 0xFFD9 || (code < 0xFF00 && !unknown)) return false;
            if (!bySegment(code)) {
                unknown = unknown || code >= 0xFF00;
                at += 2;
                continue;
            }
            unknown = false;
            const uint8_t* head = bytesAt(at, 4);
            if (head == nullptr || be16(head + 2) < 2) return false;
            const int64_t end = at + 2 + be16(head + 2);
            const int64_t style = code == 0xFF52 ? at + 12 : at + 8 + componentBytes;
            const uint8_t* bits =
                (code == 0xFF52 || code == 0xFF53) && style < end ? bytesAt(style, 1) : nullptr;
            if (bits != nullptr && (bits[0] & 0x40) != 0) {
                where = std::string(code == 0xFF52 ? "COD" : "COC") + " of the " + part +
                        " at byte " + std::to_string(at) + " of the codestream";
                return true;
            }
            at = end;
        }
        return false;
    };
    int64_t part = -1;
    if (inHeader(2, "main header", part)) return true;
    // Tile-part after tile-part by the length each SOT gives, as the codec finds them.
    for (const uint8_t* sot; part > 0 && (sot = bytesAt(part, 10)) != nullptr &&
                             be16(sot) == 0xFF90 && be16(sot + 2) >= 10;) {
        const int64_t partLength = be32(sot + 6);
        int64_t stop = -1;
        if (inHeader(part + 2 + be16(sot + 2), "tile-part header", stop)) return true;
        if (partLength < 14) break;
        part += partLength;
    }
    return false;
}

void J2KCodestream::readHeader() {
    std::unique_ptr<Codec> c = openCodec(0, 0);
    const opj_image_t& image = *c->image;
    J2KCodestreamParams p;
    p.x0 = image.x0;
    p.y0 = image.y0;
    p.x1 = image.x1;
    p.y1 = image.y1;
    for (uint32_t i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& comp = image.comps[i];
        p.components.push_back(
            {comp.x0, comp.y0, comp.w, comp.h, comp.dx, comp.dy, comp.prec, comp.sgnd != 0});
    }
    opj_codestream_info_v2_t* info = opj_get_cstr_info(c->codec);
    if (info == nullptr) throw J2KKitError("no codestream information");
    p.tileX0 = info->tx0;
    p.tileY0 = info->ty0;
    p.tileWidth = info->tdx;
    p.tileHeight = info->tdy;
    p.tilesAcross = info->tw;
    p.tilesDown = info->th;
    const opj_tile_info_v2_t& tile = info->m_default_tile_info;
    p.layers = tile.numlayers;
    p.progression = int(tile.prg);
    p.colourTransform = tile.mct != 0;
    p.usePrecincts = (tile.csty & 1) != 0;
    if (tile.tccp_info != nullptr && info->nbcomps > 0) {
        uint32_t levels = tile.tccp_info[0].numresolutions;
        for (uint32_t i = 1; i < info->nbcomps; ++i) {
            levels = std::min(levels, tile.tccp_info[i].numresolutions);
        }
        p.levels = levels > 0 ? levels - 1 : 0;
        const opj_tccp_info_t& first = tile.tccp_info[0];
        p.codeblockWidth = 1u << first.cblkw;
        p.codeblockHeight = 1u << first.cblkh;
        p.irreversible = first.qmfbid == 0;
    }
    opj_destroy_cstr_info(&info);
    if (p.usePrecincts) readPrecincts(p);
    m_params = std::move(p);
    // The codec that read the header serves the first decodes.
    m_kept = std::move(c);
    m_keptLayers = 0;
    m_keptLimit = 0;
    m_restrictionsChanged = true;
}

void J2KCodestream::readPrecincts(J2KCodestreamParams& p) {
    // OpenJPEG's summary of the default tile does not carry the precinct sizes whole, so they
    // come from the main header's COD marker: one byte a resolution, coarsest first, the width's
    // exponent in the low nibble.
    std::vector<uint8_t> head(size_t(std::min<int64_t>(m_length, 1 << 16)));
    Stream s{m_source, m_start, int64_t(head.size()), 0};
    const OPJ_SIZE_T got = readStream(head.data(), head.size(), &s);
    if (got == OPJ_SIZE_T(-1)) return;
    head.resize(got);
    size_t at = 2;
    while (at + 4 <= head.size() && head[at] == 0xFF && head[at + 1] != 0x90) {
        const size_t length = size_t(head[at + 2]) << 8 | head[at + 3];
        if (head[at + 1] == 0x52 && length >= 12 && at + 2 + length <= head.size()) {
            const uint8_t* cod = &head[at + 4];
            const int resolutions = cod[5] + 1;
            if ((cod[0] & 1) == 0 || length < size_t(12 + resolutions)) return;
            for (int r = resolutions - 1; r >= 0; --r) {
                const uint8_t pp = cod[10 + r];
                p.precincts.emplace_back(1 << (pp & 15), 1 << (pp >> 4));
            }
            return;
        }
        at += 2 + length;
    }
}

void J2KCodestream::setRestrictions(std::vector<uint32_t> components, uint32_t reduction,
                                    uint32_t layers) {
    if (components != m_components || reduction != m_reduction || layers != m_layers) {
        m_restrictionsChanged = true;
    }
    m_components = std::move(components);
    m_reduction = reduction;
    m_layers = layers;
    m_newRead = true;
}

std::unique_ptr<J2KDecodedArea> J2KCodestream::decode(uint32_t x0, uint32_t y0, uint32_t x1,
                                                      uint32_t y1,
                                                      std::unique_ptr<J2KDecodedArea> spent) {
    const bool singleTile = m_params.tilesAcross == 1 && m_params.tilesDown == 1;
    m_log.push_back({x0, y0, x1, y1, m_reduction});
    try {
        // The codec's own area decode reads only the code-blocks an area needs, but a tiled
        // codec gives one area: after it, the next bands of the read are composed of whole
        // tiles from the same codec; a new read does the same when its area covers most of the
        // tiles it meets, and takes a fresh codec for a small area inside large tiles.
        const bool wholeTiles = !singleTile && m_kept && m_kept->decoded &&
                                (!m_newRead || mostlyCoversItsTiles(x0, y0, x1, y1));
        m_newRead = false;
        Codec& codec = decodeCodec(singleTile, !wholeTiles);
        codec.lastError.clear();
        if (wholeTiles) {
            try {
                return decodeTiles(codec, x0, y0, x1, y1, std::move(spent));
            } catch (const TileBehind&) {
            }
            // The codec's tile access fails on some codestreams for a tile before the last one
            // it decoded (one whose tiles without samples have no tile-part): a fresh codec,
            // which reads onwards from the first tile-part, decodes the band. Any other failure
            // stands, said once.
            m_kept.reset();
            Codec& fresh = decodeCodec(singleTile, false);
            fresh.decoded = true;
            return decodeTiles(fresh, x0, y0, x1, y1, nullptr);
        }
        // The codec's area decode makes planes of its own.
        spent.reset();
        codec.decoded = true;
        codec.check(
            opj_set_decode_area(codec.codec, codec.image, int(x0), int(y0), int(x1), int(y1)));
        codec.check(opj_decode(codec.codec, codec.stream, codec.image));
        const J2KCodestreamParams& p = m_params;
        if (singleTile) codec.spent = dropsTileData(x0, y0, x1, y1);
        if (p.tileWidth > 0 && p.tileHeight > 0 && x1 > x0 && y1 > y0) {
            const uint32_t lastColumn =
                tileSpan(x0, x1, p.tileX0, p.tileWidth, p.tilesAcross).second;
            const uint32_t lastRow = tileSpan(y0, y1, p.tileY0, p.tileHeight, p.tilesDown).second;
            codec.lastTile = int64_t(lastRow) * p.tilesAcross + lastColumn;
        }
        auto area = std::make_unique<J2KDecodedArea>();
        area->takePlanes(codec.image, codec.components);
        return area;
    } catch (...) {
        // A codec that failed is not asked again.
        m_kept.reset();
        throw;
    }
}

void J2KCodestream::decodeTile(Codec& codec, uint32_t index, void* opjImage) {
    auto* image = static_cast<opj_image_t*>(opjImage);
    if (int64_t(index) > codec.lastTile) {
        codec.check(opj_get_decoded_tile(codec.codec, codec.stream, image, index));
        codec.lastTile = index;
        return;
    }
    // Going back: the codec's messages wait for whether a fresh codec is asked instead.
    std::vector<std::string> held;
    codec.errors.held = &held;
    const OPJ_BOOL ok = opj_get_decoded_tile(codec.codec, codec.stream, image, index);
    codec.errors.held = nullptr;
    if (!ok) throw TileBehind(codec.lastError.c_str());
    for (const std::string& text : held) deliver(codec.errors.sink, text.c_str());
}

bool J2KCodestream::dropsTileData(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    const J2KCodestreamParams& p = m_params;
    // The area as the codec clips it to the image; an empty one asks for the whole image.
    if (x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0) {
        x1 = p.x1;
        y1 = p.y1;
    }
    x0 = std::max(x0, p.x0);
    y0 = std::max(y0, p.y0);
    x1 = std::min(x1, p.x1);
    y1 = std::min(y1, p.y1);
    const bool wholeImage = x0 == p.x0 && y0 == p.y0 && x1 == p.x1 && y1 == p.y1;
    // Its fast path decodes a tile at the grid's origin that is the image, and keeps the data.
    const bool fastPath = p.tileX0 == 0 && p.tileY0 == 0 && x0 == 0 && y0 == 0 &&
                          x1 == p.tileWidth && y1 == p.tileHeight;
    return wholeImage && !fastPath;
}

bool J2KCodestream::mostlyCoversItsTiles(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    const J2KCodestreamParams& p = m_params;
    if (x1 <= x0 || y1 <= y0 || p.tileWidth == 0 || p.tileHeight == 0) return false;
    // The tiles' extent along an axis, clipped to the image.
    auto extent = [](uint32_t lo, uint32_t hi, uint32_t origin, uint32_t size, uint32_t start,
                     uint32_t end) {
        const uint64_t first = (std::max(lo, origin) - origin) / size;
        const uint64_t last = (std::max(hi - 1, origin) - origin) / size;
        const uint64_t from = std::max<uint64_t>(origin + first * size, start);
        const uint64_t to = std::min<uint64_t>(origin + (last + 1) * size, end);
        return to > from ? to - from : 1;
    };
    const uint64_t tiles = extent(x0, x1, p.tileX0, p.tileWidth, p.x0, p.x1) *
                           extent(y0, y1, p.tileY0, p.tileHeight, p.y0, p.y1);
    return 2 * uint64_t(x1 - x0) * (y1 - y0) >= tiles;
}

std::unique_ptr<J2KDecodedArea> J2KCodestream::decodeTiles(Codec& codec, uint32_t x0, uint32_t y0,
                                                           uint32_t x1, uint32_t y1,
                                                           std::unique_ptr<J2KDecodedArea> spent) {
    const J2KCodestreamParams& p = m_params;
    if (x1 <= x0 || y1 <= y0 || p.tileWidth == 0 || p.tileHeight == 0) {
        throw J2KKitError("empty decode area");
    }
    // The area's plane of each component asked for, at the reduction, placed as the codec
    // places a decoded area.
    auto area = std::make_unique<J2KDecodedArea>();
    std::vector<uint32_t> wanted = m_components;
    if (wanted.empty()) {
        for (uint32_t c = 0; c < p.components.size(); ++c) wanted.push_back(c);
    }
    for (uint32_t c : wanted) {
        if (c >= p.components.size()) throw J2KKitError("no such component");
        const J2KComponent& comp = p.components[c];
        const uint32_t px0 = ceilPow2(ceilDiv(x0, comp.dx), m_reduction);
        const uint32_t py0 = ceilPow2(ceilDiv(y0, comp.dy), m_reduction);
        const uint32_t px1 = ceilPow2(ceilDiv(x1, comp.dx), m_reduction);
        const uint32_t py1 = ceilPow2(ceilDiv(y1, comp.dy), m_reduction);
        area->addPlane(c, px0, py0, px1 - px0, py1 - py0, spent.get());
    }
    spent.reset();
    // Each tile the area meets, decoded whole and copied into the area's planes.
    const auto [tx0, tx1] = tileSpan(x0, x1, p.tileX0, p.tileWidth, p.tilesAcross);
    const auto [ty0, ty1] = tileSpan(y0, y1, p.tileY0, p.tileHeight, p.tilesDown);
    std::vector<opj_image_cmptparm_t> parms(p.components.size());
    for (size_t c = 0; c < parms.size(); ++c) {
        const J2KComponent& comp = p.components[c];
        parms[c] = opj_image_cmptparm_t{};
        parms[c].dx = comp.dx;
        parms[c].dy = comp.dy;
        parms[c].prec = comp.depth;
        parms[c].sgnd = comp.isSigned ? 1 : 0;
    }
    // A tile in which the components hold no sample at the reduction (a tile row of the
    // reference grid between two rows of a subsampled component) has nothing to decode, and the
    // codec refuses to decode it: it is passed over. Components share their subsampling.
    if (wanted.empty()) throw J2KKitError("no components");
    const J2KComponent& first = p.components[wanted.front()];
    auto holdsSamples = [&](uint32_t t, uint32_t origin, uint32_t side, uint32_t start,
                            uint32_t end, uint32_t d) {
        const uint32_t from = uint32_t(std::max<uint64_t>(start, origin + uint64_t(t) * side));
        const uint32_t to = uint32_t(std::min<uint64_t>(end, origin + (uint64_t(t) + 1) * side));
        return ceilPow2(ceilDiv(to, d), m_reduction) > ceilPow2(ceilDiv(from, d), m_reduction);
    };
    for (uint32_t ty = ty0; ty <= ty1; ++ty) {
        if (!holdsSamples(ty, p.tileY0, p.tileHeight, p.y0, p.y1, first.dy)) continue;
        for (uint32_t tx = tx0; tx <= tx1; ++tx) {
            if (!holdsSamples(tx, p.tileX0, p.tileWidth, p.x0, p.x1, first.dx)) continue;
            // A fresh image each time: the codec keeps only the components it decodes in it.
            std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> tile(
                opj_image_tile_create(uint32_t(parms.size()), parms.data(), OPJ_CLRSPC_UNKNOWN),
                opj_image_destroy);
            if (!tile) throw std::bad_alloc();
            decodeTile(codec, ty * p.tilesAcross + tx, tile.get());
            for (uint32_t i = 0; i < tile->numcomps; ++i) {
                const opj_image_comp_t& comp = tile->comps[i];
                const J2KDecodedArea::Plane* plane =
                    area->plane(componentOf(*tile, i, codec.components));
                if (comp.data == nullptr || plane == nullptr) continue;
                const uint32_t cx0 = ceilPow2(comp.x0, comp.factor);
                const uint32_t cy0 = ceilPow2(comp.y0, comp.factor);
                const uint32_t left = std::max(cx0, plane->x0);
                const uint32_t right = std::min(cx0 + comp.w, plane->x0 + plane->width);
                const uint32_t top = std::max(cy0, plane->y0);
                const uint32_t bottom = std::min(cy0 + comp.h, plane->y0 + plane->height);
                if (left >= right || top >= bottom) continue;
                auto* out = const_cast<int32_t*>(plane->data);
                for (uint32_t y = top; y < bottom; ++y) {
                    std::memcpy(out + size_t(y - plane->y0) * plane->width + (left - plane->x0),
                                comp.data + size_t(y - cy0) * comp.w + (left - cx0),
                                size_t(right - left) * sizeof(int32_t));
                }
            }
        }
    }
    return area;
}

}  // namespace J2KKit
