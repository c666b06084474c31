#pragma once

// The iterator over a QG4 LiDAR file's points: decodes batches of every requested channel in
// parallel (first the subblocks of every subband of every channel, one task each, then the
// inverse wavelet and the conversion into the caller's layout, one task per channel), keeps
// the points inside the query box and thins them to the fraction. Results do not depend on
// the thread count, and a failure of any channel task is rethrown on the calling thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "ChannelInfo.h"
#include "PointIterator.h"
#include "PointSource.h"
#include "SubbandSource.h"
#include "SubblockReader.h"
#include "WaveletDecoderInfo.h"

namespace Quenlo {

class WaveletDecoder : public PointReaderIterator {
public:
    // Takes the channels (delete[]) and the ranges (XDEALLOC).
    WaveletDecoder(uint32_t version, size_t numSubbands, size_t numChannels,
                   WaveletDecoderChannelInfo* channels, size_t batchSize, int64_t pointsAtLevel,
                   size_t numRanges, WaveletDecoderInfo::PointRange* ranges);
    ~WaveletDecoder() override;

    void init(const Bounds& bounds, double fraction, const PointInfo& layout,
              ProgressDelegate* delegate);
    size_t getNextPoints(PointData& out) override;

    // Builds and starts every channel's chain at `start` (a point index at the decoded level).
    void begin(int64_t start);
    void seek(int64_t position);
    // The next n samples of every channel into `points`; returns the count decoded.
    size_t decode(PointData& points, size_t n);
    void end();

private:
    // Runs fn(c) for every decoder channel in parallel; the first failure by channel order is
    // rethrown here after the loop.
    template <class Fn>
    void forEachChannel(const Fn& fn);
    // Lets every subband reader decode the subblocks of its share of the next n points, in
    // parallel.
    void decodeAhead(size_t n);
    size_t decodeChannel(size_t c, PointData& points, size_t n);
    void mergeSplitFloats(PointData& points, size_t n);
    bool inside(size_t i) const;
    size_t nextBatch();

    uint32_t m_version;
    size_t m_numSubbands;
    size_t m_numChannels;
    WaveletDecoderChannelInfo* m_channels;
    std::vector<std::unique_ptr<SubblockReader>> m_readers;  // by channel, then subband
    // The subband readers of all chains, each with how often its signal is halved below the
    // decoded level.
    struct Leaf {
        SubbandSource* source;
        size_t depth;
    };
    std::vector<Leaf> m_leaves;
    std::vector<std::unique_ptr<SubbandSource>> m_sources;
    std::vector<size_t> m_counts;
    std::vector<std::exception_ptr> m_failures;
    size_t m_batchSize;
    size_t m_stepSize;  // points decoded per parallel step, whole batches
    int64_t m_pointsAtLevel;
    size_t m_numRanges;
    WaveletDecoderInfo::PointRange* m_ranges;
    size_t m_range = 0;
    PointData m_batch;
    ChannelData m_merged;
    ChannelData m_narrowed[2];
    size_t m_batchPos = 0;
    size_t m_batchCount = 0;
};

}  // namespace Quenlo
