#pragma once

#include "TIFFXImageReader.h"

namespace Quenlo {

// The TIFF reader that takes its georeferencing from GeoTIFF tags only, never a world file.
class GeoTIFFImageReader : public TIFFXImageReader {
public:
    static GeoTIFFImageReader* create();
    QNStatus initialize(const QNFileSpec& spec);

protected:
    GeoTIFFImageReader();
};

}  // namespace Quenlo
