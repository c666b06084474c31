/*
 * Pairs an x with a y, both zero until set.
 */
#pragma once

namespace Quenlo {

template <typename T>
struct QNIGeomPoint {
    T x{};
    T y{};

    bool operator==(const QNIGeomPoint&) const = default;
};

}  // namespace Quenlo
