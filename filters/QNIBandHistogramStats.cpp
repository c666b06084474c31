/*
 * Merges two sample summaries from their counts, means and variances alone, without the samples.
 */
#include "QNIBandHistogramStats.h"

#include <algorithm>
#include <cmath>

namespace Quenlo {

void QNIBandHistogramStats::merge(const QNIBandHistogramStats& other) {
    const double total = count + other.count;
    if (total <= 0) {
        *this = QNIBandHistogramStats();
        return;
    }
    // Both results are computed before a field changes, as they need the old values. Samples {1,
    // 3} and {5}: mean 9 / 3 = 3, variance (25 + 10) / 3 - 9 = 2.67.
    const double m = (other.count * other.mean + count * mean) / total;
    // Rounding can leave a spread of equal samples a hair below zero.
    const double v = std::max(0.0, ((other.mean * other.mean + other.variance) * other.count +
                                    (mean * mean + variance) * count) /
                                           total -
                                       m * m);
    count = total;
    mean = m;
    variance = v;
    standardDeviation = std::sqrt(v);
    minimum = std::min(minimum, other.minimum);
    maximum = std::max(maximum, other.maximum);
}

}  // namespace Quenlo
