#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "QNIDataTypeDispatch.h"
#include "QNIFilterStatus.h"
#include "QNIPixel.h"

namespace Quenlo {

// dispatchDataType for the filters, whose refusal of a type outside the eight is their own
// "unsupported datatype".
template <typename F>
QNStatus qniFilterDispatch(QNIDataType type, F&& f) {
    const QNStatus status = dispatchDataType(type, std::forward<F>(f));
    return status == QN_STS_UNSUPPORTED_DATATYPE ? QN_STS_FILTER_UNSUPPORTED_DATATYPE : status;
}

// The raw value of a pixel's sample in its own type.
template <typename T>
T qniSampleValue(const QNIPixel& pixel, uint16_t band) {
    T v;
    std::memcpy(&v, pixel.getSample(band).getValueAddr(), sizeof(T));
    return v;
}

// The pixel's samples as the planes of a one-by-one scene buffer, for the per-pixel forms of
// the buffer conversions. Throws std::bad_alloc.
inline std::vector<void*> qniSamplePlanes(const QNIPixel& pixel) {
    std::vector<void*> planes(pixel.getNumBands());
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        planes[b] = const_cast<void*>(pixel.getSample(b).getValueAddr());
    }
    return planes;
}

// The pixel's samples at the listed band positions.
inline QNIPixel qniSelectBands(const QNIPixel& pixel, const std::vector<uint16_t>& bands) {
    return QNIPixel(pixel, bands.data(), uint16_t(bands.size()));
}

}  // namespace Quenlo
