#pragma once

#include "GDALImageReader.h"
#include "PNGFileHeader.h"
#include "QNMemoryBudget.h"

namespace Quenlo {

// The PNG reader: the GDAL-backed reader with only GDAL's PNG driver. It walks the file's
// chunks before GDAL sees them, takes the print density from the pHYs chunk (which GDAL's PNG
// driver does not report), and puts right the byte order of interlaced 16-bit files where
// GDAL's driver delivers it swapped.
class PNGImageReader : public GDALImageReader {
public:
    static PNGImageReader* create();

    // What the reader keeps between reads beyond its fixed state: GDAL's driver holds an
    // interlaced image whole once it has been read (at most the rows it inflates to).
    uint64_t getKeptBytes() const { return m_header.interlaced ? m_header.rawBytes : 0; }
    // An interlaced image larger than a strip is granted by the memory budget for each read,
    // which waits in line for it: GDAL's driver makes it whole at the first row.
    uint64_t getReadHolding(const QNIScene& scene) const override;

protected:
    PNGImageReader();
    void registerDriver() override;
    QNStatus checkFile() override;
    const char* const* allowedDrivers() const override;
    bool readPrintDensity(float& x, float& y, int& unit) override;
    void bandRead(QNISceneBuffer& buffer, uint16_t band, uint32_t w, uint32_t h) override;
    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeEnd() override;

private:
    PNGFileHeader m_header;
    bool m_swapSamples = false;
    QNMemoryBudget::Grant m_imageGrant;
};

}  // namespace Quenlo
