#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "QG3ImageInfo.h"

namespace Quenlo {

// The image info of an image of w × h, its levels, subblock size and bands, with its subband
// table built.
inline QG3ImageInfo makeImageInfo(uint32_t w, uint32_t h, uint8_t levels, uint16_t subblockSize,
                                  uint16_t bands = 1) {
    QG3ImageInfo info;
    info.setWidth(w);
    info.setHeight(h);
    info.setNumLevels(levels);
    info.setSubblockSize(subblockSize);
    info.setNumBands(bands);
    info.setPlanesPerBand(32);
    EXPECT_EQ(info.setup_subbands(), 0u);
    return info;
}

}  // namespace Quenlo
