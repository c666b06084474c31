/*
 * Fixes the shared reader's mode; create() gives null when allocation fails.
 */
#include "TIFFImageReader.h"

#include <new>

namespace Quenlo {

TIFFImageReader* TIFFImageReader::create() { return new (std::nothrow) TIFFImageReader(); }

TIFFImageReader::TIFFImageReader() : TIFFXImageReader(TIFF_ONLY) {}

}  // namespace Quenlo
