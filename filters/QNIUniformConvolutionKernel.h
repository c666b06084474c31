#pragma once

#include <cstdint>
#include <memory>

#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// Convolves the working bands with a Gaussian weight matrix of (2 rx + 1) x (2 ry + 1), rx =
// floor(2 sx), ry = floor(2 sy), the weights unnormalised. Without weights it changes nothing
// and needs no padding. Locked pixels keep their value and are left out of their neighbours'
// sums (the weights are not renormalised).
class QNIUniformConvolutionKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    static QNIUniformConvolutionKernel* create(const QNIPixel& pixel);
    ~QNIUniformConvolutionKernel() override;

    bool isIdentityTransform() const override { return !m_weights; }
    // (rx, ry); (0, 0) without weights.
    QNIGeomDim<int32_t> getPadding() const override;
    QNStatus init() override;

    // Standard deviations in columns and rows; 3 (weights kept) unless both are positive
    // finite numbers, 8 (no weights) when the matrix cannot be had.
    QNStatus setBlur(double sx, double sy);
    // Row r, column c of the weights; valid while isIdentityTransform() is false.
    double getWeight(int32_t r, int32_t c) const { return m_weights[size_t(r) * m_width + c]; }
    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }

protected:
    explicit QNIUniformConvolutionKernel(const QNIPixel& pixel) : QNIPixelTransformKernel(pixel) {}

    int32_t m_height = 0;
    int32_t m_width = 0;
    std::unique_ptr<double[]> m_weights;
};

}  // namespace Quenlo
