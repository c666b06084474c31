#pragma once

#include <cstdint>
#include <limits>

namespace Quenlo {

// The kinds of rate and quality optimisation.
enum QG3OptimizerType {
    QG3_OPTIMIZER_ONE_PASS = 1,
    QG3_OPTIMIZER_TWO_PASS = 2,
    QG3_OPTIMIZER_LOSSLESS = 3,
    QG3_OPTIMIZER_TWO_PASS_PER_BAND = 4,
    QG3_OPTIMIZER_QUALITY = 5,
};

struct QG3OptimizerDefaults {
    static constexpr float WEIGHT = 2.0f;
    static constexpr float KWEIGHT = 2.0f;
    static constexpr float FREQUENCY_BALANCE = 2.0f;
    static constexpr float NOMINALIZATION = 0.0f;
    static constexpr bool USE_PIPE_FILTER = false;
    static constexpr bool SCALE = false;
    static constexpr bool MSE_STORAGE = true;
    static constexpr int OPTIMIZER_TYPE = 1;
    static constexpr int PLANESET_STYLE = 2;
    static constexpr int PLANESET_ORDER = 1;
};

// Byte sizes of the optimiser's sums; budgets of "target + 1" stop at the largest value.
namespace QG3OptMath {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

inline int64_t plusOne(int64_t v) { return v == kNoLimit ? v : v + 1; }

// Bytes of a planeset length code for v: 5 value bits in the first byte, 7 in each further one.
inline int fieldSize(uint64_t v) {
    int n = 1;
    uint64_t limit = 32;
    while (n < 9 && v >= limit) {
        ++n;
        limit <<= 7;
    }
    return n;
}

// The field of a run that may be empty.
inline int runFieldSize(int64_t v) { return v == 0 ? 0 : fieldSize(uint64_t(v)); }

// The upper half of a value as a single-precision number.
uint16_t keyOf(double value);
float fromKey(uint16_t key);

}  // namespace QG3OptMath

}  // namespace Quenlo
