#pragma once

namespace Quenlo {

class QNIHistogram;

// One tile of a colour-balance match: its histogram (not owned) and the offset and gain of
// bands 0, 1 and 2 that bring it onto a target.
struct QNIColorBalanceUtilsTileInfo {
    QNIHistogram* histogram = nullptr;
    double offsets[3] = {0, 0, 0};
    double gains[3] = {1, 1, 1};
};

}  // namespace Quenlo
