/*
 * Pure arithmetic on magnifications, levels and image coordinates, with tolerant comparisons and
 * power-of-two tests. Positive levels shrink and negative levels enlarge.
 */
#include "QNMath.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Quenlo {

namespace {

// value * 2^shift in 32-bit two's complement arithmetic, without a signed overflow.
int scaleUp(int value, int shift) {
    return static_cast<int>(static_cast<uint32_t>(value) << shift);
}

}  // namespace

double QNMath::magToLevelD(double mag) { return std::log(mag) / -0.6931471805599453; }

// Halves go up: 1.5 gives 2 and -1.5 gives -1.
int QNMath::magToLevel(double mag) { return static_cast<int>(std::floor(magToLevelD(mag) + 0.5)); }

double QNMath::levelToMagD(double level) { return std::pow(2.0, -level); }

double QNMath::levelToMag(int level) { return std::ldexp(1.0, -level); }

bool QNMath::fequiv(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool QNMath::fequivRel(double a, double b, double tolerance) {
    // The small term keeps the division defined when a + b is 0, so two zeros compare as equal.
    return std::fabs(a - b) / (std::fabs(a + b) + 1e-20) <= tolerance;
}

bool QNMath::intersects(double a0, double a1, double b0, double b1) { return b0 <= a1 && a0 <= b1; }

int QNMath::projectImageDimension(int dim, int level) {
    if (dim < 0) return -projectImageDimension(-dim, level);
    // Rounds up so that a partly covered last pixel counts: 5 at level 1 gives (4 >> 1) + 1 = 3,
    // where projectImagePoint gives 2.
    if (level > 0) return ((dim - 1) >> level) + 1;
    return scaleUp(dim, -level);
}

int QNMath::projectImagePoint(int point, int level) {
    if (level > 0) return point >> level;  // an arithmetic shift rounds towards minus infinity
    return scaleUp(point, -level);
}

bool QNMath::willProjectionOverflow(int dim, int level) {
    if (level >= 0) return false;
    const int64_t magnitude = std::llabs(static_cast<int64_t>(dim));
    // At level -4 this is 27: 2^27 scaled by 16 reaches 2^31 and counts as an overflow.
    const int bits = 31 + level;
    if (bits <= 0) return magnitude >= 1;
    return magnitude >= (int64_t{1} << bits);
}

bool QNMath::isPowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

bool QNMath::isPowerOfTwo(double value) {
    int exponent;
    // frexp gives a fraction from 0.5 up to 1 for positive values: 8 is 0.5 * 2^4, while 6 is 0.75
    // * 2^3.
    return std::frexp(value, &exponent) == 0.5;
}

}  // namespace Quenlo
