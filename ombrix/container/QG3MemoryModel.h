#pragma once

#include <cstdint>

namespace Quenlo {

// How the plane store keeps its subblock locations: a full table (an entry per subblock with
// data) or a partial one (an entry per subblock row); the default decides by the image's size.
enum QG3MemoryModel : int32_t {
    QG3_MEMORY_MODEL_FULL = 2,
    QG3_MEMORY_MODEL_PARTIAL = 3,
    QG3_MEMORY_MODEL_DEFAULT = 4,
};

}  // namespace Quenlo
