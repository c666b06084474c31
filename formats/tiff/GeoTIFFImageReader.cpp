/*
 * Specialises the TIFF reader by fixing its mode to GEOTIFF_ONLY at construction and passing false
 * to the base initialize.
 */
#include "GeoTIFFImageReader.h"

#include <new>

namespace Quenlo {

GeoTIFFImageReader* GeoTIFFImageReader::create() { return new (std::nothrow) GeoTIFFImageReader(); }

GeoTIFFImageReader::GeoTIFFImageReader() : TIFFXImageReader(GEOTIFF_ONLY) {}

QNStatus GeoTIFFImageReader::initialize(const QNFileSpec& spec) {
    return TIFFXImageReader::initialize(spec, false);
}

}  // namespace Quenlo
