#pragma once

#include "QNIFormatStatus.h"

// Codes of the TIFF reader (texts in the status table).
constexpr QNStatus QN_STS_TIFF_UNSUPPORTED_COLORSPACE = 7339;
constexpr QNStatus QN_STS_TIFF_UNSUPPORTED_PLANAR = 7340;
constexpr QNStatus QN_STS_TIFF_UNSUPPORTED_BPS = 7341;
constexpr QNStatus QN_STS_TIFF_UNSUPPORTED_BANDS = 7344;
constexpr QNStatus QN_STS_TIFF_INTERNAL_ERROR = 7346;
constexpr QNStatus QN_STS_TIFF_INTERNAL_ERROR_TEXT = 7349;
