/*
 * Fits magnifications and whole-image scenes to what a given image offers, with QNIUtils doing the
 * general arithmetic.
 */
#include "QNIImageUtils.h"

#include "QNIImage.h"
#include "QNIScene.h"
#include "QNIUtils.h"

namespace Quenlo {

double QNIImageUtils::snapToOctave(double mag, const QNIImage& image, double bias) {
    const double snapped = QNIUtils::snapToOctave(mag, bias);
    const double lowest = image.getMinMagnification();
    const double highest = image.getMaxMagnification();
    // The limits need not be octaves themselves: with a range of 0.3 to 1, a snap of 0.25 gives
    // 0.3 and one of 2 gives 1.
    if (snapped < lowest) return lowest;
    return snapped < highest ? snapped : highest;
}

QNStatus QNIImageUtils::getWholeScene(const QNIImage& image, double mag, QNIScene& scene) {
    uint32_t width = 0, height = 0;
    QNStatus status = image.getDimsAtMag(mag, width, height);
    if (status != QN_STS_SUCCESS)
        status = QNIUtils::getDimsAtMag(image.getWidth(), image.getHeight(), mag, width, height);
    // The scene is assigned only on success, so a failure leaves the caller's value alone.
    if (status == QN_STS_SUCCESS) scene = QNIScene(0, 0, width, height, mag);
    return status;
}

}  // namespace Quenlo
