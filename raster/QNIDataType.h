#pragma once

#include <cstdint>

namespace Quenlo {

// How one band value is stored. NONE: not set, or the samples of a pixel disagree.
enum class QNIDataType : uint32_t {
    NONE = 0,
    UINT8 = 1,
    SINT8 = 2,
    UINT16 = 3,
    SINT16 = 4,
    UINT32 = 5,
    SINT32 = 6,
    FLOAT32 = 7,
    FLOAT64 = 8,
};

}  // namespace Quenlo
