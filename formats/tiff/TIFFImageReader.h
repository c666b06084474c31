#pragma once

#include "TIFFXImageReader.h"

namespace Quenlo {

// The TIFF reader that ignores GeoTIFF tags (a world file still counts).
class TIFFImageReader : public TIFFXImageReader {
public:
    static TIFFImageReader* create();

protected:
    TIFFImageReader();
};

}  // namespace Quenlo
