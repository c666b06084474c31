#pragma once

#include <cstdint>

#include "QNIGeomPoint.h"

namespace Quenlo {

// Anchor of a point within an image.
enum class QNIPosition : uint32_t {
    UpperLeft = 1,
    UpperCenter = 2,
    UpperRight = 3,
    LowerLeft = 4,
    LowerCenter = 5,
    LowerRight = 6,
    CenterLeft = 7,
    Center = 8,
    CenterRight = 9,
};

// Column and row of the anchor pixel of an image of width x height pixels at magnification 1;
// half-way positions are not rounded, and an unknown value reads as UpperLeft.
inline QNIGeomPoint<double> getAnchorPixel(QNIPosition position, double width, double height) {
    const double right = width - 1;
    const double bottom = height - 1;
    switch (position) {
        case QNIPosition::UpperCenter:
            return {right * 0.5, 0};
        case QNIPosition::UpperRight:
            return {right, 0};
        case QNIPosition::LowerLeft:
            return {0, bottom};
        case QNIPosition::LowerCenter:
            return {right * 0.5, bottom};
        case QNIPosition::LowerRight:
            return {right, bottom};
        case QNIPosition::CenterLeft:
            return {0, bottom * 0.5};
        case QNIPosition::Center:
            return {right * 0.5, bottom * 0.5};
        case QNIPosition::CenterRight:
            return {right, bottom * 0.5};
        default:
            return {0, 0};
    }
}

}  // namespace Quenlo
