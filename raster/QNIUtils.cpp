/*
 * Converts between the ways an image scale or sample range can be expressed: window and level to
 * minimum and maximum, magnification to pyramid level, and image size to scaled size or icon
 * level. Level arithmetic is done in doubles through QNMath, and toLevel narrows the result to an
 * integer before it becomes a power of two again. No state is kept, so calls may come in any
 * order.
 */
#include "QNIUtils.h"

#include <cmath>
#include <limits>

#include "QNICoreStatus.h"
#include "QNMath.h"

namespace Quenlo {

namespace {

// A level as a 32-bit integer; levels beyond the range saturate, NaN gives 0.
int toLevel(double level) {
    // NaN is the one value unequal to itself. These tests precede the cast because converting an
    // out-of-range double to int is undefined.
    if (!(level == level)) return 0;
    if (level <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (level >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(level);
}

}  // namespace

void QNIUtils::convertWindowLevelToMinMax(double window, double level, double& min, double& max) {
    // Both ends are inclusive, hence the 1.0: window 256 at level 127.5 gives 0 to 255, and the
    // inverse below returns 256 and 127.5.
    min = (2.0 * level - window + 1.0) / 2.0;
    max = min + window - 1.0;
}

void QNIUtils::convertMinMaxToWindowLevel(double min, double max, double& window, double& level) {
    window = max - min + 1.0;
    level = (min + max) / 2.0;
}

int QNIUtils::magToLevel(double mag) { return QNMath::magToLevel(mag); }

double QNIUtils::levelToMag(int level) { return QNMath::levelToMag(level); }

double QNIUtils::snapToOctave(double mag, double bias) {
    // For mag 0.3 and bias 0.5 the level 1.74 becomes 2.24, floors to 2 and yields 0.25.
    return QNMath::levelToMag(toLevel(std::floor(QNMath::magToLevelD(mag) + bias)));
}

bool QNIUtils::isOctave(double mag) {
    int exponent;
    double m = std::frexp(mag, &exponent);
    // frexp returns a mantissa from 0.5 up to 1, so values just above a power of two land near 0.5
    // and are doubled to compare with 1. Zero stays 0 and fails the test.
    if (m < 0.75) m *= 2;
    return std::fabs(m - 1) < 0.01;
}

QNStatus QNIUtils::getDimsAtMag(unsigned width, unsigned height, double mag, unsigned& outWidth,
                                unsigned& outHeight) {
    if (mag < 0) return QN_STS_BAD_PARAMETER;
    const double w = double(width) * mag;
    const double h = double(height) * mag;
    // The negated comparisons also reject NaN, which would pass a plain greater-than test and
    // reach the casts.
    if (!(w <= 2147483647.0) || !(h <= 2147483647.0)) return QN_STS_INTEGER_OVERFLOW;
    outWidth = static_cast<unsigned>(std::ceil(w));
    outHeight = static_cast<unsigned>(std::ceil(h));
    return QN_STS_SUCCESS;
}

uint8_t QNIUtils::getNumLevelsForIcon(unsigned width, unsigned height, unsigned iconSize) {
    // 64-bit halving: (d + 1) / 2 must not wrap for the largest sides.
    uint64_t d = width < height ? width : height;
    uint8_t count = 0;
    while (d > iconSize) {
        // Odd sides round up. An 800 pixel side with icon size 128 goes 400, 200, 100, which is 3
        // levels.
        d = (d + 1) / 2;
        ++count;
    }
    return count;
}

double QNIUtils::getMagForIcon(unsigned width, unsigned height, unsigned iconSize) {
    return QNMath::levelToMag(getNumLevelsForIcon(width, height, iconSize));
}

double QNIUtils::getMaxMag(unsigned width, unsigned height) {
    const unsigned side = width < height ? width : height;
    if (side == 0) return std::numeric_limits<double>::infinity();
    // Rounding the level up rounds the magnification down, keeping the result within the limit:
    // side 1000 gives level -21.03, then -21, so 2097152.
    return QNMath::levelToMag(toLevel(std::ceil(QNMath::magToLevelD(2147483647.0 / side))));
}

void QNIUtils::getVersionInfo(unsigned& major, unsigned& minor, unsigned& revision, unsigned& build,
                              const char*& branch) {
    major = 9;
    minor = 5;
    revision = 4;
    build = 5158;
    branch = "default";
}

const char* QNIUtils::getVersionString() { return "SDK Version 9.5.4.5158.default"; }

}  // namespace Quenlo
