#pragma once

#include <cstdint>

#include "QNIBandHistogramStats.h"
#include "QNIColorBalanceUtilsTileInfo.h"
#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;
class QNIHistogram;
class QNIImageStage;
class QNISceneBuffer;

// Histograms of whole images: a decode at about 256 x 256 pixels, the histogram of an image
// kept in its side file (the image's whole name with ".histogram" added), pooled statistics of
// tiles and the gain and offset that match one band's mean and deviation onto another's.
class QNIColorBalanceUtils {
public:
    QNIColorBalanceUtils() = delete;

    // The whole image at the power of two that makes it about 256 x 256 (at most full size),
    // through a multi-resolution filter when the stage cannot go that low. The buffer is the
    // caller's, also when the read fails.
    static QNStatus decodeAtIcon(QNIImageStage* stage, QNISceneBuffer*& buffer);
    // The histogram from the side file when it loads and describes the image as the stage was
    // opened from it (the identity kept behind the counts is the stage's, or, for a stage made
    // in memory, the file's as it is now; a file without one must be newer than the image's
    // last status change); otherwise counted from `buffer` (decoded at icon size when null) and
    // saved to the side file with that identity, a failed save being ignored. An empty spec reads
    // and writes no file. A histogram the caller already holds is kept when no side file loads.
    static QNStatus getHistogram(QNIImageStage* stage, QNISceneBuffer*& buffer,
                                 const QNFileSpec& fileSpec, QNIHistogram*& histogram);

    // Pooled statistics of band `band` of every tile (the combined histograms when negative);
    // empty for no samples, no tiles or a band a tile's histogram does not have.
    static QNIBandHistogramStats getStats(const QNIColorBalanceUtilsTileInfo* tiles, uint32_t count,
                                          int band);
    // gain x v + offset gives the source the target's mean and deviation; a source deviation
    // of 0 gives gain 1 and the difference of the means.
    static QNStatus matchMeanAndVariance(const QNIBandHistogramStats& target,
                                         const QNIBandHistogramStats& source, double& offset,
                                         double& gain);
    // Into the tile's band (all three when negative); 3 for a band of 3 or more or one the
    // tile's histogram does not have.
    static QNStatus matchMeanAndVariance(QNIColorBalanceUtilsTileInfo& tile,
                                         const QNIBandHistogramStats& target, int band);
    static QNStatus matchMeanAndVariance(QNIColorBalanceUtilsTileInfo* tiles, uint32_t count,
                                         const QNIBandHistogramStats& target, int band);
    // The band's statistics as they would be after v -> contrast x v + brightness (minimum and
    // maximum truncated to integers); empty for no samples or a band the histogram lacks.
    static QNIBandHistogramStats applyBrightnessAndContrast(const QNIHistogram& histogram,
                                                            double brightness, double contrast,
                                                            int band);
};

}  // namespace Quenlo
