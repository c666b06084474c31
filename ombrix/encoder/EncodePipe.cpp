/*
 * Runs one encoding pass at a time. Strips are read from the source, converted to integers and
 * pushed through a chain of per-level segments, whose output rows gather in per-subband blocks one
 * subblock row high. drain() turns filled blocks into jobs in the iterator's order, the jobs code
 * their subblocks in tasks when there are several threads, and handOver() gives the results to the
 * algorithm in launch order. A pass before the last may keep coded subblocks within a byte budget,
 * and the last pass restores these instead of coding them again, so the kept list outlives a call
 * of encode().
 */
#include "EncodePipe.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "MSE_LUT.h"
#include "PipeSubblockIter.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlg.h"
#include "QG3Status.h"
#include "QG3StatusDelegate.h"
#include "QG3SubblockData.h"
#include "QNIImageStage.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// The types convertBand() has a case for; encode() refuses a source with any other type before it
// opens it.
bool convertible(QNIDataType type) {
    return type == QNIDataType::UINT8 || type == QNIDataType::SINT8 ||
           type == QNIDataType::UINT16 || type == QNIDataType::SINT16 ||
           type == QNIDataType::FLOAT32;
}

template <typename T>
void widen(const void* src, uint32_t n, int32_t* out) {
    const T* s = static_cast<const T*>(src);
    for (uint32_t i = 0; i < n; ++i) out[i] = int32_t(s[i]);
}

// Turns a sample into a bin number counted from the minimum, rounded to the nearest. With minimum
// 0, maximum 100 and step 0.5, 10.3 gives 20.6 and so 21, while 250 is clamped to 100 and gives
// 200.
void quantise(const float* s, uint32_t n, const QuantizationInfo& q, int32_t* out) {
    // A NaN in `third` means that the band has no such special value.
    const bool noData = !std::isnan(q.third);
    for (uint32_t i = 0; i < n; ++i) {
        const float x = s[i];
        // Tested before the clamp, since the special value may lie outside the range and would
        // otherwise turn into an ordinary bin at one of its ends.
        if (noData && x == q.third) {
            out[i] = -42;
            continue;
        }
        const float clamped = std::min(std::max(x, q.minimum), q.maximum);
        const float quotient = (clamped - q.minimum) / q.step;
        // The half is added in double: in float, the largest value below 0.5 plus 0.5 rounds to 1,
        // which would put the sample one bin too high.
        out[i] = int32_t(std::floor(double(quotient) + 0.5));
    }
}

// One item of a loop body; what it throws becomes its status, so that nothing leaves a worker
// thread.
template <typename Fn>
QNStatus itemStatus(const Fn& fn, uint32_t i) {
    return qnUtilGuarded([&] { return fn(i); }, QN_STS_QG3_UNHANDLED_EXCEPTION,
                         QN_STS_QG3_OUT_OF_MEMORY);
}

