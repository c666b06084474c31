#pragma once

namespace Quenlo {

// Rectangle from its upper-left corner (x0, y0) to its lower-right corner (x1, y1). When
// Inclusive, the lower-right corner is the last column and row inside it.
template <typename T, bool Inclusive>
struct QNIGeomRect {
    T x0{};
    T y0{};
    T x1{};
    T y1{};

    T getWidth() const { return Inclusive ? x1 - x0 + 1 : x1 - x0; }
    T getHeight() const { return Inclusive ? y1 - y0 + 1 : y1 - y0; }

    bool operator==(const QNIGeomRect&) const = default;
};

}  // namespace Quenlo
