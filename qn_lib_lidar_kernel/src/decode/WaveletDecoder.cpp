/*
 * Turns the stored subbands of the requested channels into points, one step at a time. begin()
 * builds a chain of sources per channel: a low-pass leaf, then a pipe stage for each high-pass
 * leaf, from coarse to fine. getNextPoints() takes steps from nextBatch(), which walks the point
 * ranges; decode() fills the leaves ahead, pulls the chains, converts their samples into the
 * shared batch and joins split floats. All chains must stand at the same position, because sample
 * i of each channel belongs to point i.
 */
#include "WaveletDecoder.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "ChunkHeader.h"
#include "Stream.h"

namespace Quenlo {

namespace {

constexpr size_t kStreamBuffer = 16384;
// Points of one parallel step: a few batches at once, so the channel tasks meet less often.
// The sources deliver the same samples whatever they are asked for at a time.
constexpr size_t kStepPoints = 65536;
// Files below this version store a length for each bit plane of a subblock, the others one length
// for all planes.
constexpr uint32_t kNewPlaneLengths = 0x04000004;

[[noreturn]] void endsEarly() { throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("channel data ends early"); }

}  // namespace

// A step is 1 to 16 whole batches. A batch of 8192 gives 8 and a step of 65536; 1000 would give
// 65, is held to 16 and makes 16000; 100000 gives 0, is raised to 1 and stays 100000. m_stepSize
// reads m_batchSize, so that member must be declared before it.
WaveletDecoder::WaveletDecoder(uint32_t version, size_t numSubbands, size_t numChannels,
                               WaveletDecoderChannelInfo* channels, size_t batchSize,
                               int64_t pointsAtLevel, size_t numRanges,
                               WaveletDecoderInfo::PointRange* ranges)
    : m_version(version),
      m_numSubbands(numSubbands),
      m_numChannels(numChannels),
      m_channels(channels),
      m_readers(numChannels * numSubbands),
      m_sources(numChannels),
      m_counts(numChannels),
      m_failures(numChannels),
      m_batchSize(std::max<size_t>(batchSize, 1)),
      m_stepSize(m_batchSize *
                 std::max<size_t>(1, std::min<size_t>(16, kStepPoints / m_batchSize))),
      m_pointsAtLevel(pointsAtLevel),
      m_numRanges(numRanges),
      m_ranges(ranges) {}

WaveletDecoder::~WaveletDecoder() {
    // The leaves hold plain pointers to the readers, so the sources are destroyed first.
    m_sources.clear();
    m_readers.clear();
    delete[] m_channels;
    XDEALLOC(m_ranges);
}

void WaveletDecoder::init(const Bounds& bounds, double fraction, const PointInfo& layout,
                          ProgressDelegate* delegate) {
    PointReaderIterator::init(bounds, fraction, layout, delegate);
    // Without ranges no chain or batch is set up; nextBatch() then returns 0 before it touches
    // either.
    if (m_numRanges == 0) return;
    m_batch.init(layout, m_stepSize);
    begin(m_ranges[0].start);
}

template <class Fn>
void WaveletDecoder::forEachChannel(const Fn& fn) {
    // Each task writes just its own slot, so no lock is needed. An exception that left the loop
    // body would make TBB cancel the remaining channels, and which failure came out would depend
    // on timing.
    std::fill(m_failures.begin(), m_failures.end(), nullptr);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m_numChannels, 1),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t c = range.begin(); c != range.end(); ++c) {
                              try {
                                  fn(c);
                              } catch (...) {
                                  m_failures[c] = std::current_exception();
                              }
                          }
                      });
    for (const std::exception_ptr& failure : m_failures)
        if (failure) std::rethrow_exception(failure);
}

