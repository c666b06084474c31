#pragma once

#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// Keeps the ratios between the first three bands of each pixel and replaces their mean g by
// gain(x, y) x g + offset(x, y), both quadratic polynomials of the normalised position. Needs
// three working bands; no padding; in place.
class QNINonUniformYIQKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    static QNINonUniformYIQKernel* create(const QNIPixel& pixel);
    ~QNINonUniformYIQKernel() override;

    // 3 (nothing changes) for a coefficient that is not finite.
    virtual QNStatus setPlaneTransform(const double* offsets, const double* gains) = 0;

protected:
    explicit QNINonUniformYIQKernel(const QNIPixel& pixel) : QNIPixelTransformKernel(pixel) {}
};

}  // namespace Quenlo
