#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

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

}  // namespace Quenlo
