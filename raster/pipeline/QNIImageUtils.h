#pragma once

namespace Quenlo {

class QNIImage;

// Magnification helpers that need an image.
class QNIImageUtils {
public:
    QNIImageUtils() = delete;

    // The octave snap of mag (QNIUtils::snapToOctave), held within the image's magnification
    // range.
    static double snapToOctave(double mag, const QNIImage& image, double bias);
};

}  // namespace Quenlo
