// Buffer-to-buffer copies of scene buffers and the alpha-aware compositing import.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIMask.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// A composited colour is turned back to straight alpha only above this composite alpha.
constexpr double kDivisionCutOff = 0.00392;
// The largest float not above it: a float exceeds one exactly when it exceeds the other, and a
// single-precision comparison vectorises along with the other single-precision alpha terms.
constexpr float kDivisionCutOffFloat =
    double(float(kDivisionCutOff)) > kDivisionCutOff
        ? std::bit_cast<float>(std::bit_cast<uint32_t>(float(kDivisionCutOff)) - 1)
        : float(kDivisionCutOff);

// Pixels composited per pass: the alpha terms of a pass stay in the first-level cache while
// every colour band is blended with them.
constexpr uint32_t kPassPixels = 256;

// The compositing loops below are written for the compiler to vectorise (SSE2 at the least):
// whole-array loops without branches, the premultiplied flags fixed at compile time, and
// conversions kept inside the range of a signed 32-bit integer.

// Truncation toward zero of a value already inside T's range. An unsigned 32-bit value is
// converted as two exact 16-bit halves, since vectors convert only to signed 32-bit integers.
template <typename T, typename F>
inline T truncateInRange(F v) {
    if constexpr (std::is_same_v<T, uint32_t>) {
        const F high = F(int32_t(v * F(0x1p-16)));
        const F low = v - high * F(65536.0);
        return uint32_t(int32_t(high)) << 16 | uint32_t(int32_t(low));
    } else {
        return T(int32_t(v));
    }
}

// pick ? a : b, taken on the bits. The optimiser turns a plain select against a constant into a
// branch around the conversion that follows it, and a loop with branches is not vectorised.
inline float pickBits(bool pick, float a, float b) {
    const uint32_t mask = 0u - uint32_t(pick);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) |
                                (std::bit_cast<uint32_t>(b) & ~mask));
}

// trunc(f) limited to the range of the integer type T, NaN giving the minimum. The values of
// unsigned types are never negative or NaN here (samples, weights and divisors are all at least
// 0), so for them only the top is limited.
template <typename T>
inline T saturate(float f) {
    constexpr float lo = float(std::numeric_limits<T>::min());
    constexpr float hi = float(std::numeric_limits<T>::max());  // 2^31 or 2^32 for 32 bits
    if constexpr (sizeof(T) < 4) {
        const float c = std::is_signed_v<T> && !(f > lo) ? lo : f;
        return truncateInRange<T>(c < hi ? c : hi);
    } else {
        // The maximum is not a float. From the rounded-up maximum on, the float below it is
        // converted instead; it shares the maximum's high bits, so or-ing those in gives it.
        constexpr float belowHi = hi - hi * 0x1p-24f;
        const bool over = f >= hi;
        const float c = std::is_signed_v<T> ? pickBits(f > lo, f, lo) : f;
        return truncateInRange<T>(pickBits(over, belowHi, c)) |
               (over ? std::numeric_limits<T>::max() : 0);
    }
}

// Alpha samples to fractions and composite fractions back to samples, per sample type.
template <typename T>
struct AlphaScale;

