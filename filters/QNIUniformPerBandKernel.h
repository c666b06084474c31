#pragma once

#include <cstdint>

#include "QNIDataType.h"
#include "QNIPixelTransformKernel.h"

namespace Quenlo {

// Maps every working band through its own lookup table, the same everywhere: levels curves and
// linear brightness and contrast with a gamma. A new table is the identity. No padding; works
// in place.
class QNIUniformPerBandKernel : public QNIPixelTransformKernel {
public:
    template <typename T>
    class Imp;

    static QNIUniformPerBandKernel* create(const QNIPixel& pixel);
    ~QNIUniformPerBandKernel() override;

    // Input inLow..inHigh onto output outLow..outHigh through x^(1/gamma), rounded half up.
    // 3 (table unchanged) for a band at or above the working count, equal input bounds, a
    // gamma that is not positive or an argument that is not finite.
    virtual QNStatus setLevels(uint16_t band, double inLow, double inHigh, double gamma,
                               double outLow, double outHigh) = 0;
    // About contrast x v + brightness (sample units) through x^(1/gamma), rounded half up;
    // 3 as above, also for a contrast of 0.
    virtual QNStatus setLinearBrightnessAndContrast(uint16_t band, double brightness,
                                                    double contrast, double gamma) = 0;
    // The entry of value v in the table of a band; for tests.
    virtual double lookup(uint16_t band, double v) const = 0;

    // The linear map sending min to the type's minimum and max to its maximum, and back.
    static void convertMinMaxToBrightnessAndContrast(QNIDataType type, double min, double max,
                                                     double& brightness, double& contrast);
    static void convertBrightnessAndContrastToMinMax(QNIDataType type, double brightness,
                                                     double contrast, double& min, double& max);

protected:
    explicit QNIUniformPerBandKernel(const QNIPixel& pixel) : QNIPixelTransformKernel(pixel) {}
};

}  // namespace Quenlo
