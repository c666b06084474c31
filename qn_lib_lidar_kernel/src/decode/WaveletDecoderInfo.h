#pragma once

// The decoder's description of a LiDAR file: point count, levels, channels with the locations
// of their subbands, spatial index and bounds. It answers which point ranges a query needs at
// which resolution and how much work that is.

#include <cstddef>
#include <cstdint>

#include "Base.h"
#include "ChannelInfo.h"
#include "RTree.h"
#include "Stream.h"

namespace Quenlo {

class PointInfo;
class PointIterator;
class ProgressDelegate;

class WaveletDecoderInfo {
public:
    struct PointRange {
        int64_t start;
        int64_t length;
    };

    explicit WaveletDecoderInfo(uint32_t version) : m_version(version) {}
    WaveletDecoderInfo(const WaveletDecoderInfo&) = delete;
    WaveletDecoderInfo& operator=(const WaveletDecoderInfo&) = delete;
    ~WaveletDecoderInfo();

    // Reads the wavelet header, the spatial index and the C x S subband chunks.
    void load(StreamReader& reader, int64_t& remaining);

    uint32_t getVersion() const { return m_version; }
    int64_t getNumPoints() const { return m_numPoints; }
    size_t getNumSubbands() const { return m_numSubbands; }
    size_t getNumChannels() const { return m_numChannels; }
    size_t getBatchSize() const { return m_batchSize; }
    size_t getPointsPerBlock() const { return m_pointsPerBlock; }
    int64_t getIndexLength() const { return m_indexLength; }
    const Bounds& getBounds() const { return m_bounds; }
    const RTree* getIndex() const { return m_index.get(); }

    const WaveletDecoderChannelInfo* getChannel(const char* name) const;
    const WaveletDecoderChannelInfo& getChannel(size_t index) const { return m_channels[index]; }
    WaveletDecoderChannelInfo* getChannels() { return m_channels; }
    const WaveletDecoderChannelInfo* getChannels() const { return m_channels; }
    // The mantissa record of the split float "@f|" or "@d|" + name.
    const WaveletDecoderChannelInfo* getSplitChannel(const char* name) const;

    // The level skip a fraction selects: floor(-log2 f) within 0..S-1, 0 when not finite.
    size_t getLevel(double fraction) const;
    // A new array (XDEALLOC) of the merged point ranges at `level` covering `bounds`.
    PointRange* getPointRanges(size_t level, const Bounds& bounds, size_t& count) const;
    double getTotalWork(const Bounds& bounds, double fraction) const;
    // A new iterator (count 1, the caller's) over `bounds` thinned to `fraction` in `layout`.
    PointIterator* createIterator(const Bounds& bounds, double fraction, const PointInfo& layout,
                                  ProgressDelegate* delegate) const;

    // Merges sorted ranges in place: a gap of less than `gap` points joins two ranges.
    static size_t mergeRanges(PointRange* ranges, size_t count, int64_t gap);

private:
    uint32_t m_version;
    int64_t m_numPoints = 0;
    size_t m_numChannels = 0;
    size_t m_batchSize = 0;
    Bounds m_bounds;
    ObjectPtr<RTree> m_index;
    size_t m_numSubbands = 0;
    WaveletDecoderChannelInfo* m_channels = nullptr;
    size_t m_pointsPerBlock = 0;
    int64_t m_indexLength = 0;
};

}  // namespace Quenlo
