#pragma once

#include <cstdint>

namespace Quenlo {

// Value type of a metadata record. Codes 7 and 8 are unused and, like every code outside 1 to
// 11, have no size: a record of such a type holds no value bytes.
enum QNIMetadataDataType : uint32_t {
    QNI_METADATA_INVALID = 0,
    QNI_METADATA_UINT8 = 1,
    QNI_METADATA_SINT8 = 2,
    QNI_METADATA_UINT16 = 3,
    QNI_METADATA_SINT16 = 4,
    QNI_METADATA_UINT32 = 5,
    QNI_METADATA_SINT32 = 6,
    QNI_METADATA_FLOAT32 = 9,
    QNI_METADATA_FLOAT64 = 10,
    QNI_METADATA_ASCII = 11,
};

}  // namespace Quenlo
