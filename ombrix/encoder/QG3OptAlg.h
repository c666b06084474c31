#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QG3OptimizerTypes.h"
#include "QNStatus.h"

namespace Quenlo {

class MSEAdjuster;
class MSE_LUT;
class QG3ImageInfo;
class QG3PlaneDesc;
class QG3PlaneWriter;
class QG3SubblockData;
class QNIMask;

// Receives every coded subblock of an encode pass, in the order the pipe hands them over, and
// decides which of its bit planes reach the plane writer.
class QG3OptAlg {
public:
    QG3OptAlg(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
              QG3PlaneWriter& writer, int passes);
    QG3OptAlg(const QG3OptAlg&) = delete;
    QG3OptAlg& operator=(const QG3OptAlg&) = delete;
    virtual ~QG3OptAlg();

    virtual QNStatus start(int64_t bytesWritten);
    virtual QNStatus indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias);
    virtual QNStatus indexSkipSubblock(QG3SubblockData& subblock);
    virtual void calculateTruncationPoint();
    virtual QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) = 0;
    virtual QNStatus writeSkipSubblock(QG3SubblockData& subblock);
    virtual QNStatus done();

    // A conglomeration of a band-subblock the last indexSubblock call saw: its band, its end
    // plane and its slope, in the order the band's planes are visited.
    struct IndexedRun {
        uint16_t band;
        int8_t end;
        float slope;
    };
    // The conglomerations of the subblock the last indexSubblock call took, for a caller that
    // keeps coded planes for the last pass and drops those it will not write. Empty for the
    // algorithms that do not cut by slope.
    const std::vector<IndexedRun>& getIndexedRuns() const { return m_indexedRuns; }
    // Whether indexSubblock notes the conglomerations (and every plane after them is left out).
    virtual bool notesIndexedRuns() const { return false; }
    // From the tables the passes before the last have filled so far: the slope below which the
    // last pass writes no plane of `band` (the threshold only rises as more is seen). False
    // when the algorithm cannot tell.
    virtual bool getSlopeFloor(uint16_t band, float& floor) const;
    // Recomputes what getSlopeFloor answers; called now and then by the keeping caller.
    virtual void updateSlopeFloors() {}

    int getNumPasses() const { return m_passes; }
    bool isLastPass() const { return m_lastPass; }
    void setLastPass(bool last) { m_lastPass = last; }
    void resetComponentCounter() { m_counter = 0; }
    int64_t getComponentCounter() const { return m_counter; }
    int64_t getComponentTotal() const { return m_componentTotal; }
    int64_t getTargetFilesize() const { return m_target; }

    void setTargetFilesize(int64_t size, bool countsWrittenBytes);
    // Makes the target the size of the whole file: the bytes written before the planes (the
    // position `start` receives) and `bytesAfterPlanes` more that follow them (the packets
    // written after the plane data) count against it, whatever the written-bytes flag says.
    void setFileTarget(int64_t bytesAfterPlanes);
    void setMSEAdjuster(MSEAdjuster* adjuster, bool owned);
    MSEAdjuster* getMSEAdjuster() const { return m_adjuster; }
    void setIconBias(int bias, const QNIMask* mask);

    float computeWeightedMSE(float value, const QG3PlaneDesc& plane) const;
    float computeWeightedMSE(uint16_t stored, const QG3PlaneDesc& plane) const;
    bool subblockSupportsScene(uint8_t subband, uint32_t subblock) const;
    bool subblockNeedsRecoding(uint8_t subband, uint32_t subblock) const;
    bool subblockNeedsIconBias(uint8_t subband, uint32_t subblock) const;

    // Codes a subblock from coefficient rows (row length the subblock width).
    QNStatus encodeSubblock(int** rows, const QG3ImageInfo& info, bool skip,
                            QG3SubblockData& subblock);
    // Codes again a subblock partly inside the adjuster's region with the outside zeroed, no
    // finer than it was coded.
    QNStatus recodeSubblock(QG3SubblockData& subblock);
    // Adds the icon bias to band 0 of a subband-0 subblock (where the mask says, with one).
    QNStatus applyIconBias(QG3SubblockData& subblock);

protected:
    // The decoded coefficients of one subblock, band after band.
    struct Coefficients {
        std::vector<int> values;
        std::vector<int*> rows;
        // With the subblock's geometry already set.
        QNStatus decode(const QG3SubblockData& subblock);
    };

    // Icon bias when asked, else recoding when asked.
    QNStatus prepare(QG3SubblockData& subblock, bool recode, bool iconBias);
    QNStatus writeSkipped(uint64_t planes);

    int m_passes;
    bool m_lastPass = false;
    const QG3ImageInfo& m_sourceInfo;
    const QG3ImageInfo& m_outputInfo;
    QG3PlaneWriter& m_writer;
    std::unique_ptr<MSE_LUT> m_lut;
    MSEAdjuster* m_adjuster = nullptr;
    std::unique_ptr<MSEAdjuster> m_ownedAdjuster;  // m_adjuster when the algorithm keeps it
    int m_iconBias = 0;
    const QNIMask* m_iconMask = nullptr;
    int64_t m_componentTotal;
    int64_t m_counter = 0;
    bool m_countsWrittenBytes = true;
    int64_t m_target = QG3OptMath::kNoLimit;
    std::vector<IndexedRun> m_indexedRuns;
    bool m_fileTarget = false;
    int64_t m_bytesAfterPlanes = 0;
    // The position of the plane data as `start` received it.
    int64_t m_bytesBeforePlanes = 0;
};

}  // namespace Quenlo
