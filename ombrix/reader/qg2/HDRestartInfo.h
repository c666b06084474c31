#pragma once

#include <cstdint>

#include "QG2HuffmanDecode.h"

namespace Quenlo {

// Where one record of one band of a block stopped in an earlier strip.
struct HDRestartInfo {
    int32_t band = 0;
    int32_t block = 0;
    int32_t subband = 0;
    int64_t record = 0;
    QG2HuffmanDecode::State state;
};

}  // namespace Quenlo
