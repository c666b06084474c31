#include "J2KCodestream.h"

#include <openjpeg.h>

#include <algorithm>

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
};

void deliver(J2KMessage* sink, const char* text) {
    if (sink == nullptr) return;
    sink->start_message();
    sink->put_text(text);
    sink->flush(true);
}

void onError(const char* text, void* data) {
    auto* context = static_cast<MessageContext*>(data);
    if (context->lastError != nullptr) *context->lastError = text;
    deliver(context->sink, text);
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

void J2KDecodedArea::takePlanes(void* opjImage) {
    auto* image = static_cast<opj_image_t*>(opjImage);
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr) continue;
        // OpenJPEG keeps the position at full resolution; the plane is at the reduction.
        const uint32_t d = (1u << comp.factor) - 1;
        m_planes.push_back({c, (comp.x0 + d) >> comp.factor, (comp.y0 + d) >> comp.factor, comp.w,
                            comp.h, comp.data});
        comp.data = nullptr;
    }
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

std::unique_ptr<J2KCodestream::Codec> J2KCodestream::openCodec(bool forDecode) {
    auto c = std::make_unique<Codec>();
    const int64_t length =
        forDecode && m_byteLimit > 0 ? std::min(m_byteLimit, m_length) : m_length;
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
    if (forDecode) parameters.cp_layer = m_layers;
    c->check(opj_setup_decoder(c->codec, &parameters));
    // A limited read ends the stream early on purpose: decode what arrived.
    c->check(opj_decoder_set_strict_mode(c->codec, forDecode && m_byteLimit > 0 ? 0 : 1));
    c->check(opj_read_header(c->stream, c->codec, &c->image));
    if (forDecode) {
        c->check(opj_set_decoded_resolution_factor(c->codec, m_reduction));
        if (!m_components.empty()) {
            c->check(opj_set_decoded_components(c->codec, uint32_t(m_components.size()),
                                                m_components.data(), OPJ_FALSE));
        }
    }
    return c;
}

void J2KCodestream::readHeader() {
    std::unique_ptr<Codec> c = openCodec(false);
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
}

std::unique_ptr<J2KDecodedArea> J2KCodestream::decode(uint32_t x0, uint32_t y0, uint32_t x1,
                                                      uint32_t y1) {
    const bool singleTile = m_params.tilesAcross == 1 && m_params.tilesDown == 1;
    std::unique_ptr<Codec> fresh;
    Codec* codec = nullptr;
    if (singleTile && m_kept && !m_restrictionsChanged) {
        codec = m_kept.get();
    } else {
        m_kept.reset();
        fresh = openCodec(true);
        codec = fresh.get();
    }
    m_restrictionsChanged = false;
    m_log.push_back({x0, y0, x1, y1, m_reduction});
    codec->lastError.clear();
    try {
        codec->check(
            opj_set_decode_area(codec->codec, codec->image, int(x0), int(y0), int(x1), int(y1)));
        codec->check(opj_decode(codec->codec, codec->stream, codec->image));
    } catch (...) {
        // A codec that failed is not asked again.
        m_kept.reset();
        throw;
    }
    auto area = std::make_unique<J2KDecodedArea>();
    area->takePlanes(codec->image);
    if (singleTile && fresh) m_kept = std::move(fresh);
    return area;
}

}  // namespace J2KKit
