#pragma once

#include <cstdint>
#include <vector>

#include "QNIImageReader.h"

namespace Quenlo {

// A reader of a computed pattern, for tests and benchmarks: any size, pixel (bands and data
// types) and magnification range. Band b of the full-resolution pixel (col, row) holds
// getSampleValue; other magnifications pick the nearest full-resolution pixel to the left and
// above. It serves band selections itself or, for tests of the reader's emulation, leaves them
// to the base.
class QNISyntheticImageReader : public QNIImageReader {
public:
    static QNISyntheticImageReader* create(bool ownBandSelection = true);

    QNStatus initialize(uint32_t width, uint32_t height, const QNIPixel& pixel, double minMag = 1.0,
                        double maxMag = 1.0);
    const char* getSourceName() const override;

    // The pattern: (col + 3 row + 64 band) in the band's type, wrapping; for the real types
    // that value modulo 1024, divided by 1023.
    static double getSampleValue(QNIDataType type, uint32_t col, uint32_t row, uint16_t band);

protected:
    explicit QNISyntheticImageReader(bool ownBandSelection);

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    // Full-resolution column or row of a position at the read's magnification.
    uint32_t toFullResolution(int64_t position, uint32_t limit) const;

    double m_mag = 1.0;
    std::vector<uint32_t> m_columns;  // full-resolution column of each column of the read
};

}  // namespace Quenlo
