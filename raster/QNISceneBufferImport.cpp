// Buffer-to-buffer copies of scene buffers and the alpha-aware compositing import.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIMask.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// A composited colour is turned back to straight alpha only above this composite alpha.
constexpr double kDivisionCutOff = 0.00392;

// trunc(f) limited to the range of the integer type T; NaN gives the minimum. Written as
// clamps so the compiler emits min/max instead of branches.
template <typename T>
inline T saturate(float f) {
    constexpr float lo = float(std::numeric_limits<T>::min());
    constexpr float hi = float(std::numeric_limits<T>::max());  // may round above the maximum
    float c = f > lo ? f : lo;
    c = c < hi ? c : hi;
    const int64_t q = int64_t(c);
    return T(q < int64_t(std::numeric_limits<T>::max()) ? q : std::numeric_limits<T>::max());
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
    static float fraction(int32_t v) { return float(int64_t(v) + 2147483648ll) * 2.3283064e-10f; }
    static int32_t sample(float ao) {
        return saturate<int32_t>(ao * 2147483648.0f - (1.0f - ao) * 2147483648.0f);
    }
};
// Floating alpha is limited to [0, 1]; NaN counts as transparent.
inline float limitUnit(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }
template <>
struct AlphaScale<float> {
    static constexpr float opaque = 1.0f;
    static float fraction(float v) { return limitUnit(v); }
    static float sample(float ao) { return ao; }
};
template <>
struct AlphaScale<double> {
    static constexpr double opaque = 1.0;
    static float fraction(double v) { return v > 1.0 ? 1.0f : (v > 0.0 ? float(v) : 0.0f); }
    static double sample(float ao) { return ao; }
};

// One composited colour value: clamped to [type minimum, A'] for the integer types, then turned
// back to straight alpha when asked. The quotient is limited to the type's range for every
// integer type, so a value near the top (or a negative signed one) never wraps.
template <typename T>
inline T compositeColor(double value, T aPrime, bool divide, float ao) {
    if constexpr (std::is_integral_v<T>) {
        constexpr double lo = double(std::numeric_limits<T>::min());
        double clamped = value < lo ? lo : value;
        clamped = clamped > double(aPrime) ? double(aPrime) : clamped;
        const int64_t v = int64_t(clamped);
        if (!divide) return T(v);
        return saturate<T>(float(v) / ao);
    } else if constexpr (std::is_same_v<T, float>) {
        return divide ? float(value) / ao : float(value);
    } else {
        const float rounded = float(value);
        return divide ? double(rounded / ao) : double(rounded);
    }
}

// The rows of one buffer: colour planes and an alpha plane, or a constant alpha row.
template <typename T>
struct RowCursor {
    T** colour;
    T* alpha;
    const T* alphaRow;
    uint64_t stride;
};

// The row loop of one compositing import; N colour bands (0: n, at run time).
template <typename T>
struct CompositeRows {
    const QNIMask* mask;
    const QNIMask::Row* wholeRow;
    const QNISceneBuffer& src;
    QNISceneBuffer& dst;
    uint32_t cols, rows;
    uint16_t n;
    bool srcAlpha, dstAlpha;
    const T* opaqueRow;
    const T** srcColour;
    T** dstColour;
    float opacity;

