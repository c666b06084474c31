#pragma once

#include <cstdint>

namespace Quenlo {

// How a resampler interpolates between source pixels.
enum class QNIResampleMethod : uint32_t {
    NEAREST_NEIGHBOR = 1,
    BILINEAR = 2,
    BICUBIC = 3,
};

}  // namespace Quenlo
