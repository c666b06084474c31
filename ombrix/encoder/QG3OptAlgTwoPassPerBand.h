#pragma once

#include <vector>

#include "QG3OptAlgTwoPassBase.h"

namespace Quenlo {

// Two passes with one byte budget per group of bands; a group of size 0 or less is coded
// without loss.
class QG3OptAlgTwoPassPerBand : public QG3OptAlgTwoPassBase {
public:
    QG3OptAlgTwoPassPerBand(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                            QG3PlaneWriter& writer)
        : QG3OptAlgTwoPassBase(sourceInfo, outputInfo, writer) {}

    // QN_STS_QG3_BAD_ARGUMENT for a band mapped to a missing group, QN_STS_QG3_OUT_OF_MEMORY.
    QNStatus setup(uint16_t groups, const uint16_t* bandMap, const int64_t* sizes);
    void calculateTruncationPoint() override;

protected:
    void addComponentToTable(OptComponent& component) override;
    QNStatus truncateComponentAndWrite(OptComponent& component) override;

private:
    struct Group {
        int64_t target = 0;
        std::vector<int64_t> bytes;
        uint16_t thresholdKey = 0;
        float threshold = 0.0f;
        int64_t above = 0;
        int64_t used = 0;
        int64_t budget = 0;
    };

    Group& groupOf(const OptComponent& component);

    std::vector<Group> m_groups;
    std::vector<uint16_t> m_bandMap;
    int64_t m_overhead = 0;
};

}  // namespace Quenlo
