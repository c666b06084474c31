#pragma once

#include <cstdint>

namespace Quenlo {

// The minimal standard generator of Park and Miller (state' = 16807 * state mod 2^31 - 1, by
// Schrage's method). Not for secrets: a generator made within the same second as another one
// produces the same sequence. Belongs to one thread at a time.
class QNUtilRandomNum {
public:
    // The maximum is `max` when above 0, else 2^31 - 1; seeded from the calendar time.
    explicit QNUtilRandomNum(long max);
    ~QNUtilRandomNum() = default;

    // The maximum becomes max (as a 32-bit value) when that is above 0, else 2^31 - 1.
    void setMax(long max);
    // Reduces the seed modulo 2^31 - 1 (below 1 becomes 1), advances two steps; returns the state.
    long setSeed(long seed);
    // Advances one step; returns state mod maximum (0 ... maximum - 1).
    int32_t getNext();

    // The current calendar time in seconds.
    static long getTime();

private:
    int32_t m_state;  // 1 ... 2^31 - 2 once seeded
    int32_t m_max;    // above 0
};

}  // namespace Quenlo