template <>
struct AlphaScale<uint8_t> {
    static constexpr uint8_t opaque = 255;
    static float fraction(uint8_t v) { return float(v) / 255.0f; }
    static uint8_t sample(float ao) { return saturate<uint8_t>(ao * 255.0f); }
};
template <>
struct AlphaScale<int8_t> {
    static constexpr int8_t opaque = 127;
    static float fraction(int8_t v) { return float(v + 128) / 255.0f; }
    static int8_t sample(float ao) { return saturate<int8_t>(ao * 127.0f - (1.0f - ao) * 128.0f); }
};
template <>
struct AlphaScale<uint16_t> {
    static constexpr uint16_t opaque = 65535;
    static float fraction(uint16_t v) { return float(v) / 65535.0f; }
    static uint16_t sample(float ao) { return saturate<uint16_t>(ao * 65535.0f); }
};
template <>
struct AlphaScale<int16_t> {
    static constexpr int16_t opaque = 32767;
    static float fraction(int16_t v) { return float(v + 32768) / 65535.0f; }
    static int16_t sample(float ao) {
        return saturate<int16_t>(ao * 32767.0f - (1.0f - ao) * 32768.0f);
    }
};
template <>
struct AlphaScale<uint32_t> {
    static constexpr uint32_t opaque = 4294967295u;
    static float fraction(uint32_t v) { return float(v) * 2.3283064e-10f; }
    static uint32_t sample(float ao) { return saturate<uint32_t>(ao * 4294967296.0f); }
};
template <>
struct AlphaScale<int32_t> {
    static constexpr int32_t opaque = 2147483647;
    // v + 2^31 as an unsigned value: flipping the sign bit adds 2^31 without 64-bit arithmetic.
    static float fraction(int32_t v) { return float(uint32_t(v) ^ 0x80000000u) * 2.3283064e-10f; }
    static int32_t sample(float ao) {
        return saturate<int32_t>(ao * 2147483648.0f - (1.0f - ao) * 2147483648.0f);
    }
};
// Floating alpha is limited to [0, 1]; NaN counts as transparent.
template <>
struct AlphaScale<float> {
    static constexpr float opaque = 1.0f;
    static float fraction(float v) {
        const float c = v > 0.0f ? v : 0.0f;
        return c < 1.0f ? c : 1.0f;
    }
    static float sample(float ao) { return ao; }
};
template <>
struct AlphaScale<double> {
    static constexpr double opaque = 1.0;
    // Rounding first gives the same fraction and keeps the limits in single precision.
    static float fraction(double v) { return AlphaScale<float>::fraction(float(v)); }
    static double sample(float ao) { return ao; }
};

// The per-pixel alpha terms of one pass over a run, shared by all its colour bands.
template <typename T>
struct PassTerms {
    float srcFraction[kPassPixels];
    float dstFraction[kPassPixels];  // Ad
    float ao[kPassPixels];
    double srcWeight[kPassPixels];  // 1 or As
    double dstWeight[kPassPixels];  // (1 - As) x (1 or Ad)
    float divisor[kPassPixels];     // Ao where the colour goes back to straight alpha, else 1
    uint32_t divide[kPassPixels];   // all ones where it does, else 0 (32-bit integer types)
    T alpha[kPassPixels];           // A'
    double top[kPassPixels];        // A' as the upper colour limit (integer types)
    int32_t wideSrc[kPassPixels];   // one colour band of a narrow integer type, widened
    int32_t wideDst[kPassPixels];

    void compute(const T* sa, const T* da, uint32_t count, float opacity, bool srcPremultiplied,
                 bool dstPremultiplied) {
        for (uint32_t i = 0; i < count; ++i) srcFraction[i] = AlphaScale<T>::fraction(sa[i]);
        for (uint32_t i = 0; i < count; ++i) dstFraction[i] = AlphaScale<T>::fraction(da[i]);
        if (srcPremultiplied) {
            dstPremultiplied ? weigh<true, true>(count, opacity)
                             : weigh<true, false>(count, opacity);
        } else {
            dstPremultiplied ? weigh<false, true>(count, opacity)
                             : weigh<false, false>(count, opacity);
        }
        for (uint32_t i = 0; i < count; ++i) alpha[i] = AlphaScale<T>::sample(ao[i]);
        if constexpr (std::is_integral_v<T>) {
            for (uint32_t i = 0; i < count; ++i) top[i] = double(alpha[i]);
        }
    }

