#pragma once

#include <cstring>

#include "QNISample.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

// Writes v, converted to the band's data type, at (c, r) of band b.
inline void put(QNISceneBuffer& buf, uint32_t c, uint32_t r, uint16_t b, double v) {
    QNISample s = buf.getPixelProps().getSample(b);
    if (s.getDataType() == QNIDataType::FLOAT32)
        s.setValueFloat32(float(v));
    else if (s.getDataType() == QNIDataType::FLOAT64)
        s.setValueFloat64(v);
    else
        s.setValueFromDouble(v);
    std::memcpy(buf.getSample(c, r, b), s.getValueAddr(), s.getNumBytes());
}

inline double get(const QNISceneBuffer& buf, uint32_t c, uint32_t r, uint16_t b) {
    QNISample s = buf.getPixelProps().getSample(b);
    s.setValueAddr(buf.getSample(c, r, b));
    return s.getValueAsDouble();
}

// Sets every band of pixel (c, r) from a list of values.
inline void putPixel(QNISceneBuffer& buf, uint32_t c, uint32_t r, std::initializer_list<double> v) {
    uint16_t b = 0;
    for (double x : v) put(buf, c, r, b++, x);
}

}  // namespace Quenlo::test
