#pragma once

#include <cstdint>

#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// The mean of an odd box around each pixel (weight -1 or less, or not a number), or the
// unsharp mask v (1 + w) - mean x w. Locked pixels keep their value and are left out of their
// neighbours' means. Weight 0 (the state after create) reproduces every pixel.
class QNIUniformBoxKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    static QNIUniformBoxKernel* create(const QNIPixel& pixel);
    ~QNIUniformBoxKernel() override;

    // True exactly when the weight is 0.
    bool isIdentityTransform() const override { return m_weight == 0; }
    QNIGeomDim<int32_t> getPadding() const override { return {m_halfWidth, m_halfHeight}; }
    QNStatus init() override;

    // 3 (nothing changes) unless both sizes are odd and at least 3.
    QNStatus setBox(int boxWidth, int boxHeight, double weight);
    double getWeight() const { return m_weight; }

protected:
    explicit QNIUniformBoxKernel(const QNIPixel& pixel) : QNIPixelTransformKernel(pixel) {}

    int32_t m_halfWidth = 1;
    int32_t m_halfHeight = 1;
    double m_weight = 0.0;
};

}  // namespace Quenlo