    template <bool SrcPremultiplied, bool DstPremultiplied>
    void weigh(uint32_t count, float opacity) {
        for (uint32_t i = 0; i < count; ++i) {
            const float as = srcFraction[i] * opacity;
            const float ad = dstFraction[i];
            const float o = ad * (1.0f - as) + as;
            ao[i] = o;
            srcWeight[i] = SrcPremultiplied ? 1.0 : double(as);
            dstWeight[i] = double((1.0f - as) * (DstPremultiplied ? 1.0f : ad));
            const uint32_t div = DstPremultiplied ? 0 : uint32_t(o > kDivisionCutOffFloat);
            divisor[i] = div ? o : 1.0f;
            if constexpr (std::is_integral_v<T> && sizeof(T) == 4) divide[i] = 0u - div;
        }
    }
};

// One colour band of a pass, its samples held as L: the over operation, then the way back to
// straight alpha. Integer values are clamped to [type minimum, A'] and truncated; their quotient
// by Ao is limited to the type's range, so a value near the top (or a negative signed one) never
// wraps. Floating values are rounded to single precision before the division.
template <typename T, typename L>
void blendLanes(const L* s, L* d, uint32_t count, const PassTerms<T>& t) {
    for (uint32_t i = 0; i < count; ++i) {
        const double value = double(s[i]) * t.srcWeight[i] + double(d[i]) * t.dstWeight[i];
        if constexpr (std::is_integral_v<T>) {
            // Unsigned samples and weights are never negative: only signed values can be low.
            constexpr double lo = double(std::numeric_limits<T>::min());
            double clamped = std::is_signed_v<T> && value < lo ? lo : value;
            clamped = clamped > t.top[i] ? t.top[i] : clamped;
            const L v = truncateInRange<L>(clamped);
            const L quotient = saturate<T>(float(v) / t.divisor[i]);
            if constexpr (sizeof(T) < 4) {
                d[i] = quotient;  // a narrow v divided by 1 comes back exactly
            } else {
                const uint32_t m = t.divide[i];  // on the bits, for the reason given at pickBits
                d[i] = L((uint32_t(quotient) & m) | (uint32_t(v) & ~m));
            }
        } else {
            d[i] = T(float(value) / t.divisor[i]);
        }
    }
}

// Narrow integer samples are blended widened to 32 bits, which keeps the vectorised loop at
// four lanes instead of spilling the sixteen that bytes would give.
template <typename T>
void blendBand(const T* s, T* d, uint32_t count, PassTerms<T>& t) {
    if constexpr (std::is_integral_v<T> && sizeof(T) < 4) {
        std::copy_n(s, count, t.wideSrc);
        std::copy_n(d, count, t.wideDst);
        blendLanes(t.wideSrc, t.wideDst, count, t);
        for (uint32_t i = 0; i < count; ++i) d[i] = T(t.wideDst[i]);
    } else {
        blendLanes(s, d, count, t);
    }
}

// Whether a plane the import writes shares memory with another plane it touches, the source
// planes taken over srcLength samples from their given starts and the destination planes over
// dstLength (one row, or all rows with the gaps between them). Overlapping windows of one parent
// can; such rows are composited one pixel per pass, which keeps every read before or after the
// writes exactly as in a pixel-by-pixel walk. The source alpha is null when constant.
template <typename T>
bool sharesMemory(const T* const* srcColour, const T* sa, uint64_t srcLength, T* const* dstColour,
                  const T* da, uint64_t dstLength, uint16_t n) {
    auto meets = [](const T* a, uint64_t aLength, const T* b, uint64_t bLength) {
        const auto a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
        return a0 < b0 + bLength * sizeof(T) && b0 < a0 + aLength * sizeof(T);
    };
    for (uint16_t w = 0; w <= n; ++w) {
        const T* written = w < n ? dstColour[w] : da;
        if (!written) continue;
        for (uint16_t p = 0; p <= n; ++p) {
            const T* read = p < n ? srcColour[p] : sa;
            if (read && meets(written, dstLength, read, srcLength)) return true;
        }
        for (uint16_t p = 0; p < w; ++p) {
            if (meets(written, dstLength, dstColour[p], dstLength)) return true;
        }
    }
    return false;
}

