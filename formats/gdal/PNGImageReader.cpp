#include "PNGImageReader.h"

#include <gdal_frmts.h>

#include <mutex>
#include <new>

#include "PNGPhysicalResolution.h"

namespace Quenlo {

PNGImageReader* PNGImageReader::create() { return new (std::nothrow) PNGImageReader(); }

PNGImageReader::PNGImageReader() = default;

void PNGImageReader::registerDriver() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALRegister_PNG(); });
}

const char* const* PNGImageReader::allowedDrivers() const {
    static const char* const png[] = {"PNG", nullptr};
    return png;
}

bool PNGImageReader::readPrintDensity(float& x, float& y, int& unit) {
    unsigned perX = 0, perY = 0;
    int pngUnit = 0;
    if (spec().empty() || !PNGPhysicalResolution::read(spec(), perX, perY, pngUnit)) return false;
    if (pngUnit == 1) {  // metres
        // Per metre to per centimetre.
        x = float(perX / 100.0);
        y = float(perY / 100.0);
        unit = 3;
    } else {
        x = float(perX);
        y = float(perY);
        unit = 1;
    }
    return perX != 0 && perY != 0;
}

}  // namespace Quenlo
