#pragma once

#include <vector>

#include "QG3OptAlgTwoPassBase.h"

namespace Quenlo {

// Two passes with one byte budget per group of bands; a group of size 0 or less is coded
// without loss. Each group's budget covers the skip runs its cut leaves; with a file target
// (setFileTarget) the groups with a size share, in proportion to it, the bytes the file holds
// beyond them: the packets before and after the planes and the planes of the lossless groups.
class QG3OptAlgTwoPassPerBand : public QG3OptAlgTwoPassBase {
public:
    QG3OptAlgTwoPassPerBand(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                            QG3PlaneWriter& writer)
        : QG3OptAlgTwoPassBase(sourceInfo, outputInfo, writer) {}

    // QN_STS_QG3_BAD_ARGUMENT for a band mapped to a missing group, QN_STS_QG3_OUT_OF_MEMORY.
    QNStatus setup(uint16_t groups, const uint16_t* bandMap, const int64_t* sizes);
    QNStatus start(int64_t bytesWritten) override;
    void calculateTruncationPoint() override;
    bool getSlopeFloor(uint16_t band, float& floor) const override;
    void updateSlopeFloors() override;

protected:
    void addComponentToTable(OptComponent& component) override;
    QNStatus truncateComponentAndWrite(OptComponent& component) override;

private:
    struct Group {
        int64_t target = 0;
        SlopeBytes bytes;
        uint16_t thresholdKey = 0;
        float threshold = 0.0f;
        int64_t above = 0;
        int64_t used = 0;
        int64_t budget = 0;
        RunLedger runs;
        // The position of the group's last kept plane in the second pass.
        int64_t lastKept = -1;
        bool floorKnown = false;
        float floor = 0.0f;
    };

    Group& groupOf(const OptComponent& component);
    // With a file target, the bytes outside the sized groups' planes and runs.
    int64_t bytesBeyondGroups() const;
    // Each sized group's budget from its target and its share of the bytes beyond the groups.
    void setBudgets();

    std::vector<Group> m_groups;
    std::vector<uint16_t> m_bandMap;
};

}  // namespace Quenlo
