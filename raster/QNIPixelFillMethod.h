#pragma once

#include <cstdint>

namespace Quenlo {

// How a no-data merge decides which source pixels to import.
enum class QNIPixelFillMethod : uint32_t {
    EXACT = 0,          // unless the pixel equals the no-data value in every band
    FUZZY = 1,          // by squared distances from the no-data values against a threshold
    UNCONDITIONAL = 2,  // every pixel (only a mask source restricts)
};

}  // namespace Quenlo