    template <bool SrcPremultiplied, bool DstPremultiplied, int N>
    void run() const {
        const uint16_t bands = N ? uint16_t(N) : n;
        const uint16_t srcAlphaBand = src.getNumBands() - 1;
        const uint16_t dstAlphaBand = dst.getNumBands() - 1;
        for (uint32_t r = 0; r < rows; ++r) {
            const QNIMask::Row* maskRow = wholeRow;
            if (mask) maskRow = r < mask->getNumRows() ? mask->getRow(r) : nullptr;
            if (!maskRow) continue;
            for (uint16_t b = 0; b < bands; ++b) {
                srcColour[b] = static_cast<const T*>(src.getSample(0, r, b));
                dstColour[b] = static_cast<T*>(dst.getSample(0, r, b));
            }
            const T* sa =
                srcAlpha ? static_cast<const T*>(src.getSample(0, r, srcAlphaBand)) : opaqueRow;
            T* da = dstAlpha ? static_cast<T*>(dst.getSample(0, r, dstAlphaBand)) : nullptr;
            const T* daRead = da ? da : opaqueRow;
            for (const QNIMask::Run* run = maskRow->begin(0); run != maskRow->end(); ++run) {
                const int64_t start = std::max<int64_t>(run->start, 0);
                const int64_t end = std::min<int64_t>(int64_t(run->end) + 1, cols);
                if (start >= int64_t(cols)) break;
                for (int64_t x = start; x < end; ++x) {
                    const float as = AlphaScale<T>::fraction(sa[x]) * opacity;
                    const float ad = AlphaScale<T>::fraction(daRead[x]);
                    const float ao = ad * (1.0f - as) + as;
                    const T aPrime = AlphaScale<T>::sample(ao);
                    const float srcWeight = SrcPremultiplied ? 1.0f : as;
                    const float dstWeight = (1.0f - as) * (DstPremultiplied ? 1.0f : ad);
                    const bool divide = !DstPremultiplied && ao > kDivisionCutOff;
                    for (uint16_t b = 0; b < bands; ++b) {
                        const double value = double(srcColour[b][x]) * double(srcWeight) +
                                             double(dstColour[b][x]) * double(dstWeight);
                        dstColour[b][x] = compositeColor<T>(value, aPrime, divide, ao);
                    }
                    if (da) da[x] = aPrime;
                }
            }
        }
    }
};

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

    T* opaqueRow = nullptr;
    if (!srcAlpha || !dstAlpha) {
        opaqueRow = static_cast<T*>(std::malloc(sizeof(T) * (cols ? cols : 1)));
        if (!opaqueRow) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        std::fill_n(opaqueRow, cols, AlphaScale<T>::opaque);
    }
    QNIMask::Row* wholeRow = nullptr;
    if (!mask) {
        wholeRow = QNIMask::Row::alloc(1);
        if (!wholeRow) {
            std::free(opaqueRow);
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
        wholeRow->runs()[0] = {0, int32_t(std::min<uint32_t>(cols, INT32_MAX)) - 1};
    }
    const T** srcColour = static_cast<const T**>(std::malloc(sizeof(T*) * (n ? n : 1)));
    T** dstColour = static_cast<T**>(std::malloc(sizeof(T*) * (n ? n : 1)));
    if (!srcColour || !dstColour) {
        std::free(srcColour);
        std::free(dstColour);
        std::free(opaqueRow);
        QNIMask::Row::dealloc(wholeRow);
        return QN_STS_OUT_OF_MEMORY;
    }

    const CompositeRows<T> job{mask,     wholeRow, src,       dst,       cols,      rows,   n,
                               srcAlpha, dstAlpha, opaqueRow, srcColour, dstColour, opacity};
    // The premultiplied flags and the usual band counts are fixed at compile time, so the
    // inner loop keeps its plane addresses in registers.
    auto withCount = [&](auto srcPm, auto dstPm) {
        switch (n) {
            case 1:
                job.template run<decltype(srcPm)::value, decltype(dstPm)::value, 1>();
                break;
            case 3:
                job.template run<decltype(srcPm)::value, decltype(dstPm)::value, 3>();
                break;
            case 4:
                job.template run<decltype(srcPm)::value, decltype(dstPm)::value, 4>();
                break;
            default:
                job.template run<decltype(srcPm)::value, decltype(dstPm)::value, 0>();
                break;
        }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    if (srcPremultiplied) {
        dstPremultiplied ? withCount(Yes{}, Yes{}) : withCount(Yes{}, No{});
    } else {
        dstPremultiplied ? withCount(No{}, Yes{}) : withCount(No{}, No{});
    }
    std::free(srcColour);
    std::free(dstColour);
    std::free(opaqueRow);
    QNIMask::Row::dealloc(wholeRow);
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
