#pragma once

#include <cstdint>

#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// Corrects every working band with a gain and an offset that vary over the image as quadratic
// polynomials c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 of the normalised pixel position
// (image centre 0, diagonal 1), then through the band's gamma table. No padding; in place.
class QNINonUniformPerBandKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    static QNINonUniformPerBandKernel* create(const QNIPixel& pixel);
    ~QNINonUniformPerBandKernel() override;

    // Six offset and six gain coefficients and the gamma of a band; 3 (nothing changes) for a
    // band at or above the working count, a gamma that is not positive or a coefficient that
    // is not finite.
    virtual QNStatus setPlaneTransform(uint16_t band, const double* offsets, const double* gains,
                                       double gamma) = 0;

    // The polynomial at (x, y), in the order the kernels evaluate it.
    static double evaluate(const double* c, double x, double y) {
        return (c[5] * y + c[2]) * y + ((c[4] * y + (c[3] * x + c[1])) * x + c[0]);
    }

protected:
    explicit QNINonUniformPerBandKernel(const QNIPixel& pixel) : QNIPixelTransformKernel(pixel) {}
};

}  // namespace Quenlo
