#pragma once

#include "QNStatus.h"

// Codes of the camera-raw reader (texts in the status table).
constexpr QNStatus QN_STS_RAW_CANNOT_OPEN = 50827;
constexpr QNStatus QN_STS_RAW_CANNOT_UNPACK = 50828;
constexpr QNStatus QN_STS_RAW_CANNOT_DECODE = 50829;
constexpr QNStatus QN_STS_RAW_CANNOT_EXTRACT = 50830;
