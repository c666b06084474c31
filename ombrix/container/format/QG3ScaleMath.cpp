/*
 * Changes integer points and sizes between scales with shifts: a positive scale shifts right, a
 * negative one goes through scaleUp, whose result means something only after wouldOverflow has
 * returned false for the same value and scale.
 */
#include "QG3ScaleMath.h"

#include <cstdlib>

namespace Quenlo {

namespace {

constexpr int kMaxShift = 31;

int scaleUp(int value, int shift) {
    if (shift > kMaxShift) return 0;  // only 0 survives; callers test wouldOverflow first
    return static_cast<int>(static_cast<uint32_t>(value) << shift);
}

}  // namespace

int QG3ScaleMath::projectPoint(int point, int scale) {
    if (scale > 0) return point >> (scale > kMaxShift ? kMaxShift : scale);
    return scaleUp(point, -scale);
}

int QG3ScaleMath::projectDim(int dim, int scale) {
    if (dim < 0) return dim == INT32_MIN ? INT32_MIN : -projectDim(-dim, scale);
    // Rounds up by shifting dim - 1, so 5 at scale 1 gives (4 >> 1) + 1 = 3.
    if (scale > 0) return dim == 0 ? 0 : ((dim - 1) >> (scale > kMaxShift ? kMaxShift : scale)) + 1;
    return scaleUp(dim, -scale);
}

bool QG3ScaleMath::wouldOverflow(int value, int scale) {
    if (scale >= 0) return false;
    const int64_t magnitude = std::llabs(static_cast<int64_t>(value));
    // At scale -4 this is 27, so magnitudes from 2^27 upwards are refused.
    const int bits = 31 + scale;
    if (bits <= 0) return magnitude >= 1;
    return magnitude >= (int64_t{1} << bits);
}

bool QG3ScaleMath::span(int lo, int hi, int& size) {
    const int64_t wide = int64_t(hi) - lo + 1;
    if (wide <= INT32_MIN || wide > INT32_MAX) return false;
    size = int(wide);
    return true;
}

}  // namespace Quenlo
