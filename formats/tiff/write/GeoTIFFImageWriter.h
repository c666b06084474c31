#pragma once

#include "TIFFImageWriter.h"

namespace Quenlo {

// The TIFF writer with GeoTIFF on: georeferencing tags of the written scene and the no-data
// value.
class GeoTIFFImageWriter : public TIFFImageWriter {
public:
    GeoTIFFImageWriter() : TIFFImageWriter(true) {}
};

}  // namespace Quenlo
