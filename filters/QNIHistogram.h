#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "QNIBandHistogram.h"
#include "QNIPixel.h"
#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;
class QNIOStreamInf;

// One band histogram per band of a pixel (alpha included) and a combined histogram, of the
// pixel's data type, of a weighted sum of the colour bands. Saved to and loaded from the
// histogram file, big-endian: version byte 0, the band count (2 bytes), per band its data-type
// byte and its band record, then the pixel's data-type byte and the combined record.
class QNIHistogram {
public:
    // The pixel copied; no band histograms yet.
    explicit QNIHistogram(const QNIPixel& pixel);
    ~QNIHistogram();
    QNIHistogram(const QNIHistogram&) = delete;
    QNIHistogram& operator=(const QNIHistogram&) = delete;

    // Empty histograms for every band and the combined one; null when a band's or the pixel's
    // type has none (32-bit integers, mixed types) or memory runs out.
    static QNIHistogram* create(const QNIPixel& pixel);
    // Whether every band's type and the pixel's have histograms.
    static bool serves(const QNIPixel& pixel);

    // Loads into a histogram made by create for the image's pixel: 50243 for a short file,
    // 50241 for another band count, 50240 for another version, 50204 for another data type.
    // A failed load leaves what was read; such a histogram is to be discarded.
    QNStatus load(QNIOStreamInf& stream);
    // 50244 when the stream takes fewer bytes than written.
    QNStatus save(QNIOStreamInf& stream) const;
    // 50242 when the file cannot be opened.
    QNStatus load(const QNFileSpec& fileSpec);
    // Writes a temporary file beside the target and renames it over the target, so a reader
    // or a second writer never sees a torn file; 50242 when no file can be made there. `after`,
    // when given, writes what its caller keeps behind the histogram in the same file (loading
    // reads the histogram and leaves the rest); its failure fails the save with 50244.
    QNStatus save(const QNFileSpec& fileSpec,
                  const std::function<QNStatus(QNIOStreamInf&)>& after = {}) const;

    // Deep copy; null when memory runs out.
    QNIHistogram* copy() const;
    // Pixels equal and every band histogram equal; the combined histograms are not compared.
    bool operator==(const QNIHistogram& other) const;
    bool operator!=(const QNIHistogram& other) const { return !(*this == other); }
    // The combined histogram and the bands both have, by QNIBandHistogram::update.
    void update(const QNIHistogram& other);
    QNIHistogram& operator+=(const QNIHistogram& other) {
        update(other);
        return *this;
    }
    void reset();

    const QNIPixel& getPixel() const { return m_pixel; }
    uint16_t getNumBands() const { return m_bands ? m_pixel.getNumBands() : 0; }
    // band below getNumBands().
    QNIBandHistogram& getBandHistogram(uint16_t band) { return *m_bands[band]; }
    const QNIBandHistogram& getBandHistogram(uint16_t band) const { return *m_bands[band]; }
    QNIBandHistogram& getCombinedHistogram() { return *m_combined; }
    const QNIBandHistogram& getCombinedHistogram() const { return *m_combined; }

private:
    QNIPixel m_pixel;
    std::unique_ptr<std::unique_ptr<QNIBandHistogram>[]> m_bands;
    std::unique_ptr<QNIBandHistogram> m_combined;
};

}  // namespace Quenlo
