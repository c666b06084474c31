/*
 * Maps slopes to 16-bit table keys and back through the upper half of their float bits: 1.0f gives
 * 0x3F80.
 */
#include <cstring>

#include "QG3OptimizerTypes.h"

namespace Quenlo::QG3OptMath {

uint16_t keyOf(double value) {
    const float f = float(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t(bits >> 16);
}

float fromKey(uint16_t key) {
    const uint32_t bits = uint32_t(key) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace Quenlo::QG3OptMath