void WaveletDecoder::begin(int64_t start) {
    const size_t used = m_numSubbands;
    m_leaves.clear();
    for (size_t c = 0; c < m_numChannels; ++c) {
        WaveletDecoderChannelInfo& channel = m_channels[c];
        m_sources[c].reset();
        std::unique_ptr<SubbandSource> chain;
        try {
            for (size_t s = 0; s < used; ++s) {
                // A reader of its own for each subband, so that the subbands of one channel
                // decode ahead at once.
                std::unique_ptr<SubblockReader>& reader = m_readers[c * used + s];
                reader.reset(SubblockReader::create(
                    channel.getKernelDataType(), channel.getTransform(), channel.getName(),
                    channel.getSubblockSize(), m_version < kNewPlaneLengths));
                const WaveletDecoderChannelInfo::SubbandInfo& band = channel.getSubband(s);
                std::unique_ptr<StreamReader> data(new StreamReader());
                data->init(band.data, kStreamBuffer);
                std::unique_ptr<StreamReader> headers;
                // A subband without a header stream of its own has its headers in the data stream,
                // and the leaf is given that one object in both roles.
                if (band.headers.getIO()) {
                    headers.reset(new StreamReader());
                    headers->init(band.headers, kStreamBuffer);
                }
                // The sources own their streams from the call on, also when they fail; so does
                // a pipe stage its two children.
                StreamReader* headerStream = headers ? headers.release() : data.get();
                // The counts follow from halving with the odd sample going to the low-pass side.
                // For 10 points and 3 subbands the low-pass leaf has (9 >> 2) + 1 = 3 samples, and
                // the high-pass leaves have (4 + 1) / 2 = 2 and (9 + 1) / 2 = 5, together 10
                // again.
                const int64_t top = m_pointsAtLevel - 1;
                if (s == 0) {
                    chain.reset(SubbandSource::createSubbandReader(
                        reader.get(), 0, false, headerStream, data.release(),
                        m_pointsAtLevel > 0 ? (top >> (used - 1)) + 1 : 0));
                    // The list borrows the leaf, which its chain goes on owning. With 3 subbands
                    // the depths are 2, 2 and 1, as the two coarsest bands are equally deep.
                    m_leaves.push_back({chain.get(), used - 1});
                    continue;
                }
                const int64_t count = m_pointsAtLevel > 0 ? ((top >> (used - 1 - s)) + 1) / 2 : 0;
                std::unique_ptr<SubbandSource> high(SubbandSource::createSubbandReader(
                    reader.get(), s - 1, true, headerStream, data.release(), count));
                m_leaves.push_back({high.get(), used - s});
                chain.reset(
                    SubbandSource::createPipeStage(m_batchSize, chain.release(), high.release()));
            }
        } catch (...) {
            // The unfinished chain is destroyed when the exception leaves, and the list must not
            // keep pointers into it.
            m_leaves.clear();
            throw;
        }
        m_sources[c] = std::move(chain);
        WaveletChannelInfo& info = channel;
        info.getSamples().resize(m_stepSize);
    }
    forEachChannel([&](size_t c) { m_sources[c]->begin(start); });
}

void WaveletDecoder::seek(int64_t position) {
    forEachChannel([&](size_t c) { m_sources[c]->seek(position); });
}

void WaveletDecoder::end() {
    // The borrowed leaf pointers go first, then the sources, and last the readers they decode
    // through.
    m_leaves.clear();
    for (size_t c = 0; c < m_numChannels; ++c) {
        if (m_sources[c]) m_sources[c]->end();
        m_sources[c].reset();
    }
    for (std::unique_ptr<SubblockReader>& reader : m_readers) reader.reset();
}

size_t WaveletDecoder::decodeChannel(size_t c, PointData& points, size_t n) {
    WaveletDecoderChannelInfo& channel = m_channels[c];
    ChannelData& samples = channel.getSamples();
    if (samples.getNumSamples() < n) samples.resize(n);
    // Fewer than n samples come back at the end of the signal, and just those are converted. They
    // also stay in the channel's buffer, where mergeSplitFloats() picks them up.
    const size_t count = m_sources[c]->get(samples.getData(), n);
    channel.convertFromKernel(points, count);
    return count;
}

void WaveletDecoder::mergeSplitFloats(PointData& points, size_t n) {
    // A split float is three neighbouring channels, mantissa first. This runs after the channel
    // tasks have finished, since it reads the samples of all three. The bound is written as c + 2
    // so that it cannot wrap with fewer than two channels.
    for (size_t c = 0; c + 2 < m_numChannels; ++c) {
        const WaveletDecoderChannelInfo& mantissa = m_channels[c];
        if (mantissa.getAction() != WaveletChannelInfo::ACTION_MERGE) continue;
        const bool dual = std::strncmp(mantissa.getName(), "@d|", 3) == 0;
        // The exponent and sign parts are read as SINT16: a wider kernel is narrowed first.
        const ChannelData* parts[2];
        for (int part = 0; part < 2; ++part) {
            const ChannelData& samples = m_channels[c + 1 + size_t(part)].getSamples();
            parts[part] = &samples;
            if (samples.getDataType() == DATATYPE_SINT16) continue;
            ChannelInfo narrow;
            narrow.init("", DATATYPE_SINT16, 0);
            m_narrowed[part].init(narrow, std::max<size_t>(n, 1));
            ChannelData::convert(m_narrowed[part], 0, samples, 0, n);
            parts[part] = &m_narrowed[part];
        }
        ChannelInfo merged;
        merged.init(mantissa.getName(), dual ? DATATYPE_FLOAT64 : DATATYPE_FLOAT32, 0);
        m_merged.init(merged, std::max<size_t>(n, 1));
        WaveletChannelInfo::mergeSamples(mantissa.getSamples(), *parts[0], *parts[1], m_merged, n);
        ChannelData::convert(points.getChannel(mantissa.getIndex()), 0, m_merged, 0, n);
        // Together with the loop's own step this passes the two parts, which carry the merge
        // action as well and would otherwise be taken for mantissas.
        c += 2;
    }
}