// Runs fn(0 .. n-1) as a parallel loop of grain 1 in the current task arena, or in order on
// this thread for one item or one thread; the first failure in index order.
template <typename Fn>
QNStatus forEach(uint32_t n, int threads, const Fn& fn) {
    // One slot per item lets the workers write without a lock. A failure does not stop the other
    // items, and the scan afterwards goes by index, so the status returned does not depend on
    // which task ran first.
    std::vector<QNStatus> statuses(n, QN_STS_SUCCESS);
    if (n > 1 && threads != 1) {
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, n, 1),
            [&](const tbb::blocked_range<uint32_t>& range) {
                for (uint32_t i = range.begin(); i != range.end(); ++i) {
                    statuses[i] = itemStatus(fn, i);
                }
            },
            tbb::auto_partitioner());
    } else {
        for (uint32_t i = 0; i < n; ++i) statuses[i] = itemStatus(fn, i);
    }
    for (QNStatus status : statuses) {
        if (status != 0) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

// A coded subblock as the first pass left it: every plane record that is not all zero, with the
// bytes of all of them in one block.
struct EncodePipe::Kept {
    struct Plane {
        // Position in the subblock's plane array, band * kPlanes + plane; prune() gets the two
        // back by division and remainder.
        uint32_t slot;
        // Start of the bytes in `data`. It has to be recomputed whenever `data` is compacted, as
        // prune() does.
        uint32_t offset;
        uint32_t length;
        uint32_t keyId;
        uint16_t mse;
        uint8_t flags;
        // Tells a record that had a byte pointer from one that had a length but none; only the
        // former has a share of `data`.
        bool bytes;
    };
    uint8_t subband = 0;
    uint32_t index = 0;
    uint16_t bands = 0;
    std::vector<Plane> planes;
    std::vector<uint8_t> data;

    // A record as init leaves it: nothing to keep.
    static bool blank(const QG3PlaneData& p) {
        return p.m_bytes == nullptr && p.m_length == 0 && p.m_keyId == 0 && p.m_mse == 0 &&
               p.m_flags == 0;
    }

    // Throws std::bad_alloc.
    void take(const QG3SubblockData& subblock) {
        subband = subblock.getSubband();
        index = subblock.getSubblockIndex();
        bands = subblock.getNumBands();
        const QG3PlaneData* all = subblock.getPlanes();
        // Counted first so that both vectors are reserved once. cost() charges capacity, so
        // vectors grown step by step could use up the budget with unused room.
        size_t total = 0, records = 0;
        for (uint32_t i = 0; i < uint32_t(bands) * QG3SubblockData::kPlanes; ++i) {
            const QG3PlaneData& p = all[i];
            if (blank(p)) continue;
            ++records;
            if (p.m_bytes != nullptr) total += p.m_length;
        }
        planes.reserve(records);
        data.reserve(total);
        for (uint32_t i = 0; i < uint32_t(bands) * QG3SubblockData::kPlanes; ++i) {
            const QG3PlaneData& p = all[i];
            if (blank(p)) continue;
            // The offset is the size of `data` before this plane's bytes are appended, so the
            // record must come first: planes of 10, 0 and 5 bytes get the offsets 0, 10 and 10.
            planes.push_back(Plane{i, uint32_t(data.size()), p.m_length, p.m_keyId, p.m_mse,
                                   p.m_flags, p.m_bytes != nullptr});
            if (p.m_bytes != nullptr) data.insert(data.end(), p.m_bytes, p.m_bytes + p.m_length);
        }
    }

    // The conglomerations the first pass found, and per band the last slot still kept.
    std::vector<QG3OptAlg::IndexedRun> runs;
    // Empty until the first prune(), which starts each band at its last plane; -1 means that
    // nothing of the band is left. The values only go down.
    std::vector<int8_t> cuts;
    // The lowest slope of the runs the last look left before a band's stop: floors no higher
    // than it stop no further run, so a look then would find what the last one found.
    float lowest = -HUGE_VALF;

    // Drops the planes the last pass will not write: those after a band's last conglomeration
    // and from its first one below the band's slope floor on. Answers the bytes freed; throws
    // std::bad_alloc.
    // `next` and `stopped` are scratch room.
    uint64_t prune(const std::vector<float>& floors, std::vector<int8_t>& next,
                   std::vector<uint8_t>& stopped) {
        const int8_t all = int8_t(QG3SubblockData::kPlanes - 1);
        if (cuts.empty()) cuts.assign(bands, all);
        next.assign(bands, int8_t(-1));
        stopped.assign(bands, 0);
        // With no run left it stays at HUGE_VALF, which no floor exceeds, so keepWanted() passes
        // this subblock over from then on.
        lowest = HUGE_VALF;
        for (const QG3OptAlg::IndexedRun& run : runs) {
            if (run.band >= bands || stopped[run.band]) continue;
            // The first run below the floor closes its band, even if a later one is steeper. With
            // floor 2 and slopes 5, 3, 1, 4 ending at planes 1, 3, 5, 7, the band is kept up to
            // plane 3 and `lowest` takes in 3.
            if (run.slope < floors[run.band]) {
                stopped[run.band] = 1;
                continue;
            }
            next[run.band] = run.end;
            lowest = std::min(lowest, run.slope);
        }
        bool lower = false;
        for (uint16_t b = 0; b < bands; ++b) {
            // A cut never moves back up, as the planes behind an earlier one are no longer here.
            next[b] = std::min(next[b], cuts[b]);
            lower = lower || next[b] < cuts[b];
        }
        if (!lower) return 0;
        auto dropped = [&](const Plane& p) {
            // Compared as int, because next may be -1: against an unsigned remainder it would
            // become the largest number and nothing would be dropped.
            return int(p.slot % QG3SubblockData::kPlanes) > next[p.slot / QG3SubblockData::kPlanes];
        };
        size_t freed = 0;
        bool any = false;
        for (const Plane& p : planes) {
            if (!dropped(p)) continue;
            any = true;
            if (p.bytes) freed += p.length;
        }
        // The copy is made on the thread that hands subblocks over: only when it frees a good
        // share, or records alone.
        if (!any || (freed > 0 && freed * 4 < data.size())) return 0;
        // Recorded only when the planes really go, so that after one of the early returns a later
        // look still finds them. Of 1000 bytes of data, a saving of 200 is passed up (800 < 1000),
        // and one of 250 is taken.
        cuts = next;
        const uint64_t before = cost();
        std::vector<Plane> keptPlanes;
        std::vector<uint8_t> keptData;
        size_t records = 0, total = 0;
        for (const Plane& p : planes) {
            if (dropped(p)) continue;
            ++records;
            if (p.bytes) total += p.length;
        }
        keptPlanes.reserve(records);
        keptData.reserve(total);
        for (const Plane& p : planes) {
            if (dropped(p)) continue;
            Plane moved = p;
            moved.offset = uint32_t(keptData.size());
            if (p.bytes)
                keptData.insert(keptData.end(), data.begin() + p.offset,
                                data.begin() + p.offset + p.length);
            keptPlanes.push_back(moved);
        }
        // New vectors are swapped in because erasing in place would keep the old capacity, and so
        // neither free memory nor lower cost().
        planes.swap(keptPlanes);
        data.swap(keptData);
        return before - cost();
    }

    // Measures capacity, not size. While a pass keeps subblocks, m_keptBytes is the sum of these
    // values, so a change to a kept subblock must be booked there as the difference between before
    // and after.
    uint64_t cost() const {
        // The allocator's own share of the three blocks, roughly.
        return sizeof(Kept) + planes.capacity() * sizeof(Plane) + data.capacity() +
               runs.capacity() * sizeof(QG3OptAlg::IndexedRun) + cuts.capacity() + 80;
    }

    // The subblock as the pipe handed it over: same geometry, same plane records, the bytes
    // owned by the subblock.
    QNStatus restore(QG3SubblockData& subblock, const QG3ImageInfo& info) const {
        if (QNStatus status = subblock.init(bands)) return status;
        subblock.setSubbandSubblockIndex(subband, index, info);
        QG3PlaneData* all = subblock.getPlanes();
        // Slots without a record, whether blank when taken or pruned since, stay as init() left
        // them.
        for (const Plane& rec : planes) {
            QG3PlaneData& plane = all[rec.slot];
            if (rec.bytes && rec.length > 0) {
                QG3PlaneData source{};
                source.m_bytes = const_cast<unsigned char*>(data.data() + rec.offset);
                source.m_length = rec.length;
                source.m_keyId = rec.keyId;
                source.m_mse = rec.mse;
                // The bytes belong to `data`, so the temporary record must not claim to own them.
                source.m_flags = uint8_t(rec.flags & ~QG3PlaneData::FLAG_OWNED);
                if (QNStatus status = plane.performDeepCopy(source)) return status;
                // The copy belongs to the subblock, whoever owned the bytes when they were taken,
                // so the recorded flags come back with the ownership flag set.
                plane.m_flags = uint8_t(rec.flags | QG3PlaneData::FLAG_OWNED);
            } else {
                // No bytes to copy: the other fields are still restored, and the ownership flag is
                // cleared because there is nothing to own.
                plane.m_bytes = nullptr;
                plane.m_length = rec.length;
                plane.m_keyId = rec.keyId;
                plane.m_mse = rec.mse;
                plane.m_flags = uint8_t(rec.flags & ~QG3PlaneData::FLAG_OWNED);
            }
        }
        return QN_STS_SUCCESS;
    }
};

// One subblock row of one subband on its way from the transform to the algorithm: its
// coefficients, taken out of the subband buffer, and its coded subblocks.
struct EncodePipe::Job {
    uint8_t subband = 0;
    uint32_t rows = 0;
    // Also the distance between two rows of a band's coefficients; column c starts at c times the
    // subblock size within the row.
    uint32_t width = 0;
    uint32_t columns = 0;
    uint32_t index0 = 0;
    // The handover number of the first column.
    uint64_t first = 0;
    bool skip = false;
    bool keep = false;
    // Coefficients over all bands. launch() adds this number to m_inFlight and retire() takes the
    // same number off again.
    uint64_t values = 0;
    MSE_LUT lut;
    std::vector<std::vector<int32_t>> coefficients;  // per band
    std::vector<std::unique_ptr<QG3SubblockData>> subblocks;
    std::vector<std::unique_ptr<Kept>> kept;
    // One slot per column, written by that column's task alone and read after the group has been
    // waited for.
    std::vector<QNStatus> statuses;
    // Columns not yet coded. Zero lets the job be collected without a long wait, but the group
    // must still be waited for.
    std::atomic<uint32_t> remaining{0};
    // TBB requires a wait on a group that was given tasks before it is destroyed; `started`
    // records whether there were any.
    tbb::task_group group;
    bool started = false;
};

EncodePipe::EncodePipe(QG3StatusDelegate& status, const QG3ImageInfo& info, QG3OptAlg& alg,
                       QNIImageStage& source, int stripHeight, int clampLow, int clampHigh,
                       uint8_t safeLevels, int threads)
    : m_status(status),
      m_info(info),
      m_alg(alg),
      m_source(source),
      m_stripHeight(stripHeight),
      m_clampLow(clampLow),
      m_clampHigh(clampHigh),
      m_safeLevels(safeLevels),
      m_threads(threads) {
    const uint64_t total = info.getTotalNumSubblocks();
    const int passes = alg.getNumPasses();
    // Each subblock is reported once per pass, so the steps add up to 1: 1000 subblocks in 2
    // passes make steps of 1/2000.
    m_status.setStepSize(total > 0 ? 1.0 / (double(total) * passes) : 0.0);
    // The division is by integers, so below 16384 subblocks the value is 0; 40000 subblocks in 2
    // passes give 2 * 2 = 4.
    m_status.setProgressChock(uint32_t(total / 16384) * uint32_t(passes));
}

EncodePipe::~EncodePipe() { abandon(); }

QNStatus EncodePipe::alloc() {
    const uint8_t levels = m_info.getNumLevels();
    const uint16_t bands = m_info.getNumBands();
    try {
        m_subbands.assign(m_info.getNumSubbands(), Subband{});
        for (uint8_t s = 0; s < m_info.getNumSubbands(); ++s) {
            m_subbands[s].width = m_info.getSubband(s).width;
            m_subbands[s].height = m_info.getSubband(s).height;
            m_subbands[s].blocks.resize(bands);
            m_subbands[s].spare.resize(bands);
            m_subbands[s].received.assign(bands, 0);
        }
        m_segs.clear();
        m_clamped.clear();
        m_overflow.clear();
        uint32_t width = m_info.getWidth();
        for (uint8_t k = 0; k < levels; ++k) {
            // Each level takes the low half of the one before, rounded up: a width of 5 is
            // followed by 3 and then 2.
            m_segs.push_back(std::make_unique<FPipeSeg>(k, width, bands, *this));
            width = (width + 1) / 2;
        }
        // A row of scratch for each level and band, since the bands are transformed by tasks that
        // run side by side and must not share one.
        m_clamped.assign(size_t(levels) * bands, std::vector<int32_t>(m_info.getWidth() + 1));
        m_overflow.assign(size_t(levels) * bands, std::vector<int32_t>(m_info.getWidth() + 1));
        m_input.assign(bands, std::vector<int32_t>(size_t(m_info.getWidth()) *
                                                   uint32_t(std::max(m_stripHeight, 1))));
        m_order = std::make_unique<PipeSubblockIter>();
    } catch (const std::bad_alloc&) {
        dealloc();
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    if (!m_order->init(m_info)) {
        dealloc();
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    m_order->begin();
    m_launched = 0;
    m_handed = 0;
    m_inFlight = 0;
    // About two full-width subblock rows of every band may be coded while the transform goes
    // on: with one, the finest level's three subbands alone fill it, and the thread that runs
    // the transform waits for their coding.
    m_window =
        std::max<uint64_t>(1, 2 * uint64_t(m_info.getWidth()) * m_info.getSubblockSize() * bands);
    return QN_STS_SUCCESS;
}

void EncodePipe::abandon() {
    for (auto& job : m_jobs) {
        // The tasks hold references to the job and to this object, so they must be done before
        // either goes away; the destructor relies on this too.
        if (job->started) job->group.wait();
    }
    m_jobs.clear();
    m_emptied.clear();
    m_inFlight = 0;
}

void EncodePipe::dealloc() {
    abandon();
    m_segs.clear();
    m_subbands.clear();
    m_input.clear();
    m_clamped.clear();
    m_overflow.clear();
    m_order.reset();
}

// Appends one row to the band's newest block and opens another when that is full, so that launch()
// can take a whole subblock row by moving a vector. At width 100 and subblock size 64 a block
// holds 6400 values, and the 65th row opens the next. Only entries of the given band are touched,
// which lets tasks for different bands call this at once.
void EncodePipe::store(uint8_t subband, uint16_t band, const int32_t* values) {
    Subband& sb = m_subbands[subband];
    if (sb.width > 0) {
        const size_t block = size_t(sb.width) * m_info.getSubblockSize();
        std::deque<std::vector<int32_t>>& blocks = sb.blocks[band];
        if (blocks.empty() || blocks.back().size() >= block) {
            std::vector<std::vector<int32_t>>& spare = sb.spare[band];
            std::vector<int32_t> next;
            if (!spare.empty()) {
                next = std::move(spare.back());
                spare.pop_back();
            }
            next.reserve(block);
            blocks.push_back(std::move(next));
        }
        blocks.back().insert(blocks.back().end(), values, values + sb.width);
    }
    // Counted for a subband of width 0 as well, since drain() waits for the row count whatever the
    // width.
    ++sb.received[band];
}

void EncodePipe::row(uint8_t level, uint16_t band, bool high, const int32_t* values) {
    const int levels = m_info.getNumLevels();
    const int step = level + 1;
    // Level 0 is the finest and gets the highest numbers. With 3 levels its base is 12 and it
    // fills subbands 9 to 12, level 1 fills 5 to 8 and level 2 fills 1 to 4; subband 0 takes the
    // final low part.
    const int base = 4 * (levels - step) + 4;
    const uint32_t lowWidth = m_segs[level]->getLowWidth();
    if (high) {
        store(uint8_t(base - 1), band, values);
        store(uint8_t(base), band, values + lowWidth);
        return;
    }
    std::vector<int32_t>& clamped = m_clamped[size_t(level) * m_info.getNumBands() + band];
    std::vector<int32_t>& overflow = m_overflow[size_t(level) * m_info.getNumBands() + band];
    for (uint32_t i = 0; i < lowWidth; ++i) {
        const int32_t v = values[i];
        // Only the clamped value goes on to the next level, and the excess gets a subband of its
        // own. With an upper limit of 1000, 1300 is split into 1000 and 300, which add up to the
        // original.
        const int32_t c = std::min(std::max(v, m_clampLow), m_clampHigh);
        clamped[i] = c;
        // Subtracted as unsigned, because the difference of two int32_t values may not fit and
        // signed overflow is undefined.
        overflow[i] = int32_t(uint32_t(v) - uint32_t(c));
    }
    store(uint8_t(base - 3), band, overflow.data());
    store(uint8_t(base - 2), band, values + lowWidth);
    if (step < levels) {
        m_segs[level + 1]->push(band, clamped.data());
    } else {
        store(0, band, clamped.data());
    }
}

void EncodePipe::feedRow(uint16_t band, const int32_t* samples) {
    // Without any level the samples themselves are subband 0.
    if (m_segs.empty()) {
        store(0, band, samples);
    } else {
        m_segs[0]->push(band, samples);
    }
}

void EncodePipe::finishBand(uint16_t band) {
    // Finest level first: the rows a level still gives out at its end are pushed into the next
    // one, which must not be finished yet.
    for (auto& seg : m_segs) seg->finish(band);
}

QNStatus EncodePipe::convertBand(const QNISceneBuffer& strip, uint16_t b, uint32_t rows) {
    const uint32_t w = m_info.getWidth();
    const QuantizationInfo* q = m_info.getQuantizationInfo();
    const QNIDataType type = strip.getPixelProps().getSample(b).getDataType();
    for (uint32_t r = 0; r < rows; ++r) {
        const void* src = strip.getSample(0, r, b);
        int32_t* out = m_input[b].data() + size_t(r) * w;
        switch (type) {
            case QNIDataType::UINT8:
                widen<uint8_t>(src, w, out);
                break;
            case QNIDataType::SINT8:
                widen<int8_t>(src, w, out);
                break;
            case QNIDataType::UINT16:
                widen<uint16_t>(src, w, out);
                break;
            case QNIDataType::SINT16:
                widen<int16_t>(src, w, out);
                break;
            case QNIDataType::FLOAT32:
                // Floating-point samples have no integer form without a range and step per band.
                if (q == nullptr) return QN_STS_QG3_FP_NEEDS_QUANTIZATION;
                quantise(static_cast<const float*>(src), w, q[b], out);
                break;
            default:
                return QN_STS_QG3_BAD_ARGUMENT;
        }
    }
    return QN_STS_SUCCESS;
}

// Launches subblock rows in the iterator's order until one is not complete. It stops there even if
// a later row of another subband is ready, because launch order is also the order of handover.
QNStatus EncodePipe::drain() {
    const uint16_t size = m_info.getSubblockSize();
    while (!m_order->m_desc.isEnd()) {
        const uint8_t s = m_order->m_desc.m_subband;
        const QG3ImageInfo::Subband& info = m_info.getSubband(s);
        const uint32_t row =
            m_order->m_desc.m_subblock / std::max<uint16_t>(info.subblockColumns, 1);
        const uint32_t first = row * size;
        const uint32_t last = std::min<uint32_t>(first + size, info.height);
        // Band 0 stands for all bands, which is right only between strips, when each band has been
        // fed the same rows. With size 64 and height 100, the first row needs 64 rows received and
        // the second, cut off by the height, needs 100.
        if (m_subbands[s].received[0] < last) return QN_STS_SUCCESS;
        if (QNStatus status = launch(s, first)) return status;
        *m_order += info.subblockColumns;
        // Collecting after each launch keeps the coefficients in flight near the window, however
        // many rows one strip completes.
        if (QNStatus status = collect(false)) return status;
    }
    return QN_STS_SUCCESS;
}

// Runs in a task when there are several threads. It writes only to its own column's entries of the
// job and of m_kept, so it needs no lock.
QNStatus EncodePipe::codeSubblock(Job& job, uint32_t c) {
    const uint16_t size = m_info.getSubblockSize();
    const uint16_t bands = m_info.getNumBands();
    const uint64_t number = job.first + c;
    auto subblock = std::unique_ptr<QG3SubblockData>(new (std::nothrow) QG3SubblockData());
    if (!subblock) return QN_STS_QG3_OUT_OF_MEMORY;
    // The handover number indexes m_kept directly, which works because both passes launch in the
    // same order and the kept subblocks are the first ones without a gap.
    if (m_alg.isLastPass() && number < m_keptCount && m_kept[number]) {
        // Coded by the first pass already: the same planes, taken from memory.
        const QNStatus status = m_kept[number]->restore(*subblock, m_info);
        // Released at once, so the kept memory shrinks as the last pass moves on.
        m_kept[number].reset();
        if (status != 0) return status;
        job.subblocks[c] = std::move(subblock);
        return QN_STS_SUCCESS;
    }
    if (QNStatus status = subblock->init(bands)) return status;
    subblock->setSubbandSubblockIndex(job.subband, job.index0 + c, m_info);
    std::vector<int*> bandRows(bands);
    for (uint16_t b = 0; b < bands; ++b) bandRows[b] = job.coefficients[b].data();
    if (m_colour && !job.skip) {
        // The transform gets its own copy of the pointer array, so bandRows still lists the bands
        // in order for encode() whatever is done to it.
        std::vector<int*> rowsCopy(bandRows);
        m_colour->transform(rowsCopy.data(), int(job.width), int(c * size),
                            int(subblock->getWidth()), int(job.rows));
    }
    if (QNStatus status =
            subblock->encode(bandRows.data(), int(job.width), int(c * size), job.lut, job.skip))
        return status;
    if (job.keep) {
        // Copied here to spread the work over the tasks; whether the copy is really held is
        // decided later, by handOver().
        auto kept = std::make_unique<Kept>();
        kept->take(*subblock);
        job.kept[c] = std::move(kept);
    }
    job.subblocks[c] = std::move(subblock);
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::launch(uint8_t subband, uint32_t firstRow) {
    const uint16_t size = m_info.getSubblockSize();
    const uint16_t bands = m_info.getNumBands();
    Subband& sb = m_subbands[subband];
    const uint32_t rows = std::min<uint32_t>(size, sb.height - firstRow);
    const size_t n = size_t(sb.width) * rows;
    for (uint16_t b = 0; b < bands; ++b) {
        // A front block that is not exactly this row means rows and launches are out of step. With
        // width 10, size 64 and height 100, the blocks must hold 640 and then 360 values.
        if (n > 0 && (sb.blocks[b].empty() || sb.blocks[b].front().size() != n))
            return QN_STS_QG3_NOTREACHED;
    }
    const QG3ImageInfo::Subband& info = m_info.getSubband(subband);
    auto job = std::make_unique<Job>();
    job->subband = subband;
    job->rows = rows;
    job->width = sb.width;
    job->columns = info.subblockColumns;
    job->index0 = m_info.getSubblockIndex(subband, uint16_t(firstRow / size), 0);
    job->first = m_launched;
    const uint8_t levels = m_info.getNumLevels();
    // Subbands 1, 5, 9 and so on hold what row() clamped off. The ones of the m_safeLevels finest
    // levels are skipped: with 3 levels and a value of 1, subband 9 is (3 - 2 = 1) and subband 5
    // is not (3 - 1 = 2).
    job->skip = subband % 4 == 1 && (levels - subband / 4) <= m_safeLevels;
    job->keep = m_keeping;
    job->values = uint64_t(n) * bands;
    // Copied for each job, since entry 0 depends on the subband and jobs of several subbands may
    // be coded at the same time.
    job->lut = *m_lut;
    job->lut[0] = MSE_LUT::band_weight(subband);
    job->subblocks.resize(job->columns);
    job->kept.resize(job->keep ? job->columns : 0);
    job->statuses.assign(job->columns, QN_STS_SUCCESS);
    job->coefficients.resize(bands);
    // The job takes the row's block; the rows that arrived after it are in the next blocks.
    for (uint16_t b = 0; b < bands && n > 0; ++b) {
        job->coefficients[b] = std::move(sb.blocks[b].front());
        sb.blocks[b].pop_front();
    }
    m_launched += job->columns;
    m_inFlight += job->values;
    Job& j = *job;
    // Set before the first task starts, which may count down at once.
    j.remaining.store(j.columns);
    m_jobs.push_back(std::move(job));
    if (m_threads > 1 && j.columns > 0) {
        // Set, with the job already in m_jobs, before any task is started, so that abandon() waits
        // for the tasks even if starting a later one throws.
        j.started = true;
        for (uint32_t c = 0; c < j.columns; ++c) {
            j.group.run([this, &j, c] {
                j.statuses[c] = itemStatus([&](uint32_t i) { return codeSubblock(j, i); }, c);
                // Comes after the status and the subblock are stored; paired with the acquire
                // loads in the collecting methods, it makes both visible to a thread that reads
                // zero.
                j.remaining.fetch_sub(1, std::memory_order_acq_rel);
            });
        }
    } else {
        for (uint32_t c = 0; c < j.columns; ++c) {
            j.statuses[c] = itemStatus([&](uint32_t i) { return codeSubblock(j, i); }, c);
        }
        j.remaining.store(0);
    }
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::handOver(Job& job) {
    for (uint32_t c = 0; c < job.columns; ++c) {
        QNStatus status = job.statuses[c];
        // A column that reports success but left no subblock must not reach the algorithm.
        if (status == 0 && !job.subblocks[c]) status = QN_STS_QG3_NOTREACHED;
        if (status == 0) {
            Kept* keptNow = nullptr;
            if (m_keeping) {
                // Kept in handover order while the budget lasts; the first that does not fit
                // ends the keeping for this pass.
                Kept* kept = job.keep ? job.kept[c].get() : nullptr;
                // Skipping one and keeping a later one would leave a gap, and m_kept is addressed
                // by handover number. So a missing copy ends the keeping just as a full budget
                // does.
                if (kept != nullptr && m_keptBytes + kept->cost() <= m_keptBudget) {
                    m_keptBytes += kept->cost();
                    m_kept.push_back(std::move(job.kept[c]));
                    keptNow = kept;
                } else {
                    m_keeping = false;
                }
            }
            QG3SubblockData& subblock = *job.subblocks[c];
            status = m_alg.isLastPass() ? m_alg.writeSubblock(subblock, false, false)
                                        : m_alg.indexSubblock(subblock, false, false);
            // Must follow indexSubblock() directly, because the runs fetched there are those of
            // the subblock indexed last.
            if (status == 0 && keptNow != nullptr) keepWanted(*keptNow);
        }
        if (status == 0) status = m_status.updateStatus();
        if (status != 0) return status;
        job.subblocks[c].reset();
        if (job.keep) job.kept[c].reset();
        ++m_handed;
    }
    return QN_STS_SUCCESS;
}

void EncodePipe::keepWanted(Kept& kept) {
    if (!m_alg.notesIndexedRuns()) return;
    const uint64_t before = kept.cost();
    kept.runs = m_alg.getIndexedRuns();
    kept.prune(m_floors, m_cutScratch, m_stopScratch);
    // Booked from cost() rather than from the answer of prune(), which leaves out the runs just
    // stored and the cuts that a first prune allocates.
    m_keptBytes = m_keptBytes - before + kept.cost();
    // About 64 times a pass, whatever the image's size.
    if (++m_sincePrune < std::max<uint64_t>(1, m_info.getTotalNumSubblocks() / 64)) return;
    // The thresholds rise as the tables fill: planes kept earlier may be dropped now.
    m_sincePrune = 0;
    m_alg.updateSlopeFloors();
    for (uint16_t b = 0; b < m_floors.size(); ++b) {
        float floor = 0.0f;
        // A band without a floor gets minus infinity, which no slope is below, so nothing of it is
        // cut.
        m_floors[b] = m_alg.getSlopeFloor(b, floor) ? floor : -HUGE_VALF;
    }
    const float highest =
        m_floors.empty() ? -HUGE_VALF : *std::max_element(m_floors.begin(), m_floors.end());
    for (const std::unique_ptr<Kept>& k : m_kept) {
        // The highest floor of any band is held against the lowest slope of any band: a quick test
        // that may let a needless look through but misses no useful one.
        if (highest <= k->lowest) continue;
        m_keptBytes -= k->prune(m_floors, m_cutScratch, m_stopScratch);
    }
}

// Retires jobs from the front only, to keep the handover order. An unfinished front job is waited
// for when everything is wanted or when more than the window is in flight.
QNStatus EncodePipe::collect(bool all) {
    while (!m_jobs.empty()) {
        Job& front = *m_jobs.front();
        const bool finished = front.remaining.load(std::memory_order_acquire) == 0;
        if (!finished && !all && m_inFlight <= m_window) break;
        // Needed for a finished job too: the counter drops inside the last task, a moment before
        // the group counts that task as done.
        if (front.started) front.group.wait();
        if (QNStatus status = retire()) return status;
    }
    return QN_STS_SUCCESS;
}

// Unlike collect(), it does not wait for unfinished coding and ignores the window, so it can run
// beside the transform without holding up the reading of strips.
QNStatus EncodePipe::collectFinished() {
    while (!m_jobs.empty() && m_jobs.front()->remaining.load(std::memory_order_acquire) == 0) {
        Job& front = *m_jobs.front();
        if (front.started) front.group.wait();
        if (QNStatus status = retire()) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::retire() {
    Job& front = *m_jobs.front();
    const QNStatus status = handOver(front);
    m_inFlight -= front.values;
    // Emptied blocks wait for the rows to come: each subband then holds no more blocks than it
    // once had in use, and no block goes back to the system and faults in again. While the
    // transform runs they wait apart, as its tasks take blocks from the subbands' spares.
    for (size_t b = 0; b < front.coefficients.size(); ++b) {
        // Subbands without coefficients never had a block, so there is nothing to reuse.
        if (front.coefficients[b].capacity() == 0) continue;
        front.coefficients[b].clear();
        m_emptied.push_back(Emptied{front.subband, uint16_t(b), std::move(front.coefficients[b])});
    }
    m_jobs.pop_front();
    if (!m_transforming) returnEmptied();
    return status;
}

void EncodePipe::returnEmptied() {
    // Allowed only while no transform task runs, since store() takes blocks from these same lists
    // without a lock.
    for (Emptied& e : m_emptied) m_subbands[e.subband].spare[e.band].push_back(std::move(e.block));
    m_emptied.clear();
}

QNStatus EncodePipe::readStrip(uint32_t i, QNISceneBuffer& strip, uint32_t& rows) {
    const QNIScene scene = m_source.getStripScene(i);
    rows = scene.getNumRows();
    // The buffer and m_input are sized for m_stripHeight rows; a taller scene would be written
    // past their end.
    if (rows > uint32_t(m_stripHeight)) return QN_STS_QG3_BAD_CONTEXT;
    strip.zero();
    QNISceneBuffer window(strip, 0, 0, m_info.getWidth(), rows);
    return m_source.readStrip(window, scene);
}

QNStatus EncodePipe::transformStrip(const QNISceneBuffer& strip, uint32_t rows,
                                    const std::function<QNStatus()>& beside) {
    const uint16_t bands = m_info.getNumBands();
    const uint32_t width = m_info.getWidth();
    // Each band is converted and transformed on its own, beside the coding of the rows
    // launched before.
    auto feed = [&](uint32_t b) {
        if (QNStatus status = convertBand(strip, uint16_t(b), rows)) return status;
        for (uint32_t r = 0; r < rows; ++r) {
            feedRow(uint16_t(b), m_input[b].data() + size_t(r) * width);
        }
        return QN_STS_SUCCESS;
    };
    if (m_threads == 1 || !beside) {
        QNStatus fed = QN_STS_SUCCESS;
        tbb::this_task_arena::isolate([&] { fed = forEach(bands, m_threads, feed); });
        if (fed != 0) return fed;
        return beside ? beside() : QN_STS_SUCCESS;
    }
    // The bands go to tasks while this thread does `beside`, then it helps with the bands.
    // Isolated: while it waits for them, the thread takes no coding task, which would hold up
    // the transform that every later row waits for.
    std::vector<QNStatus> statuses(bands, QN_STS_SUCCESS);
    QNStatus besideStatus = QN_STS_SUCCESS;
    m_transforming = true;
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        for (uint32_t b = 0; b < bands; ++b) {
            group.run([&, b] { statuses[b] = itemStatus(feed, b); });
        }
        // Turned into a status here because an exception would leave the group before the wait
        // below, while its tasks still use the locals of this call.
        besideStatus = itemStatus([&](uint32_t) { return beside(); }, 0);
        group.wait();
    });
    m_transforming = false;
    returnEmptied();
    // A failed band comes before a failure of the work beside it, and the lowest band before the
    // others.
    for (QNStatus status : statuses) {
        if (status != 0) return status;
    }
    return besideStatus;
}

QNStatus EncodePipe::runPass() {
    const uint16_t bands = m_info.getNumBands();
    const uint32_t width = m_info.getWidth();
    const QNIPixel& pixel = m_source.getPixelProps();
    const uint32_t strips = m_source.getNumStrips();
    if (m_threads == 1) {
        QNISceneBuffer strip(pixel, width, uint32_t(m_stripHeight));
        for (uint32_t i = 0; i < strips; ++i) {
            uint32_t rows = 0;
            if (QNStatus status = readStrip(i, strip, rows)) return status;
            if (QNStatus status = transformStrip(strip, rows, {})) return status;
            if (QNStatus status = drain()) return status;
        }
    } else if (strips > 0) {
        // The next strip is read, and the rows coded meanwhile handed over, while the bands of
        // this one are transformed. A failure to read waits until this strip is through, as
        // it would come after it.
        QNISceneBuffer strip[2] = {QNISceneBuffer(pixel, width, uint32_t(m_stripHeight)),
                                   QNISceneBuffer(pixel, width, uint32_t(m_stripHeight))};
        uint32_t rows[2] = {0, 0};
        QNStatus read = readStrip(0, strip[0], rows[0]);
        for (uint32_t i = 0; i < strips; ++i) {
            if (read != 0) return read;
            // The two buffers take turns: strip 0 is in buffer 0, strip 1 in buffer 1 and strip 2
            // in buffer 0 again, which is free by then because strip 0 has been transformed.
            const uint32_t now = i & 1, next = now ^ 1;
            QNStatus ahead = QN_STS_SUCCESS;
            auto beside = [&]() -> QNStatus {
                if (i + 1 < strips) {
                    ahead = itemStatus(
                        [&](uint32_t) { return readStrip(i + 1, strip[next], rows[next]); }, 0);
                }
                return collectFinished();
            };
            if (QNStatus status = transformStrip(strip[now], rows[now], beside)) return status;
            if (QNStatus status = drain()) return status;
            read = ahead;
        }
    }
    // The segments may still hold rows back until they are told that the input has ended. Only
    // after that can the last subblock rows be complete, so the final drain comes next, and then a
    // collect that waits for all jobs.
    for (uint16_t b = 0; b < bands; ++b) finishBand(b);
    if (QNStatus status = drain()) return status;
    if (QNStatus status = collect(true)) return status;
    // Catches a pass that ended without an error but with rows never launched.
    return m_handed == m_info.getTotalNumSubblocks() ? QN_STS_SUCCESS : QN_STS_QG3_NOTREACHED;
}

// Takes the place of a whole pass when all subblocks were kept. They already lie in handover
// order, so they are written one by one on this thread and each copy is freed as soon as it is
// restored.
QNStatus EncodePipe::replay() {
    QNStatus status = QN_STS_SUCCESS;
    for (uint64_t k = 0; status == 0 && k < m_keptCount; ++k) {
        QG3SubblockData subblock;
        status = m_kept[k]->restore(subblock, m_info);
        m_kept[k].reset();
        if (status == 0) status = m_alg.writeSubblock(subblock, false, false);
        if (status == 0) status = m_status.updateStatus();
    }
    return status;
}

QNStatus EncodePipe::encode() {
    if (m_stripHeight <= 0 || (m_stripHeight & 1)) return QN_STS_QG3_BAD_ARGUMENT;
    // The strip height may be changed here, and this must happen before the buffers are sized and
    // the source is told of it.
    m_stripHeight = int(readRows(unsigned(m_stripHeight)));
    const QNIPixel& pixel = m_source.getPixelProps();
    if (pixel.getNumBands() != m_info.getNumBands() || m_info.getNumSubbands() == 0 ||
        m_source.getWidth() != m_info.getWidth() || m_source.getHeight() != m_info.getHeight()) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (!convertible(pixel.getSample(b).getDataType())) return QN_STS_QG3_BAD_ARGUMENT;
    }
    const bool last = m_alg.isLastPass();
    // The last pass leaves m_kept and m_keptCount alone, as it feeds on them; any other pass
    // starts with an empty list and a count of 0.
    if (last) {
        m_keeping = false;
    } else {
        m_kept.clear();
        m_keptBytes = 0;
        m_keptCount = 0;
        m_keeping = m_keptBudget > 0;
        m_floors.assign(m_info.getNumBands(), -HUGE_VALF);
        m_sincePrune = 0;
    }
    // Every subblock kept: the last pass needs nothing of the source.
    if (last && m_keptCount > 0 && m_keptCount == m_info.getTotalNumSubblocks()) {
        const QNStatus status = itemStatus([this](uint32_t) { return replay(); }, 0);
        m_kept.clear();
        m_keptCount = 0;
        return status;
    }
    QNStatus status = QN_STS_SUCCESS;
    m_lut.reset(new (std::nothrow) MSE_LUT());
    m_colour.reset(QG3ColorTransformSupport::create(m_info, false, nullptr));
    if (!m_lut) status = QN_STS_QG3_OUT_OF_MEMORY;
    if (status == 0) status = m_source.setStripHeight(uint32_t(m_stripHeight));
    const QNIScene scene(0, 0, m_info.getWidth(), m_info.getHeight(), 1.0);
    if (status == 0) status = m_source.readBegin(pixel, scene);
    // Without an open source there is no pass, so the kept subblocks are released here and
    // readEnd() is not called.
    if (status != 0) {
        m_kept.clear();
        m_keptCount = 0;
        return status;
    }
    status = alloc();
    if (status == 0) status = itemStatus([this](uint32_t) { return runPass(); }, 0);
    // Also ends jobs that a failed pass left running, before the source is closed and the kept
    // subblocks they may be reading are cleared.
    dealloc();
    // Called after a failure as well, to match readBegin(); its own status counts only if nothing
    // failed earlier.
    const QNStatus end = m_source.readEnd();
    if (status == 0) status = end;
    if (last || status != 0) {
        m_kept.clear();
        m_keptCount = 0;
    } else {
        // Set only after a successful pass, so a later last pass does not build on the subblocks
        // of one that broke off.
        m_keptCount = m_kept.size();
    }
    m_keeping = false;
    return status;
}

}  // namespace Quenlo
