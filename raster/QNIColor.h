#pragma once

#include <cstdint>

namespace Quenlo {

// The colour role of one band. The value doubles as a bit number: a set of roles is the OR of
// 1 << role.
enum class QNIColor : uint32_t {
    INVALID = 0,
    RED = 1,
    GREEN = 2,
    BLUE = 3,
    CYAN = 4,
    MAGENTA = 5,
    YELLOW = 6,
    BLACK = 7,
    GRAY = 8,
    OTHER = 9,
    ALPHA = 10,
    PREMULTIPLIED_ALPHA = 11,
};

constexpr uint32_t colorBit(QNIColor color) {
    return static_cast<uint32_t>(color) < 32 ? 1u << static_cast<uint32_t>(color) : 0u;
}

}  // namespace Quenlo