template <typename T>
QNStatus composite(const QNIMask* mask, const QNISceneBuffer& src, QNISceneBuffer& dst,
                   float opacity) {
    const uint32_t cols = std::min(src.getNumCols(), dst.getNumCols());
    const uint32_t rows = std::min(src.getNumRows(), dst.getNumRows());
    const QNIPixel& sp = src.getPixelProps();
    const QNIPixel& dp = dst.getPixelProps();
    const bool srcAlpha = sp.hasAlphaBand();
    const bool dstAlpha = dp.hasAlphaBand();
    // A buffer without alpha is opaque: the source counts as straight, the destination as
    // premultiplied, so its colours are never divided.
    const bool srcPremultiplied = srcAlpha && sp.hasPreMultipliedAlphaBand();
    const bool dstPremultiplied = !dstAlpha || dp.hasPreMultipliedAlphaBand();
    const uint16_t n = dp.getNumBands() - (dstAlpha ? 1 : 0);

    std::unique_ptr<T[]> opaqueRow;
    if (!srcAlpha || !dstAlpha) {
        opaqueRow.reset(new (std::nothrow) T[cols ? cols : 1]);
        if (!opaqueRow) return QN_STS_OUT_OF_MEMORY;
        std::fill_n(opaqueRow.get(), cols, AlphaScale<T>::opaque);
    }
    QNIMask::RowPtr wholeRow;
    if (!mask) {
        wholeRow.reset(QNIMask::Row::alloc(1));
        if (!wholeRow) return QN_STS_OUT_OF_MEMORY;
        wholeRow->runs()[0] = {0, int32_t(std::min<uint32_t>(cols, INT32_MAX)) - 1};
    }
    std::unique_ptr<const T*[]> srcColour(new (std::nothrow) const T*[n ? n : 1]);
    std::unique_ptr<T*[]> dstColour(new (std::nothrow) T*[n ? n : 1]);
    if (!srcColour || !dstColour) return QN_STS_OUT_OF_MEMORY;

    if (cols && rows) {
        // Row r of every plane: the colour planes into the two tables; a missing alpha band
        // reads the constant row.
        const T* sa = opaqueRow.get();
        const T* daRead = opaqueRow.get();
        T* da = nullptr;
        auto selectRow = [&](uint32_t r) {
            for (uint16_t b = 0; b < n; ++b) {
                srcColour[b] = static_cast<const T*>(src.getSample(0, r, b));
                dstColour[b] = static_cast<T*>(dst.getSample(0, r, b));
            }
            if (srcAlpha) sa = static_cast<const T*>(src.getSample(0, r, src.getNumBands() - 1));
            if (dstAlpha) daRead = da = static_cast<T*>(dst.getSample(0, r, dst.getNumBands() - 1));
        };
        // Rows are checked one by one only when the buffers' memory meets at all.
        selectRow(0);
        const bool mayShare =
            sharesMemory(srcColour.get(), srcAlpha ? sa : nullptr,
                         uint64_t(rows - 1) * src.getTotalNumCols() + cols, dstColour.get(), da,
                         uint64_t(rows - 1) * dst.getTotalNumCols() + cols, n);

        PassTerms<T> terms;
        auto compositeRun = [&](int64_t start, int64_t end, uint32_t pass) {
            for (int64_t x = start; x < end; x += pass) {
                const uint32_t count = uint32_t(std::min<int64_t>(pass, end - x));
                terms.compute(sa + x, daRead + x, count, opacity, srcPremultiplied,
                              dstPremultiplied);
                for (uint16_t b = 0; b < n; ++b) {
                    blendBand(srcColour[b] + x, dstColour[b] + x, count, terms);
                }
                if (da) std::copy_n(terms.alpha, count, da + x);
            }
        };
        for (uint32_t r = 0; r < rows; ++r) {
            // Rows past the mask's end lie outside it.
            const QNIMask::Row* maskRow = mask ? mask->getRow(r) : wholeRow.get();
            if (!maskRow) continue;
            selectRow(r);
            const bool shared = mayShare && sharesMemory(srcColour.get(), srcAlpha ? sa : nullptr,
                                                         cols, dstColour.get(), da, cols, n);
            for (const QNIMask::Run* run = maskRow->begin(0); run != maskRow->end(); ++run) {
                const int64_t start = std::max<int64_t>(run->start, 0);
                const int64_t end = std::min<int64_t>(int64_t(run->end) + 1, cols);
                if (start >= int64_t(cols)) break;
                compositeRun(start, end, shared ? 1 : kPassPixels);
            }
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace

QNStatus QNISceneBuffer::importData(const QNISceneBuffer& source) {
    QNStatus status = m_pixel.checkImpedanceWithoutAlpha(source.m_pixel);
    if (status != QN_STS_SUCCESS) return status;
    const uint16_t bands = std::min(m_numBands, source.m_numBands);
    for (uint16_t b = 0; b < bands; ++b) {
        if (width(b) != source.width(b)) return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
    }
    for (uint16_t b = 0; b < bands; ++b) importDataBand(b, source, b);
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::importDataBand(uint16_t destBand, const QNISceneBuffer& source,
                                        uint16_t sourceBand) {
    return importDataBand(destBand, source, sourceBand, nullptr);
}

QNStatus QNISceneBuffer::importDataBand(uint16_t destBand, const QNISceneBuffer& source,
                                        uint16_t sourceBand, const QNIMask* mask) {
    if (destBand >= m_numBands || sourceBand >= source.m_numBands ||
        width(destBand) != source.width(sourceBand)) {
        return QN_STS_BAD_PARAMETER;
    }
    const uint32_t cols = std::min(m_numCols, source.m_numCols);
    const uint32_t rows = std::min(m_numRows, source.m_numRows);
    const uint32_t w = width(destBand);
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* dst = row(destBand, r);
        const uint8_t* src = source.row(sourceBand, r);
        if (!mask) {
            std::memmove(dst, src, uint64_t(cols) * w);  // windows of one parent may overlap
            continue;
        }
        // Rows past the mask's end lie outside it.
        const QNIMask::Row* maskRow = r < mask->getNumRows() ? mask->getRow(r) : nullptr;
        if (!maskRow) continue;
        for (const QNIMask::Run* run = maskRow->begin(0); run != maskRow->end(); ++run) {
            const int64_t start = std::max<int64_t>(run->start, 0);
            const int64_t end = std::min<int64_t>(int64_t(run->end) + 1, cols);
            if (start >= int64_t(cols)) break;
            if (start < end) std::memmove(dst + start * w, src + start * w, (end - start) * w);
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::importData(const QNIMask* mask, const QNISceneBuffer& source, bool blend,
                                    float opacity) {
    QNStatus status = m_pixel.checkImpedanceWithoutAlpha(source.m_pixel);
    if (status != QN_STS_SUCCESS) return status;
    const bool anyAlpha = m_pixel.hasAlphaBand() || source.m_pixel.hasAlphaBand();
    if (!anyAlpha || !blend) {
        const uint16_t bands = std::min(m_numBands, source.m_numBands);
        for (uint16_t b = 0; b < bands; ++b) {
            if (width(b) != source.width(b)) return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
        }
        for (uint16_t b = 0; b < bands; ++b) importDataBand(b, source, b, mask);
        return QN_STS_SUCCESS;
    }
    const QNIDataType type = source.m_pixel.getDataType();
    if (!QNIUtils::isValid(type)) return QN_STS_UNSUPPORTED_DATATYPE;
    // Alpha bands are not covered by the impedance check: both pixels must be of one type.
    if (m_pixel.getDataType() != type) return QN_STS_IMPEDANCE_MISMATCH_DATATYPE;
    if (!(opacity >= 0.0f && opacity <= 1.0f)) return QN_STS_BAD_PARAMETER;
    return dispatchDataType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return composite<T>(mask, source, *this, opacity);
    });
}

}  // namespace Quenlo
