/*
 * Produces pseudo-random numbers from one 32-bit state, which is seeded once and then multiplied
 * forward at each draw.
 */
#include "QNUtilRandomNum.h"

#include <ctime>

namespace Quenlo {

namespace {

constexpr int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr int32_t kMultiplier = 16807;
constexpr int32_t kQ = 127773;  // kModulus / kMultiplier
constexpr int32_t kR = 2836;    // kModulus % kMultiplier

// 16807 * state mod 2^31 - 1 without overflow (Schrage).
int32_t advance(int32_t state) {
    // Both products fit in 32 bits. State 127773 gives 0 - 2836, and adding the modulus makes it
    // 2147480811, which is 16807 * 127773.
    const int32_t next = kMultiplier * (state % kQ) - kR * (state / kQ);
    return next > 0 ? next : next + kModulus;
}

int32_t validMax(long max) {
    const int32_t max32 = static_cast<int32_t>(max);
    return (max > 0 && max32 > 0) ? max32 : kModulus;
}

}  // namespace

QNUtilRandomNum::QNUtilRandomNum(long max) : m_state(1), m_max(validMax(max)) {
    setSeed(getTime());
}

void QNUtilRandomNum::setMax(long max) { m_max = validMax(max); }

long QNUtilRandomNum::setSeed(long seed) {
    long reduced = seed % kModulus;
    // The remainder of a negative seed is negative or 0. A state of 0 would become 2^31 - 1 and
    // stay there.
    if (reduced < 1) reduced = 1;
    m_state = advance(advance(static_cast<int32_t>(reduced)));
    return m_state;
}

int32_t QNUtilRandomNum::getNext() {
    m_state = advance(m_state);
    return m_state % m_max;
}

long QNUtilRandomNum::getTime() { return static_cast<long>(std::time(nullptr)); }

}  // namespace Quenlo
