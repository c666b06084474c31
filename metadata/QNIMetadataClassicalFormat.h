#pragma once

#include <cstdint>

#include "QNIMetadataDataType.h"

namespace Quenlo::QNIMetadataClassicalFormat {

// Shared by the classical block reader and writer.
constexpr uint16_t kVersion = 1;
constexpr uint32_t kMaxDims = 10;
constexpr const char* kStartName = "IMAGE::SOM";
constexpr const char* kEndName = "IMAGE::EOM";
// Written for data types the block has no code for.
constexpr uint32_t kInvalidTypeCode = 11;

// File type code of a data type; kInvalidTypeCode when there is none.
inline uint32_t typeCode(QNIMetadataDataType type) {
    switch (type) {
        case QNI_METADATA_UINT8:
            return 1;
        case QNI_METADATA_UINT16:
            return 2;
        case QNI_METADATA_UINT32:
            return 3;
        case QNI_METADATA_ASCII:
            return 5;
        case QNI_METADATA_FLOAT32:
            return 6;
        case QNI_METADATA_FLOAT64:
            return 7;
        case QNI_METADATA_SINT8:
            return 8;
        case QNI_METADATA_SINT16:
            return 9;
        case QNI_METADATA_SINT32:
            return 10;
        default:
            return kInvalidTypeCode;
    }
}

// Data type of a file type code; false for code 4 and codes outside 1 to 10.
inline bool dataTypeOf(uint32_t code, QNIMetadataDataType& type) {
    static const QNIMetadataDataType types[] = {
        QNI_METADATA_INVALID, QNI_METADATA_UINT8,  QNI_METADATA_UINT16,  QNI_METADATA_UINT32,
        QNI_METADATA_INVALID, QNI_METADATA_ASCII,  QNI_METADATA_FLOAT32, QNI_METADATA_FLOAT64,
        QNI_METADATA_SINT8,   QNI_METADATA_SINT16, QNI_METADATA_SINT32};
    if (code >= sizeof(types) / sizeof(types[0]) || types[code] == QNI_METADATA_INVALID) {
        return false;
    }
    type = types[code];
    return true;
}

}  // namespace Quenlo::QNIMetadataClassicalFormat
