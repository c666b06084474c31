#pragma once

#include <cstdint>
#include <memory>

#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// One affine colour transform of the working bands, the same everywhere: output band k =
// S[k][n] + sum over j of S[j][k] x input band j (S is n rows of n + 1 values). The saturate,
// hue-rotate and sepia matrices of the W3C filter effects compose onto the first three bands.
// No padding; works in place.
class QNIUniformAffineKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    // The identity for the pixel's type; null for other types than UINT8, SINT8, UINT16, SINT16.
    static QNIUniformAffineKernel* create(const QNIPixel& pixel);
    ~QNIUniformAffineKernel() override;

    bool isIdentityTransform() const override;
    QNStatus init() override;

    void setIdentityTransform();
    // Row `band` of S: the weights of input `band` in outputs 0 .. n-1, then the constant of
    // output `band`. 3 for a band at or above the working count (nothing changes).
    QNStatus setTransform(uint16_t band, const double* values);
    // Applies M to the first three outputs of the current transform (weights and constants),
    // so consecutive pushes compose; on the identity the result is M. Ignored with fewer than
    // three working bands.
    template <int N>
    void pushMatrix(const double (&m)[N][N]);
    void pushSaturate(double s);
    void pushHueRotate(double degrees);
    void pushSepia(double a);

    // S[row][column].
    double getTransform(uint16_t row, uint16_t column) const {
        return m_matrix[size_t(row) * (m_n + 1) + column];
    }
    void cleanupMatrix();

protected:
    explicit QNIUniformAffineKernel(const QNIPixel& pixel);
    // S restricted to the read pixel's working bands; 8 when it cannot be had.
    QNStatus buildWorkMatrix(const QNIPixel& pixel);

    uint16_t m_n;
    std::unique_ptr<double[]> m_matrix;
    // m rows of m + 1 values for the read's m working bands.
    uint16_t m_m = 0;
    std::unique_ptr<double[]> m_workMatrix;
    std::unique_ptr<double[]> m_workVector;
};

extern template void QNIUniformAffineKernel::pushMatrix<3>(const double (&m)[3][3]);

}  // namespace Quenlo
