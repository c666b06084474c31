#include "QNIImageUtils.h"

#include "QNIImage.h"
#include "QNIUtils.h"

namespace Quenlo {

double QNIImageUtils::snapToOctave(double mag, const QNIImage& image, double bias) {
    const double snapped = QNIUtils::snapToOctave(mag, bias);
    const double lowest = image.getMinMagnification();
    const double highest = image.getMaxMagnification();
    if (snapped < lowest) return lowest;
    return snapped < highest ? snapped : highest;
}

}  // namespace Quenlo
