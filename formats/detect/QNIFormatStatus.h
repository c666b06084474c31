#pragma once

#include "QNStatus.h"

// Codes every reader of a foreign format shares (texts in the status table).
constexpr QNStatus QN_STS_CANNOT_OPEN_FILE = 7012;
constexpr QNStatus QN_STS_CANNOT_READ_FILE = 7014;
constexpr QNStatus QN_STS_NO_RASTER_BANDS = 7016;
