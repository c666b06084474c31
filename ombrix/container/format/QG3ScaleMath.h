#pragma once

#include <cstdint>

namespace Quenlo {

// Projection of points and dimensions between scales (positive halves, negative doubles) for
// any scale a signed byte can hold: shifts past the width of an int are clamped, so that far
// scales give the limit values instead of undefined shifts.
class QG3ScaleMath {
public:
    QG3ScaleMath() = delete;

    // floor(point / 2^scale), or point * 2^-scale (test wouldOverflow first).
    static int projectPoint(int point, int scale);
    // ceil(dim / 2^scale), or dim * 2^-scale (test wouldOverflow first); a negative dimension
    // gives the negation of the projection of its magnitude.
    static int projectDim(int dim, int scale);
    // For a negative scale, whether the value times 2^-scale leaves the 32-bit range.
    static bool wouldOverflow(int value, int scale);
    // hi - lo + 1, the size of an inclusive span; false when it leaves 32 bits.
    static bool span(int lo, int hi, int& size);
};

}  // namespace Quenlo
