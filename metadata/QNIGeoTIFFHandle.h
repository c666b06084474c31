#pragma once

#include <string>

#include "QNStatus.h"

namespace Quenlo {

class QNIIFD;

// libgeotiff driven over a QNIIFD in place of a TIFF file. Kept apart from the GDAL headers,
// which clash with libgeotiff's own port layer. Callers hold the georeferencing guard.
namespace QNIGeoTIFFHandle {

// The WKT GDAL makes of the directory's keys; 1 when libgeotiff cannot read them or GDAL gives
// no text.
QNStatus getWKT(const QNIIFD& ifd, std::string& wkt);
// Sets the key tags of the directory from a WKT; 1 when a step fails.
QNStatus putWKT(const char* wkt, QNIIFD& ifd);
// libgeotiff's names of a key and of a key's value (never null).
std::string keyName(unsigned id);
std::string valueName(unsigned id, int value);

}  // namespace QNIGeoTIFFHandle

}  // namespace Quenlo
