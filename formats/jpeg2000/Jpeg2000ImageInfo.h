#pragma once

#include <cstdint>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIGeoCoord.h"

namespace Quenlo {

// What the stage of one codestream reports of its image.
struct Jpeg2000ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t numBands = 0;
    QNIDataType dataType = QNIDataType::UINT8;
    QNIColorSpace colorSpace = QNIColorSpace::GRAYSCALE;
    QNIGeoCoord geoCoord;
};

}  // namespace Quenlo
