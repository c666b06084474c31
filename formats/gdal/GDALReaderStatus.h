#pragma once

#include "QNIFormatStatus.h"

// Codes of the GDAL-backed reader (texts in the status table).
constexpr QNStatus QN_STS_GDAL_ERROR = 50310;
constexpr QNStatus QN_STS_GDAL_UNSUPPORTED_COLORSPACE = 50312;
constexpr QNStatus QN_STS_GDAL_COLOR_TABLE_MULTIBAND = 50313;
constexpr QNStatus QN_STS_GDAL_UNSUPPORTED_DATATYPE = 50314;
constexpr QNStatus QN_STS_GDAL_MULTIPLE_DATATYPES = 50315;
constexpr QNStatus QN_STS_GDAL_MISSING_GEOTRANSFORM = 50316;
