#pragma once

#include "QNStatus.h"

// Codes of the TIFF directory reader and writer.
constexpr QNStatus QN_STS_METADATA_BAD_IFD_READ = 50512;
constexpr QNStatus QN_STS_METADATA_BAD_IFD_WRITE = 50513;
