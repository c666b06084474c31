/*
 * Compile-time status codes for the warp code, usable wherever a QNStatus is returned. The
 * numbering has gaps, so a code's value cannot be told from its place in the list.
 */
#pragma once

#include "QNStatus.h"

// Status codes of reprojection and warping, 51100 to 51199, named after their texts.
constexpr QNStatus QN_STS_WARP_BASE = 51100;
constexpr QNStatus QN_STS_WARP_KERNEL_FAILURE = 51101;
constexpr QNStatus QN_STS_WARP_UNSUPPORTED_DATATYPE = 51103;
constexpr QNStatus QN_STS_WARP_COORDINATE_TRANSFORMER_ERROR = 51105;
constexpr QNStatus QN_STS_WARP_UNSUPPORTED_RESAMPLER = 51106;
constexpr QNStatus QN_STS_WARP_SOURCE_WKT_NOT_SET = 51109;
constexpr QNStatus QN_STS_WARP_DEST_WKT_NOT_SET = 51110;
constexpr QNStatus QN_STS_WARP_PROJECTION_TRANSFORMER_ERROR = 51111;
constexpr QNStatus QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS = 51112;
constexpr QNStatus QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER = 51113;
constexpr QNStatus QN_STS_WARP_OUT_OF_MEMORY = 51114;
// End of the reserved range; the highest specific code above is 51114.
constexpr QNStatus QN_STS_WARP_MAX = 51199;
