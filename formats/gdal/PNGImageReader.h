#pragma once

#include "GDALImageReader.h"

namespace Quenlo {

// The PNG reader: the GDAL-backed reader with only GDAL's PNG driver, and the print density
// from the file's pHYs chunk, which GDAL's PNG driver does not report.
class PNGImageReader : public GDALImageReader {
public:
    static PNGImageReader* create();

protected:
    PNGImageReader();
    void registerDriver() override;
    const char* const* allowedDrivers() const override;
    bool readPrintDensity(float& x, float& y, int& unit) override;
};

}  // namespace Quenlo
