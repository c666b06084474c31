#pragma once

#include <cstdint>

#include "QNIGeomRect.h"

namespace Quenlo {

// A rectangle of an image at a magnification (1 full resolution, 0.5 half size). Edges are
// reals; whole rows and columns come from them by R(v) = floor(v + 0.5).
class QNIScene {
public:
    QNIScene() = default;
    QNIScene(double x, double y, double width, double height, double magnification)
        : m_x(x), m_y(y), m_width(width), m_height(height), m_mag(magnification) {}
    QNIScene(const QNIGeomRect<int, true>& rect, double magnification);

    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getWidth() const { return m_width; }
    double getHeight() const { return m_height; }
    double getMag() const { return m_mag; }

    double getUpperLeftX() const { return m_x; }
    double getUpperLeftY() const { return m_y; }
    double getUpperRightX() const { return m_x + m_width; }
    double getUpperRightY() const { return m_y; }
    double getLowerLeftX() const { return m_x; }
    double getLowerLeftY() const { return m_y + m_height; }
    double getLowerRightX() const { return m_x + m_width; }
    double getLowerRightY() const { return m_y + m_height; }
    double getCenterX() const { return m_x + m_width * 0.5; }
    double getCenterY() const { return m_y + m_height * 0.5; }
    void getPoints(double& ulx, double& uly, double& lrx, double& lry) const;
    void getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx, double& lly,
                   double& lrx, double& lry, double& cx, double& cy) const;

    // Whole rows and columns; lower-right and centre ones are exclusive edges minus one.
    int32_t getUpperLeftCol() const { return round(m_x); }
    int32_t getLowerLeftCol() const { return round(m_x); }
    int32_t getUpperLeftRow() const { return round(m_y); }
    int32_t getUpperRightRow() const { return round(m_y); }
    int32_t getLowerRightCol() const { return lastOf(m_x + m_width); }
    int32_t getUpperRightCol() const { return lastOf(m_x + m_width); }
    int32_t getLowerRightRow() const { return lastOf(m_y + m_height); }
    int32_t getLowerLeftRow() const { return lastOf(m_y + m_height); }
    int32_t getCenterCol() const { return lastOf(m_x + m_width * 0.5); }
    int32_t getCenterRow() const { return lastOf(m_y + m_height * 0.5); }
    // Counts; a scene whose far edge rounds before its near edge has none.
    uint32_t getNumCols() const { return count(m_x + m_width, m_x); }
    uint32_t getNumRows() const { return count(m_y + m_height, m_y); }
    uint32_t getHalfWidth_i() const { return count(m_x + m_width * 0.5, m_x); }
    uint32_t getHalfHeight_i() const { return count(m_y + m_height * 0.5, m_y); }
    QNIGeomRect<int, true> getRect() const;
    void getPoints(int32_t& ulc, int32_t& ulr, int32_t& lrc, int32_t& lrr) const;
    void getPoints(int32_t& ulc, int32_t& ulr, int32_t& urc, int32_t& urr, int32_t& llc,
                   int32_t& llr, int32_t& lrc, int32_t& lrr, int32_t& cc, int32_t& cr) const;

    // Exact comparison of all five fields; a NaN makes scenes unequal.
    bool operator==(const QNIScene& other) const;
    bool operator!=(const QNIScene& other) const { return !(*this == other); }

    // The part within [0, maxX) x [0, maxY), never of negative extent.
    QNIScene clip(double maxX, double maxY) const;

    // R(v), saturated to the 32-bit range (NaN gives 0).
    static int32_t round(double v);

private:
    static int32_t lastOf(double edge) { return static_cast<int32_t>(int64_t(round(edge)) - 1); }
    static uint32_t count(double farEdge, double nearEdge) {
        const int64_t n = int64_t(round(farEdge)) - int64_t(round(nearEdge));
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }

    double m_x = 0;
    double m_y = 0;
    double m_width = 0;
    double m_height = 0;
    double m_mag = -1;
};

}  // namespace Quenlo
