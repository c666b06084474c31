#pragma once

namespace Quenlo {

// Magnification-level arithmetic (magnification = 2^-level), the integer projection of image
// dimensions and coordinates between levels (levels -31 to 31), tolerant real comparisons and
// power-of-two tests. All pure; never instantiated.
class QNMath {
public:
    QNMath() = delete;

    // -log2(mag).
    static double magToLevelD(double mag);
    // The nearest level: floor(-log2(mag) + 0.5).
    static int magToLevel(double mag);
    // 2^-level.
    static double levelToMagD(double level);
    static double levelToMag(int level);

    // |a - b| <= tolerance.
    static bool fequiv(double a, double b, double tolerance);
    // |a - b| / (|a + b| + 1e-20) <= tolerance.
    static bool fequivRel(double a, double b, double tolerance);
    // The closed intervals [a0, a1] and [b0, b1] overlap (touching ends count).
    static bool intersects(double a0, double a1, double b0, double b1);

    // The size of a dimension at a level relative to level 0: ceil(dim / 2^level) for a positive
    // level, dim * 2^-level otherwise (test willProjectionOverflow first); a negative dimension
    // gives the negation of the projection of its magnitude.
    static int projectImageDimension(int dim, int level);
    // The coordinate of a point at a level: floor(point / 2^level), or point * 2^-level.
    static int projectImagePoint(int point, int level);
    // For a negative level, whether scaling dim up by 2^-level leaves the 32-bit range.
    static bool willProjectionOverflow(int dim, int level);

    static bool isPowerOfTwo(unsigned value);
    // A positive power of two, whole or fractional.
    static bool isPowerOfTwo(double value);
};

}  // namespace Quenlo
