#pragma once

#include <bit>
#include <cstdint>

#include "QNIColorSpace.h"
#include "QNIDataType.h"
#include "QNIEndian.h"
#include "QNStatus.h"

namespace Quenlo {

// Stateless functions over data types, colour spaces and byte orders.
class QNIUtils {
public:
    QNIUtils() = delete;

    // Colour-band count of bits 8-15 (1 for MULTISPECTRAL), plus 1 for an alpha band.
    static constexpr uint8_t getMinNumSamplesPerPixel(QNIColorSpace space) {
        uint32_t colourBands = (colorSpaceCode(space) >> 8) & 0xFF;
        if (colourBands == 0xFF) colourBands = 1;
        return static_cast<uint8_t>(colourBands + (hasAlphaBand(space) ? 1 : 0));
    }
    static constexpr QNIColorSpace getColorSpaceWithoutAlpha(QNIColorSpace space) {
        return colorSpaceFromCode(colorSpaceCode(space) & ~QNI_COLORSPACE_ALPHA_BITS);
    }
    static constexpr bool hasAlphaBand(QNIColorSpace space) {
        return (colorSpaceCode(space) & QNI_COLORSPACE_ALPHA_BITS) != 0;
    }
    static constexpr bool hasPreMultipliedAlpha(QNIColorSpace space) {
        return (colorSpaceCode(space) & QNI_COLORSPACE_PREMULTIPLIED_BIT) != 0;
    }
    // The colour part of `space` with the alpha flags of `alphaFrom`.
    static constexpr QNIColorSpace mergeAlpha(QNIColorSpace space, QNIColorSpace alphaFrom) {
        return colorSpaceFromCode((colorSpaceCode(space) & ~QNI_COLORSPACE_ALPHA_BITS) |
                                  (colorSpaceCode(alphaFrom) & QNI_COLORSPACE_ALPHA_BITS));
    }

    static constexpr uint8_t getNumBytes(QNIDataType type) {
        switch (type) {
            case QNIDataType::UINT8:
            case QNIDataType::SINT8:
                return 1;
            case QNIDataType::UINT16:
            case QNIDataType::SINT16:
                return 2;
            case QNIDataType::UINT32:
            case QNIDataType::SINT32:
            case QNIDataType::FLOAT32:
                return 4;
            case QNIDataType::FLOAT64:
                return 8;
            default:
                return 0;
        }
    }
    static constexpr bool isSigned(QNIDataType type) {
        return type == QNIDataType::SINT8 || type == QNIDataType::SINT16 ||
               type == QNIDataType::SINT32 || isFloatingPoint(type);
    }
    static constexpr bool isIntegral(QNIDataType type) {
        return static_cast<uint32_t>(type) >= 1 && static_cast<uint32_t>(type) <= 6;
    }
    static constexpr bool isFloatingPoint(QNIDataType type) {
        return type == QNIDataType::FLOAT32 || type == QNIDataType::FLOAT64;
    }
    static constexpr bool isValid(QNIDataType type) { return getNumBytes(type) != 0; }
    // Floats and 32-bit integers: samples whose range is their own (recorded or found), not
    // their type's, which is no range (floats) or too wide to map onto fewer bits.
    static constexpr bool isRangedBySamples(QNIDataType type) {
        return isFloatingPoint(type) || type == QNIDataType::UINT32 || type == QNIDataType::SINT32;
    }

    // Nominal ranges; the floating types range over 0.0 to 1.0 though stored values may leave it.
    static constexpr double getMinValue(QNIDataType type) {
        switch (type) {
            case QNIDataType::SINT8:
                return -128.0;
            case QNIDataType::SINT16:
                return -32768.0;
            case QNIDataType::SINT32:
                return -2147483648.0;
            default:
                return 0.0;
        }
    }
    static constexpr double getMaxValue(QNIDataType type) {
        switch (type) {
            case QNIDataType::UINT8:
                return 255.0;
            case QNIDataType::SINT8:
                return 127.0;
            case QNIDataType::UINT16:
                return 65535.0;
            case QNIDataType::SINT16:
                return 32767.0;
            case QNIDataType::UINT32:
                return 4294967295.0;
            case QNIDataType::SINT32:
                return 2147483647.0;
            case QNIDataType::FLOAT32:
            case QNIDataType::FLOAT64:
                return 1.0;
            default:
                return 0.0;
        }
    }
    // What a sample of `bits` bits stored in an integer type covers: 0 to 2^bits - 1, or
    // -2^(bits-1) to 2^(bits-1) - 1 when signed (a 4-bit sample 0 to 15, a 12-bit one 0 to 4095).
    // At the type's full width, and for floats, the nominal range above.
    static constexpr bool hasFewerBits(QNIDataType type, uint32_t bits) {
        return isIntegral(type) && bits >= 1 && bits < 8u * getNumBytes(type);
    }
    static constexpr double getMinValue(QNIDataType type, uint32_t bits) {
        if (!hasFewerBits(type, bits) || !isSigned(type)) return getMinValue(type);
        return -double(uint64_t(1) << (bits - 1));
    }
    static constexpr double getMaxValue(QNIDataType type, uint32_t bits) {
        if (!hasFewerBits(type, bits)) return getMaxValue(type);
        return double((uint64_t(1) << (isSigned(type) ? bits - 1 : bits)) - 1);
    }

    // One-byte types never swap; the others swap unless the order is the host's.
    static constexpr bool needsSwapping(QNIDataType type, QNIEndian order) {
        if (getNumBytes(type) == 1) return false;
        if (order == QNIEndian::HOST) return false;
        const QNIEndian host =
            std::endian::native == std::endian::little ? QNIEndian::LITTLE : QNIEndian::BIG;
        return order != host;
    }

    static void convertWindowLevelToMinMax(double window, double level, double& min, double& max);
    static void convertMinMaxToWindowLevel(double min, double max, double& window, double& level);

    // Magnification levels: magnification = 2^-level.
    static int magToLevel(double mag);
    static double levelToMag(int level);
    // 2^-floor(-log2(mag) + bias): bias 0.5 the nearest octave, 0 the one at or above mag.
    static double snapToOctave(double mag, double bias);
    // Within 1% of a power of two.
    static bool isOctave(double mag);
    // Dimensions at a magnification, rounded up; QN_STS_INTEGER_OVERFLOW when one exceeds the
    // 32-bit signed range, 3 for a negative magnification; the outputs are kept on failure.
    static QNStatus getDimsAtMag(unsigned width, unsigned height, double mag, unsigned& outWidth,
                                 unsigned& outHeight);
    // Halvings until the smaller side fits the icon size.
    static uint8_t getNumLevelsForIcon(unsigned width, unsigned height, unsigned iconSize);
    static double getMagForIcon(unsigned width, unsigned height, unsigned iconSize);
    // Largest power-of-two magnification keeping the smaller side within 2147483647.
    static double getMaxMag(unsigned width, unsigned height);

    static void getVersionInfo(unsigned& major, unsigned& minor, unsigned& revision,
                               unsigned& build, const char*& branch);
    static const char* getVersionString();
};

}  // namespace Quenlo
