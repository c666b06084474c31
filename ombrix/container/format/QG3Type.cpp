/*
 * Answers questions about stored type codes from two constant tables and translates them to and
 * from the raster side's enums. Data types are looked up by using the code as an index, colour
 * spaces by searching for the code, as those are sparse. Unknown codes fall through to 0, false or
 * NONE instead of failing, so callers have to test for that result. The quantisation check at the
 * end stands apart and uses neither table.
 */
#include "QG3Type.h"

#include <cmath>

namespace Quenlo {

namespace {

struct DataTypeRow {
    uint8_t bits;
    uint8_t precision;
    bool isSigned;
    QNIDataType sdk;
};

// The row number is the stored code, so rows must not be reordered or removed. Precision leaves
// out the sign bit for signed integers.
constexpr DataTypeRow kDataTypes[] = {
    {0, 0, false, QNIDataType::NONE},    {8, 0, false, QNIDataType::NONE},
    {16, 0, false, QNIDataType::NONE},   {24, 0, false, QNIDataType::NONE},
    {32, 0, false, QNIDataType::NONE},   {8, 8, false, QNIDataType::UINT8},
    {8, 7, true, QNIDataType::SINT8},    {16, 16, false, QNIDataType::UINT16},
    {16, 15, true, QNIDataType::SINT16}, {32, 32, false, QNIDataType::UINT32},
    {32, 31, true, QNIDataType::SINT32}, {64, 64, false, QNIDataType::NONE},
    {64, 63, true, QNIDataType::NONE},   {32, 24, true, QNIDataType::FLOAT32},
    {64, 48, true, QNIDataType::NONE},
};
constexpr unsigned kNumDataTypes = sizeof(kDataTypes) / sizeof(kDataTypes[0]);

const DataTypeRow* dataTypeRow(QG3DataType type) {
    // Codes come from files and may lie past the table, hence the null result that the callers
    // test.
    return type < kNumDataTypes ? &kDataTypes[type] : nullptr;
}

struct ColorSpaceRow {
    uint8_t code;
    QNIColorSpace sdk;
    uint8_t minBands;
};

// Code 4 is read only: the search from the raster side skips it.
constexpr ColorSpaceRow kColorSpaces[] = {
    {1, QNIColorSpace::GRAYSCALE, 1},
    {4, QNIColorSpace::YIQA, 4},
    {5, QNIColorSpace::MULTISPECTRAL, 1},
    {8, QNIColorSpace::YIQ, 3},
    {9, QNIColorSpace::YIQK, 4},
    {10, QNIColorSpace::RGB, 3},
    {11, QNIColorSpace::CMYK, 4},
    {12, QNIColorSpace::RGBK, 4},
    {65, QNIColorSpace::GRAYSCALEA, 2},
    {69,
     colorSpaceFromCode(colorSpaceCode(QNIColorSpace::MULTISPECTRAL) + QNI_COLORSPACE_ALPHA_BIT),
     2},
    {72, QNIColorSpace::YIQA, 4},
    {73, QNIColorSpace::YIQKA, 5},
    {74, QNIColorSpace::RGBA, 4},
    {75, QNIColorSpace::CMYKA, 5},
    {76, QNIColorSpace::RGBKA, 5},
    {129, QNIColorSpace::GRAYSCALEA_PM, 2},
    {133,
     colorSpaceFromCode(colorSpaceCode(QNIColorSpace::MULTISPECTRAL) + QNI_COLORSPACE_ALPHA_BITS),
     2},
    {136, QNIColorSpace::YIQA_PM, 4},
    {137, QNIColorSpace::YIQKA_PM, 5},
    {138, QNIColorSpace::RGBA_PM, 4},
    {139, QNIColorSpace::CMYKA_PM, 5},
    {140, QNIColorSpace::RGBKA_PM, 5},
};

const ColorSpaceRow* colorSpaceRow(QG3ColorSpace space) {
    for (const ColorSpaceRow& row : kColorSpaces) {
        if (row.code == space) return &row;
    }
    return nullptr;
}

}  // namespace

uint32_t QG3Type::getNumBits(QG3DataType type) {
    const DataTypeRow* row = dataTypeRow(type);
    return row ? row->bits : 0;
}

uint32_t QG3Type::getNumBytes(QG3DataType type) { return (getNumBits(type) + 7) / 8; }

uint32_t QG3Type::getNumBitsPrecision(QG3DataType type) {
    const DataTypeRow* row = dataTypeRow(type);
    return row ? row->precision : 0;
}

bool QG3Type::isSigned(QG3DataType type) {
    const DataTypeRow* row = dataTypeRow(type);
    return row && row->isSigned;
}

QG3DataType QG3Type::getDataTypeFromBitsPrecision(uint8_t bits) {
    // Starts at code 5 because the rows before it have precision 0. Each later precision occurs
    // once: 24 gives code 13 and 48 gives code 14.
    for (unsigned code = QG3_DATATYPE_UINT8; code < kNumDataTypes; ++code) {
        if (kDataTypes[code].precision == bits) return static_cast<QG3DataType>(code);
    }
    return QG3_DATATYPE_NONE;
}

QG3DataType QG3Type::toQG3(QNIDataType type) {
    // Several rows hold NONE as their counterpart. Without this test the loop would stop at the
    // first of them, code 11, the unsigned 64-bit type.
    if (type == QNIDataType::NONE) return QG3_DATATYPE_NONE;
    for (unsigned code = QG3_DATATYPE_UINT8; code < kNumDataTypes; ++code) {
        if (kDataTypes[code].sdk == type) return static_cast<QG3DataType>(code);
    }
    return QG3_DATATYPE_NONE;
}

QNIDataType QG3Type::toSDK(QG3DataType type) {
    const DataTypeRow* row = dataTypeRow(type);
    return row ? row->sdk : QNIDataType::NONE;
}

QG3ColorSpace QG3Type::toQG3(QNIColorSpace space) {
    for (const ColorSpaceRow& row : kColorSpaces) {
        // Codes 4 and 72 share the YIQA counterpart, and 4 comes first in the table, so it has to
        // be passed over for 72 to be found.
        if (row.sdk == space && row.code != QG3_COLORSPACE_YIQA_OLD) {
            return static_cast<QG3ColorSpace>(row.code);
        }
    }
    return QG3_COLORSPACE_NONE;
}

QNIColorSpace QG3Type::toSDK(QG3ColorSpace space) {
    const ColorSpaceRow* row = colorSpaceRow(space);
    return row ? row->sdk : QNIColorSpace::NONE;
}

uint16_t QG3Type::getMinNumBands(QG3ColorSpace space) {
    const ColorSpaceRow* row = colorSpaceRow(space);
    return row ? row->minBands : 0;
}

uint16_t QG3Type::getMinNumBands(QG3ColorTransform transform) {
    switch (transform) {
        case QG3_COLORTRANSFORM_NONE:
            return 1;
        case QG3_COLORTRANSFORM_YIQ_TO_RGB:
        case QG3_COLORTRANSFORM_RGB_TO_YIQ:
            return 3;
        case QG3_COLORTRANSFORM_YIQK_TO_CMYK:
        case QG3_COLORTRANSFORM_CMYK_TO_YIQK:
            return 4;
        default:
            return 0;
    }
}

bool QG3Type::hasAlphaBand(QG3ColorSpace space) { return uint8_t(space) >= 64; }

QG3ColorSpace QG3Type::getColorSpaceWithoutAlpha(QG3ColorSpace space) {
    // Clears the two top bits, which mark the alpha variants: 74 and 138 both become 10, plain
    // RGB.
    return static_cast<QG3ColorSpace>(uint8_t(space) & 0x3F);
}

bool QG3Type::vaildFPQuantization(float step, float minimum, float maximum, bool extraBits) {
    // Written as a negated comparison so that a NaN bound is refused as well.
    if (!(maximum >= minimum)) return false;
    if (!std::isfinite(step) || !(step > 0.0f)) return false;
    const double steps = std::floor(double(maximum - minimum) / double(step) + 0.5);
    // The float difference of two far bounds can become infinite; this stops it before the
    // conversion to int below.
    if (!std::isfinite(steps) || steps > 4294967296.0) return false;
    // A range of at most one step needs no bits.
    const int bits = steps <= 1.0 ? 0 : int(std::ceil(std::log(steps) / std::log(2.0)));
    // Leaves at most 28 bits for the step count, or 26 with extraBits. A range of 0 to 1 with step
    // 0.001 has 1000 steps and so 10 bits; 10 + 2 + 4 = 16 fits.
    return bits + 2 * (extraBits ? 1 : 0) + 4 <= 32;
}

}  // namespace Quenlo
