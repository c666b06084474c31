#pragma once

#include <cstdint>
#include <deque>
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
// optimisation algorithm in the planeset's pipe order. Memory follows the image width: the
// subband rows wait only until their subblock row is due.
class EncodePipe : public FPipeSeg::Sink {
public:
    EncodePipe(QG3StatusDelegate& status, const QG3ImageInfo& info, QG3OptAlg& alg,
               QNIImageStage& source, int stripHeight, int clampLow, int clampHigh,
               uint8_t safeLevels, int threads);
    ~EncodePipe() override;

    QG3OptAlg& getOptimizationAlgorithm() { return m_alg; }

    // One pass, from readBegin to readEnd. QN_STS_QG3_BAD_ARGUMENT for an odd strip height or a
    // sample type the pipe does not convert; QN_STS_QG3_OUT_OF_MEMORY; source, coding,
    // algorithm and interrupt failures as they come.
    QNStatus encode();

    // Codes the subblock row of a subband that starts at the coefficient row and hands every
    // subblock to the algorithm.
    QNStatus processSubblockRow(uint8_t subband, uint32_t firstRow);

private:
    struct Subband {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t handedOver = 0;
        std::vector<std::deque<std::vector<int32_t>>> rows;  // per band
        std::vector<uint32_t> received;                      // per band
    };

    void row(uint8_t level, uint16_t band, bool high, const int32_t* values) override;
    void store(uint8_t subband, uint16_t band, const int32_t* values);
    QNStatus alloc();
    void dealloc();
    QNStatus convertStrip(const QNISceneBuffer& strip, uint32_t rows);
    void feedRow(uint16_t band, const int32_t* samples);
    void finishBand(uint16_t band);
    // Hands over every subblock row that is due and complete.
    QNStatus drain();
    QNStatus runPass();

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
    uint64_t m_handed = 0;
};

}  // namespace Quenlo
