#pragma once

#include <vector>

#include "QG3OptAlg.h"

namespace Quenlo {

// One pass to a target quality between 0 and 1: a plane is kept when its nominal weighted
// step reaches a threshold interpolated on a log scale between the coarsest and finest bands.
class QG3OptAlgQuality : public QG3OptAlg {
public:
    QG3OptAlgQuality(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                     QG3PlaneWriter& writer, double quality)
        : QG3OptAlg(sourceInfo, outputInfo, writer, 1), m_quality(quality) {}

    QNStatus start(int64_t bytesWritten) override;
    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;

    // The last plane kept in a subband's band (−1: none).
    int getCut(uint8_t subband, uint16_t band) const;

private:
    double m_quality;
    std::vector<int> m_cuts;
};

}  // namespace Quenlo
