/*
 * Maps a C++ type to its record data type at compile time, so templated code can pick the matching
 * code without a run-time switch. The primary template is only declared, so using a type without a
 * specialisation fails to compile.
 */
#pragma once

#include <cstdint>

#include "QNIMetadataDataType.h"

namespace Quenlo {

// The record data type that stores values of the C++ type T.
template <typename T>
struct QNIMetadataTypedValue;

template <>
struct QNIMetadataTypedValue<uint8_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_UINT8;
};
template <>
struct QNIMetadataTypedValue<int8_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_SINT8;
};
template <>
struct QNIMetadataTypedValue<uint16_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_UINT16;
};
template <>
struct QNIMetadataTypedValue<int16_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_SINT16;
};
template <>
struct QNIMetadataTypedValue<uint32_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_UINT32;
};
template <>
struct QNIMetadataTypedValue<int32_t> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_SINT32;
};
template <>
struct QNIMetadataTypedValue<float> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_FLOAT32;
};
template <>
struct QNIMetadataTypedValue<double> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_FLOAT64;
};
// Matches the layout of ASCII records, whose value block is an array of string pointers. Only
// exactly const char* matches; char* has no specialisation.
template <>
struct QNIMetadataTypedValue<const char*> {
    static constexpr QNIMetadataDataType dataType = QNI_METADATA_ASCII;
};

}  // namespace Quenlo
