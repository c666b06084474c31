#pragma once

#include <cstdint>

namespace Quenlo {

class OptComponent;

// A run of consecutive planes of one component with its distortion gained per byte.
struct OptConglomeration {
    OptComponent* component = nullptr;  // borrowed
    double slope = 0.0;
    uint16_t key = 0;  // upper half of the slope as a single-precision number
    int64_t cost = 0;  // bytes
};

}  // namespace Quenlo
