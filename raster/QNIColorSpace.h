#pragma once

#include <cstdint>

namespace Quenlo {

// How the bands of a pixel read as colour. Bits 0-7 tell apart spaces with the same number of
// colour bands, bits 8-15 give that number (255: any, MULTISPECTRAL), bit 16 marks an alpha band
// (always the last band) and bit 17 premultiplied alpha. Codes without a name are valid values.
enum class QNIColorSpace : uint32_t {
    NONE = 0,
    GRAYSCALE = 0x0101,
    PALETTE = 0x0102,
    RGB = 0x0301,
    CMY = 0x0302,
    YIQ = 0x0303,
    RGBK = 0x0401,
    CMYK = 0x0402,
    YIQK = 0x0403,
    MULTISPECTRAL = 0xFF01,

    GRAYSCALEA = GRAYSCALE + 65536,
    RGBA = RGB + 65536,
    CMYA = CMY + 65536,
    YIQA = YIQ + 65536,
    RGBKA = RGBK + 65536,
    CMYKA = CMYK + 65536,
    YIQKA = YIQK + 65536,

    GRAYSCALEA_PM = GRAYSCALE + 196608,
    RGBA_PM = RGB + 196608,
    CMYA_PM = CMY + 196608,
    YIQA_PM = YIQ + 196608,
    RGBKA_PM = RGBK + 196608,
    CMYKA_PM = CMYK + 196608,
    YIQKA_PM = YIQK + 196608,
};

constexpr uint32_t QNI_COLORSPACE_ALPHA_BIT = 0x10000;
constexpr uint32_t QNI_COLORSPACE_PREMULTIPLIED_BIT = 0x20000;
constexpr uint32_t QNI_COLORSPACE_ALPHA_BITS =
    QNI_COLORSPACE_ALPHA_BIT | QNI_COLORSPACE_PREMULTIPLIED_BIT;

constexpr uint32_t colorSpaceCode(QNIColorSpace space) { return static_cast<uint32_t>(space); }
constexpr QNIColorSpace colorSpaceFromCode(uint32_t code) {
    return static_cast<QNIColorSpace>(code);
}

// The colour space a file's band count alone implies: gray, RGB or CMYK; NONE for other counts.
constexpr QNIColorSpace colorSpaceOfBands(uint32_t bands) {
    switch (bands) {
        case 1:
            return QNIColorSpace::GRAYSCALE;
        case 3:
            return QNIColorSpace::RGB;
        case 4:
            return QNIColorSpace::CMYK;
        default:
            return QNIColorSpace::NONE;
    }
}

}  // namespace Quenlo