void WaveletDecoder::decodeAhead(size_t n) {
    // Every subband of every channel is a task of its own: the finest subbands hold most of a
    // channel's work, so no one channel bounds the step. A leaf's share of n points is n
    // halved by its depth, and a few samples more for the lifting steps' reach.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m_leaves.size(), 1),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i) {
                              try {
                                  // For a step of 65536 points a leaf at depth 2 is asked for
                                  // 16384 + 8 samples.
                                  m_leaves[i].source->decodeAhead((n >> m_leaves[i].depth) + 8);
                              } catch (...) {
                                  // Memory ran out: the channel's own pass decodes the rest
                                  // and meets any failure there.
                              }
                          }
                      });
}

size_t WaveletDecoder::decode(PointData& points, size_t n) {
    decodeAhead(n);
    forEachChannel([&](size_t c) { m_counts[c] = decodeChannel(c, points, n); });
    const size_t count = m_numChannels ? m_counts[0] : 0;
    // Channels of unequal length would pair values of different points, so any difference from the
    // first channel is a failure.
    for (size_t c = 1; c < m_numChannels; ++c)
        if (m_counts[c] != count) endsEarly();
    mergeSplitFloats(points, count);
    return count;
}

bool WaveletDecoder::inside(size_t i) const {
    // The test uses coordinates already converted to the caller's layout. Both ends of the box
    // count as inside, and a NaN coordinate fails it.
    const double x = m_batch.getX()[i], y = m_batch.getY()[i], z = m_batch.getZ()[i];
    return m_bounds.xmin <= x && x <= m_bounds.xmax && m_bounds.ymin <= y && y <= m_bounds.ymax &&
           m_bounds.zmin <= z && z <= m_bounds.zmax;
}

// Decodes the next batch of the current range; 0 when the ranges are done.
size_t WaveletDecoder::nextBatch() {
    m_batchPos = m_batchCount = 0;
    // Ranges used up or empty from the start are passed over. The chains are moved just on
    // entering another range; within one they go on where the last step stopped, and begin() has
    // already placed them at the first.
    while (m_range < m_numRanges && m_ranges[m_range].length <= 0) {
        if (++m_range == m_numRanges) return 0;
        seek(m_ranges[m_range].start);
    }
    if (m_range >= m_numRanges) return 0;
    WaveletDecoderInfo::PointRange& range = m_ranges[m_range];
    // A step does not cross the end of a range: 100000 points with a step of 65536 are read as
    // 65536 and 34464. The length is counted down in place, and at 0 the loop above moves on.
    const size_t wanted = size_t(std::min<int64_t>(int64_t(m_stepSize), range.length));
    const size_t count = decode(m_batch, wanted);
    // A short channel would otherwise leave the range unfinished for good.
    if (count != wanted) endsEarly();
    m_batchCount = count;
    range.length -= int64_t(count);
    // Progress counts decoded points, not kept ones, which matches the sum getTotalWork() gives.
    // Cancelling is noticed once per step.
    if (m_delegate) {
        if (m_delegate->getCancelled()) throw QN_ERROR(LIDAR_CANCELLED)("operation cancelled.");
        m_delegate->updateCompleted(double(count), "reading QG4 file");
    }
    return count;
}

// The place in the batch outlives the call, so points that found no room in `out` come first next
// time. With room in `out`, a result of 0 means the ranges are done.
size_t WaveletDecoder::getNextPoints(PointData& out) {
    const size_t capacity = out.getNumSamples();
    size_t written = 0;
    while (written < capacity) {
        if (m_batchPos == m_batchCount && nextBatch() == 0) break;
        // One run of consecutive kept points, as long as `out` has room.
        size_t run = 0, first = 0;
        // Dropped points before a run are skipped, and the one that ends it is already consumed.
        // If points 3, 4 and 6 are kept and 5 is not, the first pass copies two from 3 and the
        // next starts looking at 6.
        while (m_batchPos < m_batchCount && written + run < capacity) {
            const size_t i = m_batchPos++;
            // keepNext() is asked just about points inside the box, so the thinning applies to
            // those and not to everything decoded.
            const bool kept = inside(i) && keepNext();
            if (kept) {
                if (run == 0) first = i;
                ++run;
            } else if (run > 0) {
                break;
            }
        }
        if (run > 0) PointData::copy(out, written, m_batch, first, run);
        written += run;
    }
    return written;
}

}  // namespace Quenlo
