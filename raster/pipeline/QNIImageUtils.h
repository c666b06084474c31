#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIImage;
class QNIScene;

// Magnification helpers that need an image.
class QNIImageUtils {
public:
    QNIImageUtils() = delete;

    // The octave snap of mag (QNIUtils::snapToOctave), held within the image's magnification
    // range.
    static double snapToOctave(double mag, const QNIImage& image, double bias);

    // The whole image at a magnification: the image's own grid there where it serves it (a
    // reduced JPEG 2000 codestream is not its size times the magnification), else its size
    // times the magnification, rounded up.
    static QNStatus getWholeScene(const QNIImage& image, double mag, QNIScene& scene);
};

}  // namespace Quenlo
