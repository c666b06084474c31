#include "QG3ColorTransformSupport.h"

#include <cstdint>
#include <new>

#include "QG3ComponentSet.h"
#include "QG3ImageInfo.h"
#include "QG3Lifting.h"
#include "QG3Type.h"

namespace Quenlo {

namespace {

// floor((x + 8192) / 16384) on 64-bit products, so no input overflows.
inline int64_t rnd(int64_t x) {
    const int64_t t = x + 8192;
    return t >= 0 ? t / 16384 : -((16383 - t) / 16384);
}

// Results are kept in 32 bits; only corrupt coefficients leave that range, and they wrap.
inline int narrow(int64_t v) { return QG3Lifting::narrow(v); }

// Transforms samples start … start + count − 1 of the first three band rows, row after row: a
// row whose values `fits` allows goes to `lanes` in 32 bits, any other to `step` sample by sample
// in 64 bits.
template <auto fits, auto lanes, typename Step>
void transformRows(int** bands, int rowStep, int start, int count, int rows, Step step) {
    for (int r = 0; r < rows; ++r) {
        const int64_t offset = int64_t(r) * rowStep + start;
        int* b0 = bands[0] + offset;
        int* b1 = bands[1] + offset;
        int* b2 = bands[2] + offset;
        if (fits(b0, b1, b2, count)) {
            lanes(b0, b1, b2, count);
            continue;
        }
        for (int i = 0; i < count; ++i) step(b0[i], b1[i], b2[i]);
    }
}

}  // namespace

namespace {

// Bounds under which the inverse transform's products and sums all fit 32 bits; decoded images
// of up to 12 bits stay far inside them. Such a row is transformed in 32-bit lanes, which
// vectorise.
constexpr int kNarrowLuma = 1 << 20;
constexpr int kNarrowChroma = 4096;

bool narrowRow(const int* b0, const int* b1, const int* b2, int count) {
    // A value v lies in [-n, n) when v + n, taken unsigned, has no bit at or above 2n.
    uint32_t luma = 0, chroma = 0;
    for (int i = 0; i < count; ++i) {
        luma |= uint32_t(b0[i]) + kNarrowLuma;
        chroma |= (uint32_t(b1[i]) + kNarrowChroma) | (uint32_t(b2[i]) + kNarrowChroma);
    }
    return (luma & ~uint32_t(2 * kNarrowLuma - 1)) == 0 &&
           (chroma & ~uint32_t(2 * kNarrowChroma - 1)) == 0;
}

// floor((x + 8192) / 16384) of a product that fits 32 bits.
inline int rnd32(int x) { return (x + 8192) >> 14; }

void yiqToRgbNarrow(int* __restrict b0, int* __restrict b1, int* __restrict b2, int count) {
    for (int i = 0; i < count; ++i) {
        const int y = b0[i] + b2[i] - rnd32(19637 * b1[i]);
        const int iq = b0[i] - y;
        const int v = b1[i] - rnd32(19309 * iq);
        const int u = iq - rnd32(-22640 * v);
        const int g = y - rnd32(24279 * v - 11469 * u);
        b0[i] = u + g;
        b1[i] = g;
        b2[i] = v + g;
    }
}

}  // namespace

void QG3ColorTransformSupport::YIQ2RGB::transform(int** bands, int rowStep, int start, int count,
                                                  int rows) {
    const auto wide = [](int& s0, int& s1, int& s2) {
        const int64_t c0 = s0, c1 = s1, c2 = s2;
        if ((c0 | c1 | c2) == 0) return;
        const int64_t y = c0 + c2 - rnd(19637 * c1);
        const int64_t iq = c0 - y;
        const int64_t v = c1 - rnd(19309 * iq);
        const int64_t u = iq - rnd(-22640 * v);
        const int64_t g = y - rnd(24279 * v - 11469 * u);
        s0 = narrow(u + g);
        s1 = narrow(g);
        s2 = narrow(v + g);
    };
    transformRows<narrowRow, yiqToRgbNarrow>(bands, rowStep, start, count, rows, wide);
}

namespace {

// Under this bound on every input of the forward transform (coefficients of images of up to 12
// bits) its products and sums all fit 32 bits: |u|, |v| < 2^14, |iq| < 40000, |q| < 63000.
constexpr int kNarrowForward = 8192;

bool narrowForwardRow(const int* b0, const int* b1, const int* b2, int count) {
    uint32_t any = 0;
    for (int i = 0; i < count; ++i) {
        any |= (uint32_t(b0[i]) + kNarrowForward) | (uint32_t(b1[i]) + kNarrowForward) |
               (uint32_t(b2[i]) + kNarrowForward);
    }
    return (any & ~uint32_t(2 * kNarrowForward - 1)) == 0;
}

void rgbToYiqNarrow(int* __restrict b0, int* __restrict b1, int* __restrict b2, int count) {
    for (int i = 0; i < count; ++i) {
        const int u = b0[i] - b1[i];
        const int v = b2[i] - b1[i];
        const int y = b1[i] + rnd32(24279 * v - 11469 * u);
        const int iq = u + rnd32(-22640 * v);
        const int q = v + rnd32(19309 * iq);
        b0[i] = y + iq;
        b1[i] = q;
        b2[i] = rnd32(19637 * q) - iq;
    }
}

}  // namespace

void QG3ColorTransformSupport::RGB2YIQ::transform(int** bands, int rowStep, int start, int count,
                                                  int rows) {
    const auto wide = [](int& s0, int& s1, int& s2) {
        const int64_t red = s0, green = s1, blue = s2;
        const int64_t u = red - green;
        const int64_t v = blue - green;
        const int64_t y = green + rnd(24279 * v - 11469 * u);
        const int64_t iq = u + rnd(-22640 * v);
        const int64_t q = v + rnd(19309 * iq);
        s0 = narrow(y + iq);
        s1 = narrow(q);
        s2 = narrow(rnd(19637 * q) - iq);
    };
    transformRows<narrowForwardRow, rgbToYiqNarrow>(bands, rowStep, start, count, rows, wide);
}

QG3ColorTransformSupport::Transformer* QG3ColorTransformSupport::create(
    const QG3ImageInfo& info, bool decode, const QG3ComponentSet* bands) {
    QG3ColorTransform t = info.getColorTransform();
    // The transformers read three band rows.
    if (info.getNumBands() < 3) return nullptr;
    if (bands && bands->getNumSelected() != info.getNumBands()) {
        if (info.getNumBands() < 3) return nullptr;
        if (!bands->isSet(0) || !bands->isSet(1) || !bands->isSet(2)) t = QG3_COLORTRANSFORM_NONE;
    }
    switch (t) {
        case QG3_COLORTRANSFORM_YIQ_TO_RGB:
        case QG3_COLORTRANSFORM_YIQK_TO_CMYK:
        case QG3_COLORTRANSFORM_RGB_TO_YIQ:
        case QG3_COLORTRANSFORM_CMYK_TO_YIQK:
            if (decode) return new (std::nothrow) YIQ2RGB;
            return new (std::nothrow) RGB2YIQ;
        default:
            return nullptr;
    }
}

QG3ColorTransform QG3ColorTransformSupport::getDefaultTransform(QG3ColorSpace image,
                                                                QG3ColorSpace coded) {
    const QG3ColorSpace from = QG3Type::getColorSpaceWithoutAlpha(image);
    const QG3ColorSpace to = QG3Type::getColorSpaceWithoutAlpha(coded);
    if (from < 1 || from > 16 || to < 1 || to > 16) return QG3_COLORTRANSFORM_INVALID;
    if (from == to) return QG3_COLORTRANSFORM_NONE;
    if ((from == QG3_COLORSPACE_RGB || from == QG3_COLORSPACE_MULTISPECTRAL) &&
        to == QG3_COLORSPACE_YIQ) {
        return QG3_COLORTRANSFORM_RGB_TO_YIQ;
    }
    if (from == QG3_COLORSPACE_CMYK && to == QG3_COLORSPACE_YIQK) {
        return QG3_COLORTRANSFORM_CMYK_TO_YIQK;
    }
    return QG3_COLORTRANSFORM_UNKNOWN;
}

bool QG3ColorTransformSupport::validateCombination(QG3ColorSpace fromSpace, QG3ColorSpace toSpace,
                                                   QG3ColorTransform t) {
    const QG3ColorSpace from = QG3Type::getColorSpaceWithoutAlpha(fromSpace);
    const QG3ColorSpace to = QG3Type::getColorSpaceWithoutAlpha(toSpace);
    const bool fromMulti = from == QG3_COLORSPACE_MULTISPECTRAL;
    const bool toMulti = to == QG3_COLORSPACE_MULTISPECTRAL;
    switch (t) {
        case QG3_COLORTRANSFORM_NONE:
            return fromMulti || toMulti || from == to;
        case QG3_COLORTRANSFORM_YIQ_TO_RGB:
            return from == QG3_COLORSPACE_YIQ && (toMulti || to == QG3_COLORSPACE_RGB);
        case QG3_COLORTRANSFORM_YIQK_TO_CMYK:
            return from == QG3_COLORSPACE_YIQK && to == QG3_COLORSPACE_CMYK;
        case QG3_COLORTRANSFORM_RGB_TO_YIQ:
            return (from == QG3_COLORSPACE_RGB || fromMulti) && to == QG3_COLORSPACE_YIQ;
        case QG3_COLORTRANSFORM_CMYK_TO_YIQK:
            return from == QG3_COLORSPACE_CMYK && to == QG3_COLORSPACE_YIQK;
        default:
            return false;
    }
}

}  // namespace Quenlo
