#pragma once

#include <limits>

namespace Quenlo {

// The quantisation of one floating-point band: a decoded integer k stands for
// minimum + step * k. The third value is never stored and only takes part in comparisons.
struct QuantizationInfo {
    float minimum = std::numeric_limits<float>::quiet_NaN();
    float maximum = std::numeric_limits<float>::quiet_NaN();
    float third = std::numeric_limits<float>::quiet_NaN();
    float step = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace Quenlo
