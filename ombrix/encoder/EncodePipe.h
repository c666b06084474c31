#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "FPipeSeg.h"
#include "QG3ColorTransformSupport.h"
#include "QNStatus.h"

namespace Quenlo {

class MSE_LUT;
class PipeSubblockIter;
class QG3ImageInfo;
class QG3OptAlg;
class QG3StatusDelegate;
class QNIImageStage;
class QNISceneBuffer;

// One encoding pass over a whole image: pulls the source strip by strip, turns the samples into
// 32-bit integers, runs them through the line-based forward 5/3 transform of every level (bands
// in parallel), cuts the subbands into subblocks, codes each into bit planes and hands it to the
// optimisation algorithm in the planeset's pipe order. A complete subblock row leaves the
// transform at once: its subblocks are coded by tasks of the caller's task arena while the
// transform works on the next rows, and they reach the algorithm in pipe order on the calling
// thread, so the output does not depend on the thread count. Memory follows the image width:
// the source is read a few rows at a time (readRows), subband rows wait only until their
// subblock row is due, and the rows being coded are bounded by a window of about two full-width
// subblock rows per band.
//
// Before the last pass of a two-pass algorithm the pipe keeps a copy of the coded subblocks, in
// handover order, while their bytes stay within the kept-plane budget; the last pass hands those
// over instead of coding them again, and when all were kept it reads the source no more. Planes
// that the rising slope threshold already excludes are dropped from the kept copies as the
// first pass goes on, so the budget holds more subblocks.
class EncodePipe : public FPipeSeg::Sink {
public:
    EncodePipe(QG3StatusDelegate& status, const QG3ImageInfo& info, QG3OptAlg& alg,
               QNIImageStage& source, int stripHeight, int clampLow, int clampHigh,
               uint8_t safeLevels, int threads);
    ~EncodePipe() override;

    // The rows the pipe reads at a time: the strip height asked for, at most 32. A taller strip
    // would only hold more of the image at once (the source strip, its converted copy and its
    // coefficients until their subblock rows are due) and hold back the first handover, and so
    // progress and interrupts, by as many rows; the coded bytes are the same.
    static unsigned readRows(unsigned stripHeight) { return std::min(stripHeight, 32u); }

    QG3OptAlg& getOptimizationAlgorithm() { return m_alg; }
    // 0 (the default) keeps nothing between passes.
    void setKeptPlaneBudget(uint64_t bytes) { m_keptBudget = bytes; }
    // The subblocks the first pass kept for the last one.
    uint64_t getKeptSubblocks() const { return m_keptCount; }

    // One pass, from readBegin to readEnd. QN_STS_QG3_BAD_ARGUMENT for an odd strip height or a
    // sample type the pipe does not convert; QN_STS_QG3_OUT_OF_MEMORY; source, coding,
    // algorithm and interrupt failures as they come.
    QNStatus encode();

private:
    struct Subband {
        uint32_t width = 0;
        uint32_t height = 0;
        // Per band: the rows received and not yet launched, one block of at most a subblock
        // row each, oldest first; and emptied blocks for the rows to come.
        std::vector<std::deque<std::vector<int32_t>>> blocks;
        std::vector<std::vector<std::vector<int32_t>>> spare;
        std::vector<uint32_t> received;  // per band
    };
    struct Kept;
    struct Job;

    void row(uint8_t level, uint16_t band, bool high, const int32_t* values) override;
    void store(uint8_t subband, uint16_t band, const int32_t* values);
    QNStatus alloc();
    void dealloc();
    QNStatus convertBand(const QNISceneBuffer& strip, uint16_t band, uint32_t rows);
    void feedRow(uint16_t band, const int32_t* samples);
    void finishBand(uint16_t band);
    // Starts coding every subblock row that is due and complete.
    QNStatus drain();
    // Takes the subblock row of a subband that starts at the coefficient row out of its buffer
    // and starts coding its subblocks.
    QNStatus launch(uint8_t subband, uint32_t firstRow);
    QNStatus codeSubblock(Job& job, uint32_t column);
    // Hands over the finished rows at the front of the queue; with `all`, waits for every row,
    // else only while the rows in flight exceed the window.
    QNStatus collect(bool all);
    // Hands over the rows at the front of the queue that are finished, waiting for none.
    QNStatus collectFinished();
    // Hands over the row at the front of the queue and drops it.
    QNStatus retire();
    // Gives the blocks of the rows handed over back to their subbands.
    void returnEmptied();
    // The strip's rows (at most the strip height) into `strip`, the rest of it zero.
    QNStatus readStrip(uint32_t i, QNISceneBuffer& strip, uint32_t& rows);
    // Converts and transforms the rows of a strip, the bands in parallel; with `beside`, runs it
    // on this thread meanwhile. The bands' failures come before its own.
    QNStatus transformStrip(const QNISceneBuffer& strip, uint32_t rows,
                            const std::function<QNStatus()>& beside);
    QNStatus handOver(Job& job);
    // Gives a subblock just kept and indexed its conglomerations and drops the planes the last
    // pass will not write; now and then drops those of the subblocks kept before as well.
    // Throws std::bad_alloc.
    void keepWanted(Kept& kept);
    // Waits for the rows still being coded and drops them.
    void abandon();
    QNStatus runPass();
    // The last pass from the kept subblocks alone.
    QNStatus replay();

    QG3StatusDelegate& m_status;
    const QG3ImageInfo& m_info;
    QG3OptAlg& m_alg;
    QNIImageStage& m_source;
    int m_stripHeight;
    int m_clampLow;
    int m_clampHigh;
    uint8_t m_safeLevels;
    int m_threads;

    std::unique_ptr<MSE_LUT> m_lut;
    // The forward colour transform of the coded colour space; none for most images.
    std::unique_ptr<QG3ColorTransformSupport::Transformer> m_colour;
    std::vector<std::unique_ptr<FPipeSeg>> m_segs;
    std::vector<Subband> m_subbands;
    // Per band: converted rows of the current strip; per level and band: split scratch rows.
    std::vector<std::vector<int32_t>> m_input;
    std::vector<std::vector<int32_t>> m_clamped, m_overflow;
    std::unique_ptr<PipeSubblockIter> m_order;
    // Subblock rows being coded, in pipe order, and the coefficients they hold.
    std::deque<std::unique_ptr<Job>> m_jobs;
    // Blocks of rows handed over while the transform runs, for their subband's spares.
    struct Emptied {
        uint8_t subband;
        uint16_t band;
        std::vector<int32_t> block;
    };
    std::vector<Emptied> m_emptied;
    bool m_transforming = false;
    uint64_t m_inFlight = 0;
    uint64_t m_window = 0;
    uint64_t m_launched = 0;
    uint64_t m_handed = 0;

    uint64_t m_keptBudget = 0;
    uint64_t m_keptBytes = 0;
    uint64_t m_keptCount = 0;
    bool m_keeping = false;
    std::vector<std::unique_ptr<Kept>> m_kept;
    // Per band: the slope below which the last pass writes nothing, as far as known.
    std::vector<float> m_floors;
    std::vector<int8_t> m_cutScratch;
    std::vector<uint8_t> m_stopScratch;
    uint64_t m_sincePrune = 0;
};

}  // namespace Quenlo
