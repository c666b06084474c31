#pragma once

#include <cstdint>

namespace Quenlo {

// A question put to a stage's getPipelineInfo.
enum class QNIPipelineInfo : uint32_t {
    // Whether the stage can deliver magnifications that are not powers of two.
    ArbitraryMagnification = 1,
};

}  // namespace Quenlo
