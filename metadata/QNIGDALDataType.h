#pragma once

// This header includes GDAL's, unlike the folder's others: only code that hands samples to GDAL,
// and so links GDAL itself, includes it.
#include <gdal.h>

#include "QNIDataType.h"

namespace Quenlo {

// GDAL's data type of a sample type; GDT_Unknown, which callers refuse, for NONE and for signed
// bytes, for which the GDAL we build on has no type.
GDALDataType qniGDALDataType(QNIDataType type);

}  // namespace Quenlo
