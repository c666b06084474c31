#pragma once

#include <vector>

#include "QG3OptAlgTwoPassBase.h"

namespace Quenlo {

// Two passes to one byte budget for the whole file, with the skip runs between the kept
// planes charged to the slope at which they arise.
class QG3OptAlgTwoPass : public QG3OptAlgTwoPassBase {
public:
    QG3OptAlgTwoPass(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                     QG3PlaneWriter& writer, int64_t target, bool countsWrittenBytes);

    QNStatus start(int64_t bytesWritten) override;
    void calculateTruncationPoint() override;
    bool getSlopeFloor(uint16_t band, float& floor) const override;
    void updateSlopeFloors() override;

    uint16_t getThresholdKey() const { return m_thresholdKey; }

protected:
    void addComponentToTable(OptComponent& component) override;
    QNStatus truncateComponentAndWrite(OptComponent& component) override;

private:
    SlopeBytes m_bytes;
    RunLedger m_runs;
    bool m_pending = false;
    int64_t m_lastPosition = -1;
    int m_lastPlane = 31;
    int64_t m_thresholdPosition = -1;
    int m_thresholdPlane = 31;
    uint16_t m_thresholdKey = 0;
    float m_threshold = 0.0f;
    int64_t m_above = 0;
    int64_t m_used = 0;
    bool m_floorKnown = false;
    float m_floor = 0.0f;
};

}  // namespace Quenlo
