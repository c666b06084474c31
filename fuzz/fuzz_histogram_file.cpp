// libFuzzer target for the histogram side file: the first byte picks the pixel the file is
// loaded for, the rest is the file. A histogram that loads must save to the same bytes and
// give finite statistics.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "QNIHistogram.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

// The remainder gives every byte value a pixel, so no input is wasted: 10 % 8 is 2, the RGBA case.
QNIPixel pixelFor(uint8_t selector) {
    switch (selector % 8) {
        case 0:
            return QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
        case 1:
            return QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
        case 2:
            return QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
        case 3:
            return QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT8);
        case 4:
            return QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT16);
        case 5:
            return QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::SINT16);
        case 6:
            return QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT32);
        default:
            return QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::FLOAT64);
    }
}

// A NaN variance would pass the test for being negative, since comparisons with NaN are false; the
// isfinite() calls catch it.
void checkFinite(const QNIBandHistogram& band) {
    const QNIBandHistogramStats s = band.getStats();
    if (!std::isfinite(s.mean) || !std::isfinite(s.variance) || s.variance < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<QNIHistogram> histogram(QNIHistogram::create(pixelFor(data[0])));
    // All eight pixels above must be supported, so a null histogram is a finding and not a
    // refusal.
    if (!histogram) __builtin_trap();
    // With a one-byte input nothing follows the selector and data + 1 is past the end; this byte
    // gives the zero-length stream a valid address.
    uint8_t empty = 0;
    QNIOMemStream in;
    in.initialize(size > 1 ? const_cast<uint8_t*>(data + 1) : &empty, size - 1);
    in.open();
    // A refused file is an ordinary outcome; the checks below hold only for what loaded.
    if (histogram->load(in) != 0) return 0;

    for (uint16_t b = 0; b < histogram->getNumBands(); ++b)
        checkFinite(histogram->getBandHistogram(b));
    checkFinite(histogram->getCombinedHistogram());
    QNIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    if (histogram->save(out) != 0) __builtin_trap();
    // Bytes after the histogram are tolerated: if 100 bytes follow the selector and 90 are saved,
    // only those 90 are compared. The length test comes first so that memcmp never reads beyond
    // the input.
    if (out.getLength() > size - 1 ||
        std::memcmp(out.getBuffer(), data + 1, out.getLength()) != 0) {
        __builtin_trap();
    }
    return 0;
}
