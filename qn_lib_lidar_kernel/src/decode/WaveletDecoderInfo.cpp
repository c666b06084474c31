/*
 * Reads a file's header, spatial index and subband positions, and builds decoders for queries from
 * them. load() has to come first, since the other methods work on the channels, bounds and index
 * it fills in. For a query the fraction becomes a number of levels to leave out and the box a list
 * of point ranges at that level; createIterator() hands both to a WaveletDecoder with a channel
 * array of its own. getTotalWork() takes the same two steps, so its sum agrees with what such a
 * decoder will read.
 */
#include "WaveletDecoderInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ChunkReader.h"
#include "WaveletDecoder.h"

namespace Quenlo {

WaveletDecoderInfo::~WaveletDecoderInfo() { delete[] m_channels; }

void WaveletDecoderInfo::load(StreamReader& reader, int64_t& remaining) {
    WaveletChunkReader chunks(reader);
    ChunkHeader header;
    chunks.readChunkHeader(header, remaining, CHUNK_HEADER, LIDAR_HEADER_CHUNK);
    WaveletDecoderChannelInfo* channels = nullptr;
    chunks.readHeader(header.length, remaining, m_numPoints, m_numSubbands, m_numChannels,
                      channels);
    // The old channels are dropped after the new header has been read, so a header that fails to
    // read leaves them in place.
    delete[] m_channels;
    m_channels = channels;

    // Bounds from the stored 16-byte names; extended names come later.
    const char* axes[3] = {"X", "Y", "Z"};
    double* ranges[3][2] = {{&m_bounds.xmin, &m_bounds.xmax},
                            {&m_bounds.ymin, &m_bounds.ymax},
                            {&m_bounds.zmin, &m_bounds.zmax}};
    // The stored integer extremes are scaled to coordinates: a minimum of 1500 with scale 0.01 and
    // offset 100 gives 115. An axis without a channel keeps the bounds it had.
    for (int a = 0; a < 3; ++a) {
        const WaveletDecoderChannelInfo* channel = getChannel(axes[a]);
        if (!channel) continue;
        *ranges[a][0] = double(channel->getMinInt()) * channel->getScale() + channel->getOffset();
        *ranges[a][1] = double(channel->getMaxInt()) * channel->getScale() + channel->getOffset();
    }
    // The subband entries must exist before the last loop fills them. The batch size grows to the
    // largest subblock of any channel.
    for (size_t c = 0; c < m_numChannels; ++c) {
        m_channels[c].initSubbands(m_numSubbands);
        m_batchSize = std::max(m_batchSize, m_channels[c].getSubblockSize());
    }

    chunks.readChunkHeader(header, remaining, CHUNK_INDEX, LIDAR_INDEX_CHUNK);
    m_indexLength = header.length;
    chunks.readIndex(header.length, m_pointsPerBlock, m_index);

    // The subband chunks lie channel by channel, and within a channel by subband, so this nesting
    // has to match the file.
    for (size_t c = 0; c < m_numChannels; ++c)
        for (size_t s = 0; s < m_numSubbands; ++s) {
            chunks.readChunkHeader(header, remaining, CHUNK_SUBBAND, LIDAR_SUBBAND_CHUNK);
            WaveletDecoderChannelInfo::SubbandInfo& entry = m_channels[c].getSubband(s);
            chunks.readSubband(header.length, c, s, entry.headers, entry.data);
        }
}

// `name` must not be null, while stored channels without a name are passed over.
const WaveletDecoderChannelInfo* WaveletDecoderInfo::getChannel(const char* name) const {
    for (size_t c = 0; c < m_numChannels; ++c)
        if (m_channels[c].getName() && std::strcmp(m_channels[c].getName(), name) == 0)
            return &m_channels[c];
    return nullptr;
}

// Returns the mantissa, the first of the three channels of a split float; the prefix is not part
// of the name asked for.
const WaveletDecoderChannelInfo* WaveletDecoderInfo::getSplitChannel(const char* name) const {
    for (size_t c = 0; c < m_numChannels; ++c) {
        const char* stored = m_channels[c].getName();
        if (stored &&
            (std::strncmp(stored, "@f|", 3) == 0 || std::strncmp(stored, "@d|", 3) == 0) &&
            std::strcmp(stored + 3, name) == 0)
            return &m_channels[c];
    }
    return nullptr;
}

// Each level halves the points, so 0.25 gives 2 and 0.3 gives 1 (1.73 rounded down), which leaves
// at least the wanted share to thin from. The cap keeps one subband in use. Fractions of 1 or
// more, and 0, negative or NaN ones, give level 0.
size_t WaveletDecoderInfo::getLevel(double fraction) const {
    const double skip = -std::log2(fraction);
    if (!std::isfinite(skip) || skip <= 0 || m_numSubbands == 0) return 0;
    const double limit = double(m_numSubbands - 1);
    return size_t(std::min(std::floor(skip), limit));
}

// Works in place on ranges sorted by start; `out` never passes `i`, so no unread range is
// overwritten. Empty ranges are dropped.
size_t WaveletDecoderInfo::mergeRanges(PointRange* ranges, size_t count, int64_t gap) {
    size_t out = 0;
    bool have = false;
    for (size_t i = 0; i < count; ++i) {
        const PointRange next = ranges[i];
        if (next.length <= 0) continue;
        if (!have) {
            ranges[out] = next;
            have = true;
            continue;
        }
        PointRange& current = ranges[out];
        // With a gap of 100, the range 0 to 50 absorbs one starting at 120, since 50 is not below
        // 20, but not one starting at 200. The points between are then decoded too and fall to the
        // decoder's box test. The maximum below covers a range that ends inside the current one.
        if (current.start + current.length < next.start - gap) {
            ranges[++out] = next;
        } else {
            current.length =
                std::max(current.start + current.length, next.start + next.length) - current.start;
        }
    }
    return have ? out + 1 : 0;
}

WaveletDecoderInfo::PointRange* WaveletDecoderInfo::getPointRanges(size_t level,
                                                                   const Bounds& bounds,
                                                                   size_t& count) const {
    // A null result with a count of 0 means there is nothing to read. Otherwise the array belongs
    // to the caller, who frees it with XDEALLOC.
    count = 0;
    const auto whole = [&]() {
        PointRange* range = static_cast<PointRange*>(XALLOC(sizeof(PointRange)));
        range->start = 0;
        // Rounds up at each halving: 10 points at level 2 leave (9 >> 2) + 1 = 3.
        range->length = ((m_numPoints - 1) >> level) + 1;
        count = 1;
        return range;
    };
    if (m_numPoints <= 0) return nullptr;
    if (bounds.xmin <= m_bounds.xmin && bounds.xmax >= m_bounds.xmax &&
        bounds.ymin <= m_bounds.ymin && bounds.ymax >= m_bounds.ymax &&
        bounds.zmin <= m_bounds.zmin && bounds.zmax >= m_bounds.zmax)
        return whole();
    if (!m_index) return nullptr;
    ObjectPtr<RTree::Iterator> hits(m_index->createIterator());
    int64_t id;
    size_t hitCount = 0;
    while (hits->next(bounds, id)) ++hitCount;
    // The first pass over the index just counts, to size the array. If all its entries are hit,
    // one range replaces the list.
    if (hitCount == 0) return nullptr;
    if (int64_t(hitCount) == m_index->getCount()) return whole();
    hits->rewind();
    PointRange* ranges = static_cast<PointRange*>(XALLOC(sizeof(PointRange) * hitCount));
    size_t n = 0;
    const uint64_t perBlock = m_pointsPerBlock;
    while (n < hitCount && hits->next(bounds, id)) {
        // Unsigned 64-bit: a stored id times the block size may pass INT64_MAX.
        const uint64_t start = uint64_t(id) * perBlock;
        // Drops ids that lie outside the file; the division also catches products that wrapped.
        // With 1000 points in blocks of 300, id 3 gives 900 to 1000 and id 4 is dropped. A block
        // size of 0 yields empty ranges, which the merge removes.
        if (id < 0 || (perBlock && uint64_t(id) > uint64_t(m_numPoints) / perBlock) ||
            start >= uint64_t(m_numPoints))
            continue;
        const uint64_t end = std::min<uint64_t>(start + perBlock, uint64_t(m_numPoints));
        ranges[n++] = PointRange{int64_t(start), int64_t(end - start)};
    }
    // mergeRanges() relies on ascending starts, and the halving below keeps that order.
    std::sort(ranges, ranges + n,
              [](const PointRange& a, const PointRange& b) { return a.start < b.start; });
    const int64_t gap = int64_t(m_batchSize);
    n = mergeRanges(ranges, n, gap);
    // Sample i of a level stands at 2i in the finer one, so both ends are rounded up. The range 5
    // to 13 becomes 3 to 7, for the even positions 6, 8, 10 and 12. Gaps shrink as well, so ranges
    // are merged again after each level. A lone range may end up empty, which nextBatch() passes
    // over.
    for (size_t l = 0; l < level; ++l) {
        for (size_t i = 0; i < n; ++i) {
            const int64_t start = (ranges[i].start + 1) / 2;
            ranges[i].length = (ranges[i].start + ranges[i].length + 1) / 2 - start;
            ranges[i].start = start;
        }
        if (n >= 2) n = mergeRanges(ranges, n, gap);
    }
    if (n == 0) {
        XDEALLOC(ranges);
        return nullptr;
    }
    count = n;
    return ranges;
}

double WaveletDecoderInfo::getTotalWork(const Bounds& bounds, double fraction) const {
    size_t count;
    PointRange* ranges = getPointRanges(getLevel(fraction), bounds, count);
    double total = 0;
    for (size_t i = 0; i < count; ++i) total += double(ranges[i].length);
    XDEALLOC(ranges);
    return total;
}

namespace {}  // namespace

PointIterator* WaveletDecoderInfo::createIterator(const Bounds& bounds, double fraction,
                                                  const PointInfo& layout,
                                                  ProgressDelegate* delegate) const {
    const size_t level = getLevel(fraction);
    const size_t used = m_numSubbands - level;
    const size_t requested = layout.getNumChannels();
    // Counted before anything is allocated: a layout may name one channel twice.
    size_t needed = 0;
    for (size_t j = 0; j < requested; ++j) {
        const char* name = layout.getChannel(j).getName();
        if (name && getChannel(name)) {
            ++needed;
            continue;
        }
        const WaveletDecoderChannelInfo* split = name ? getSplitChannel(name) : nullptr;
        if (!split) throw QN_ERROR(-1)("could not find channel '%s'", name ? name : "");
        const size_t at = size_t(split - m_channels);
        const bool dual = std::strncmp(split->getName(), "@d|", 3) == 0;
        // The merge reads the mantissa as 32- or 64-bit patterns.
        if (at + 2 >= m_numChannels ||
            DataTypeUtils::byteWidth(split->getKernelDataType()) < (dual ? 8u : 4u))
            throw QN_ERROR(LIDAR_HEADER_CHUNK)("bad split float channel");
        // Mantissa, exponent and sign each take a decoder channel. This count must agree with what
        // the second loop fills in.
        needed += 3;
    }
    WaveletDecoderChannelInfo* channels = new WaveletDecoderChannelInfo[needed];
    size_t next = 0;
    try {
        // The first pass has refused null and unknown names, so here each name leads to a stored
        // or a split channel.
        for (size_t j = 0; j < requested; ++j) {
            const char* name = layout.getChannel(j).getName();
            if (const WaveletDecoderChannelInfo* stored = getChannel(name)) {
                channels[next].init(*stored, used);
                channels[next++].setupConvert(WaveletChannelInfo::ACTION_CONVERT, j);
                continue;
            }
            const WaveletDecoderChannelInfo* split = getSplitChannel(name);
            // The three parts stay next to each other in stored order, where mergeSplitFloats()
            // looks for them, and share the layout index j.
            for (int part = 0; part < 3; ++part) {
                channels[next].init(split[part], used);
                channels[next++].setupConvert(WaveletChannelInfo::ACTION_MERGE, j);
            }
        }
    } catch (...) {
        delete[] channels;
        throw;
    }
    size_t count = 0;
    PointRange* ranges = nullptr;
    try {
        ranges = getPointRanges(level, bounds, count);
    } catch (...) {
        delete[] channels;
        throw;
    }
    const int64_t pointsAtLevel = m_numPoints > 0 ? ((m_numPoints - 1) >> level) + 1 : 0;
    WaveletDecoder* decoder = new WaveletDecoder(m_version, used, needed, channels, m_batchSize,
                                                 pointsAtLevel, count, ranges);
    try {
        // The levels left out already account for part of the thinning, so the decoder gets the
        // rest: 0.3 at level 1 becomes 0.6.
        decoder->init(bounds, std::ldexp(fraction, int(level)), layout, delegate);
    } catch (...) {
        // The decoder owns the channels and ranges from its construction on, so they must not be
        // freed here a second time.
        decoder->release();
        throw;
    }
    return decoder;
}

}  // namespace Quenlo
