#pragma once

namespace Quenlo {

// 128 rows of 128 values in [-0.25, 0.25), row-major, scaled by the bin width.
extern const float dither_table[128][128];

}  // namespace Quenlo
