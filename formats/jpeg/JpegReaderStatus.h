#pragma once

#include "QNIFormatStatus.h"

// Codes of the JPEG reader (texts in the status table).
constexpr QNStatus QN_STS_JPEG_INTERNAL_ERROR = 7250;
constexpr QNStatus QN_STS_JPEG_UNKNOWN_COLORSPACE = 7251;
constexpr QNStatus QN_STS_JPEG_LIBRARY_ERROR = 7252;
