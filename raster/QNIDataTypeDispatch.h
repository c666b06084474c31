#pragma once

#include <cstdint>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIDataType.h"

namespace Quenlo {

// The sample type of each data type and back. Per-type pixel work is one template over the
// sample type, entered through dispatchDataType's single switch outside the inner loops.
template <QNIDataType D>
struct QNISampleTypeOf;
template <>
struct QNISampleTypeOf<QNIDataType::UINT8> {
    using type = uint8_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::SINT8> {
    using type = int8_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::UINT16> {
    using type = uint16_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::SINT16> {
    using type = int16_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::UINT32> {
    using type = uint32_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::SINT32> {
    using type = int32_t;
};
template <>
struct QNISampleTypeOf<QNIDataType::FLOAT32> {
    using type = float;
};
template <>
struct QNISampleTypeOf<QNIDataType::FLOAT64> {
    using type = double;
};

template <typename T>
constexpr QNIDataType dataTypeOf() {
    if constexpr (std::is_same_v<T, uint8_t>)
        return QNIDataType::UINT8;
    else if constexpr (std::is_same_v<T, int8_t>)
        return QNIDataType::SINT8;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return QNIDataType::UINT16;
    else if constexpr (std::is_same_v<T, int16_t>)
        return QNIDataType::SINT16;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return QNIDataType::UINT32;
    else if constexpr (std::is_same_v<T, int32_t>)
        return QNIDataType::SINT32;
    else if constexpr (std::is_same_v<T, float>)
        return QNIDataType::FLOAT32;
    else if constexpr (std::is_same_v<T, double>)
        return QNIDataType::FLOAT64;
    else
        return QNIDataType::NONE;
}

// Calls f(std::type_identity<T>{}) with the sample type T of `type` and returns its status;
// a type outside the eight gives "unsupported datatype".
template <typename F>
QNStatus dispatchDataType(QNIDataType type, F&& f) {
    switch (type) {
        case QNIDataType::UINT8:
            return f(std::type_identity<uint8_t>{});
        case QNIDataType::SINT8:
            return f(std::type_identity<int8_t>{});
        case QNIDataType::UINT16:
            return f(std::type_identity<uint16_t>{});
        case QNIDataType::SINT16:
            return f(std::type_identity<int16_t>{});
        case QNIDataType::UINT32:
            return f(std::type_identity<uint32_t>{});
        case QNIDataType::SINT32:
            return f(std::type_identity<int32_t>{});
        case QNIDataType::FLOAT32:
            return f(std::type_identity<float>{});
        case QNIDataType::FLOAT64:
            return f(std::type_identity<double>{});
        default:
            return QN_STS_UNSUPPORTED_DATATYPE;
    }
}

}  // namespace Quenlo
