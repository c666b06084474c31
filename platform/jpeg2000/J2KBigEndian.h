#pragma once

#include <cstdint>

namespace J2KKit {

// Big-endian fields of boxes and marker segments.
inline uint32_t be16(const uint8_t* b) { return uint32_t(b[0]) << 8 | b[1]; }
inline uint32_t be32(const uint8_t* b) { return be16(b) << 16 | be16(b + 2); }

}  // namespace J2KKit
