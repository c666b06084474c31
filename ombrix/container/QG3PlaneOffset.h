#pragma once

#include <cstdint>

namespace Quenlo {

// Where one plane record stands in the file: its length code, and the rest of the record
// (distortion value, key id, data), which follows the code in the interleaved style and lies in
// the data section in the data-first style.
struct QG3PlaneOffset {
    int64_t first = 0;
    int64_t second = 0;
};

}  // namespace Quenlo
