#pragma once

// Transform types of the LiDAR kernel: a codec family (MQ bit planes 1..13, deflated floating
// point 61..73, arithmetic-coded integers 81..93) and a wavelet kind ((t - 1) mod 20 + 1).

#include <cstdint>

namespace Quenlo {

enum TransformType : uint32_t {
    TRANSFORM_INVALID = 0xFFFFFFFFu,
    TRANSFORM_MQ_1 = 1,
    TRANSFORM_MQ_3 = 3,
    TRANSFORM_MQ_NONE = 10,
    TRANSFORM_MQ_PREDICT_1 = 11,
    TRANSFORM_MQ_PREDICT_3 = 13,
    TRANSFORM_GZ_1 = 61,
    TRANSFORM_GZ_3 = 63,
    TRANSFORM_GZ_NONE = 70,
    TRANSFORM_GZ_PREDICT_1 = 71,
    TRANSFORM_GZ_PREDICT_3 = 73,
    TRANSFORM_AC_1 = 81,
    TRANSFORM_AC_3 = 83,
    TRANSFORM_AC_NONE = 90,
    TRANSFORM_AC_PREDICT_1 = 91,
    TRANSFORM_AC_PREDICT_3 = 93
};

// Every classifier but isWavelet throws -1 "bad transform type" for a value outside the table.
class TransformUtils {
public:
    static bool isWavelet(uint32_t type);
    static bool isMQ(uint32_t type);
    static bool isGZ(uint32_t type);
    static bool isAC(uint32_t type);
    static bool isInteger(uint32_t type);
    static bool isFloatingPoint(uint32_t type);
    // The wavelet kind: 1, 3, 10, 11 or 13.
    static uint32_t getKind(uint32_t type);
    // Bits the inverse transform may add to a sample's magnitude.
    static int getHeadroom(uint32_t type);
    // Samples each lifting step reads beyond a sample on either side.
    static int getPadding(uint32_t type);
};

}  // namespace Quenlo
