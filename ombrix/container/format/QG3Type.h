#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QNIColorSpace.h"
#include "QNIDataType.h"

namespace Quenlo {

// The stored data type and colour space codes of the format, their properties and their
// counterparts in the raster data model. Codes without a counterpart give 0.
class QG3Type {
public:
    QG3Type() = delete;

    static uint32_t getNumBits(QG3DataType type);
    static uint32_t getNumBytes(QG3DataType type);
    static uint32_t getNumBitsPrecision(QG3DataType type);
    static bool isSigned(QG3DataType type);
    // The type whose bits of precision these are (codes 5 to 14); 0 for any other value.
    static QG3DataType getDataTypeFromBitsPrecision(uint8_t bits);

    static QG3DataType toQG3(QNIDataType type);
    static QNIDataType toSDK(QG3DataType type);
    // Never yields the read-only code 4.
    static QG3ColorSpace toQG3(QNIColorSpace space);
    static QNIColorSpace toSDK(QG3ColorSpace space);

    static uint16_t getMinNumBands(QG3ColorSpace space);
    // Colour bands a transform works on: 1 for none, 3 for YIQ, 4 for YIQK; 0 for a code that
    // is no transform.
    static uint16_t getMinNumBands(QG3ColorTransform transform);
    static bool hasAlphaBand(QG3ColorSpace space);
    static QG3ColorSpace getColorSpaceWithoutAlpha(QG3ColorSpace space);

    // Whether samples quantised with `step` over [minimum, maximum] fit the format's 32-bit
    // coefficients, with two more bits for each of `extraBits`. A step that is not finite and
    // positive never fits.
    static bool vaildFPQuantization(float step, float minimum, float maximum, bool extraBits);
};

}  // namespace Quenlo
