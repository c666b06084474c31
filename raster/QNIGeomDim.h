/*
 * Pairs a width with a height, both zero until set.
 */
#pragma once

namespace Quenlo {

template <typename T>
struct QNIGeomDim {
    T width{};
    T height{};

    bool operator==(const QNIGeomDim&) const = default;
};

}  // namespace Quenlo
