#pragma once

#include <limits>

namespace Quenlo {

// The summary of the samples of one band: count, population mean, variance and standard
// deviation, smallest and largest sample. Nothing counted gives count, mean, variance and
// deviation 0, minimum +infinity and maximum -infinity.
struct QNIBandHistogramStats {
    double count = 0;
    double mean = 0;
    double variance = 0;
    double standardDeviation = 0;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();

    // Replaces this summary by the one of both sets of samples counted together. An empty
    // summary adds nothing (two empty ones stay empty, not NaN).
    void merge(const QNIBandHistogramStats& other);
};

}  // namespace Quenlo
