#pragma once

#include <cstdint>

namespace Quenlo {

// A byte order: the host's own, little-endian or big-endian.
enum class QNIEndian : uint32_t {
    HOST = 1,
    LITTLE = 2,
    BIG = 3,
};

}  // namespace Quenlo
