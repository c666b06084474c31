#pragma once

#include <cstdint>

namespace Quenlo {

// Family of a tag name, told by its prefix.
enum QNIMetadataTagClass : uint32_t {
    QNI_TAG_CLASS_INVALID = 0,
    QNI_TAG_CLASS_TEST = 1,
    QNI_TAG_CLASS_CLASSICAL = 2,
    QNI_TAG_CLASS_GEOTIFF = 3,
    QNI_TAG_CLASS_USGS = 4,
    QNI_TAG_CLASS_USER = 5,
    QNI_TAG_CLASS_IMAGINE = 6,
    QNI_TAG_CLASS_NITF = 7,
    QNI_TAG_CLASS_OTHER = 8,
    QNI_TAG_CLASS_UNKNOWN = 9,
};

}  // namespace Quenlo
