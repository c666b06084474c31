#pragma once

namespace Quenlo {

// Closed box in geo or pixel space.
template <typename T>
struct QNIGeomBBox {
    T xMin{};
    T yMin{};
    T xMax{};
    T yMax{};

    // A box that is a single point, the start of a box grown point by point.
    static QNIGeomBBox fromPoint(T x, T y) { return {x, y, x, y}; }

    void grow(T x, T y) {
        if (x < xMin)
            xMin = x;
        else if (x > xMax)
            xMax = x;
        if (y < yMin)
            yMin = y;
        else if (y > yMax)
            yMax = y;
    }
    void unionWith(const QNIGeomBBox& other) {
        if (other.xMin < xMin) xMin = other.xMin;
        if (other.yMin < yMin) yMin = other.yMin;
        if (other.xMax > xMax) xMax = other.xMax;
        if (other.yMax > yMax) yMax = other.yMax;
    }
    // Edges are closed: boxes that only touch intersect.
    bool intersects(const QNIGeomBBox& other) const {
        return !(xMin > other.xMax || other.xMin > xMax || yMin > other.yMax || other.yMin > yMax);
    }
    bool contains(T x, T y) const { return xMin <= x && x <= xMax && yMin <= y && y <= yMax; }
    T area() const { return (xMax - xMin) * (yMax - yMin); }

    bool operator==(const QNIGeomBBox&) const = default;
};

}  // namespace Quenlo
