#pragma once

#include <cstdint>
#include <vector>

#include "QG3OptAlg.h"

namespace Quenlo {

class OptComponent;

// Two passes: the first counts the bytes of every conglomeration per slope key, the second
// writes those above the threshold that fits the budget. Keys are the upper halves of
// single-precision slopes, so every table has 65536 slots.
class QG3OptAlgTwoPassBase : public QG3OptAlg {
public:
    static constexpr int kKeys = 65536;

    QG3OptAlgTwoPassBase(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                         QG3PlaneWriter& writer)
        : QG3OptAlg(sourceInfo, outputInfo, writer, 2) {}

    QNStatus start(int64_t bytesWritten) override;
    QNStatus indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;

    // The keys by the value they stand for, largest first; patterns that are not numbers last.
    static const std::vector<uint16_t>& slopeOrder();
    // The position of each key in the slope order.
    static const std::vector<uint32_t>& slopeRank();

protected:
    virtual void addComponentToTable(OptComponent& component) = 0;
    virtual QNStatus truncateComponentAndWrite(OptComponent& component) = 0;
};

}  // namespace Quenlo
