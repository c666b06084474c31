/*
 * Rewrites the samples of the working bands through lookup tables that hold one output for every
 * value the sample type can take. init builds identity tables and must succeed before the tables
 * are set, compared or read. Both setters end in fill, which overwrites the table of one band. For
 * a read, begin lines the tables up with the bands of the requested pixel, apply replaces the
 * samples strip by strip, and end drops that mapping but keeps the tables for the next read.
 */
#include "QNIUniformPerBandKernel.h"

#include <cmath>

#include "QNIUtils.h"

namespace Quenlo {

namespace {

// NaN must be caught here: it compares unequal to everything, so it would slip through the inLow
// == inHigh test.
bool finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

template <typename T>
class QNIUniformPerBandKernel::Imp : public QNIUniformPerBandKernel {
    static constexpr double kMin = double(std::numeric_limits<T>::min());
    static constexpr double kMax = double(std::numeric_limits<T>::max());
    // The arithmetic is done in size_t and relies on wraparound for signed types: for int8_t, 127
    // minus the converted -128, plus 1, comes to 256.
    static constexpr size_t kEntries =
        size_t(std::numeric_limits<T>::max()) - size_t(std::numeric_limits<T>::min()) + 1;

public:
    explicit Imp(const QNIPixel& pixel) : QNIUniformPerBandKernel(pixel) {}

    QNStatus init() override {
        const uint16_t n = getWorkingNumBands();
        // One slot more than the working bands; the last stays null, and apply skips a band whose
        // table is null.
        m_tables.reset(new (std::nothrow) std::unique_ptr<T[]>[n + 1]);
        if (!m_tables) return QN_STS_OUT_OF_MEMORY;
        for (uint16_t b = 0; b < n; ++b) {
            m_tables[b].reset(new (std::nothrow) T[kEntries]);
            if (!m_tables[b]) return QN_STS_OUT_OF_MEMORY;
            for (size_t i = 0; i < kEntries; ++i) m_tables[b][i] = T(kMin + double(i));
        }
        return QN_STS_SUCCESS;
    }

    // Compares the contents instead of remembering whether a setter ran, so a curve that maps each
    // value to itself still counts as the identity. A full scan is needed to return true, 65536
    // entries per band for a 16-bit type.
    bool isIdentityTransform() const override {
        for (uint16_t b = 0; b < getWorkingNumBands(); ++b) {
            for (size_t i = 0; i < kEntries; ++i) {
                if (m_tables[b][i] != T(kMin + double(i))) return false;
            }
        }
        return true;
    }

    QNStatus setLevels(uint16_t band, double inLow, double inHigh, double gamma, double outLow,
                       double outHigh) override {
        if (band >= getWorkingNumBands() || !finite({inLow, inHigh, gamma, outLow, outHigh}) ||
            inLow == inHigh || !(gamma > 0)) {
            return QN_STS_BAD_PARAMETER;
        }
        fill(band, inLow, inHigh, gamma, outLow, outHigh);
        return QN_STS_SUCCESS;
    }

    QNStatus setLinearBrightnessAndContrast(uint16_t band, double brightness, double contrast,
                                            double gamma) override {
        if (band >= getWorkingNumBands() || !finite({brightness, contrast, gamma}) ||
            contrast == 0 || !(gamma > 0)) {
            return QN_STS_BAD_PARAMETER;
        }
        // These are the inputs that contrast x v + brightness sends to the type's limits. For
        // uint8_t with brightness 10 and contrast 2 they are -5 and 122.5, so v = 100 gives 105 /
        // 127.5 of 255, which is 210 at gamma 1. A negative contrast swaps their order, and fill
        // then works with a negative scale.
        const double inMin = (kMin - brightness) / contrast;
        const double inMax = (kMax - brightness) / contrast;
        // Finite arguments can still fail here: a brightness of 1e300 absorbs kMin and kMax,
        // leaving equal bounds, and a tiny contrast can overflow them to infinity.
        if (!(inMin != inMax) || !finite({inMin, inMax})) return QN_STS_BAD_PARAMETER;
        fill(band, inMin, inMax, gamma, kMin, kMax);
        return QN_STS_SUCCESS;
    }

    double lookup(uint16_t band, double v) const override {
        return double(m_tables[band][size_t(v - kMin)]);
    }

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status != QN_STS_SUCCESS) return status;
        // m_bandTables only borrows pointers from m_tables, and apply indexes it by the band of
        // the strip buffer.
        status = mapReadBands(
            pixel, [&](uint16_t band) -> const T* { return m_tables[band].get(); }, m_bandTables,
            m_numBandTables);
        if (status != QN_STS_SUCCESS) return status;
        return m_locked.init(previous, scene, pixel, 0, 0);
    }

    void apply(const Rect&, const QNISceneBuffer&, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        const uint16_t m =
            std::min<uint16_t>(m_numBandTables, dst.getPixelProps().getNumBandsWithoutAlpha());
        InPlace<T> strip(dst, dstRect, m_locked, m);
        for (uint16_t b = 0; b < m; ++b) {
            const T* table = m_bandTables[b];
            if (!table) continue;
            for (uint32_t r = 0; r < strip.rows; ++r) {
                T* line = strip.acc[b][r];
                for (uint32_t c = 0; c < strip.cols; ++c) {
                    if (strip.isLocked(r, c)) continue;
                    // Subtracting kMin makes the index start at 0: an int8_t sample of -128 reads
                    // entry 0.
                    line[c] = table[size_t(int32_t(line[c]) - int32_t(kMin))];
                }
            }
        }
        strip.finish();
    }

    void end() override {
        m_bandTables.reset();
        m_numBandTables = 0;
        m_locked.release();
    }

private:
    void fill(uint16_t band, double inLow, double inHigh, double gamma, double outLow,
              double outHigh) {
        T* table = m_tables[band].get();
        const double scale = 1 / (inHigh - inLow);
        for (size_t i = 0; i < kEntries; ++i) {
            const double v = kMin + double(i);
            // Clamping x before pow keeps a negative base away from a fractional exponent, which
            // would give NaN. With 0..255 mapped to 0..255 at gamma 2, v = 64 gives x = 0.251, its
            // root 0.501 and y = 127.75, stored as 128.
            double x = (v - inLow) * scale;
            if (x < 0) x = 0;
            if (x > 1) x = 1;
            double y = std::pow(x, 1 / gamma) * (outHigh - outLow) + outLow;
            if (y < outLow) {
                y = outLow;
            } else if (y > outHigh) {
                y = outHigh;
            }
            table[i] = writeBack<T>(std::floor(y + 0.5));
        }
    }

    LockedPixels<T> m_locked;
    std::unique_ptr<std::unique_ptr<T[]>[]> m_tables;
    std::unique_ptr<const T*[]> m_bandTables;
    uint16_t m_numBandTables = 0;
};

QNIUniformPerBandKernel::~QNIUniformPerBandKernel() = default;

QNIUniformPerBandKernel* QNIUniformPerBandKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNIUniformPerBandKernel>(pixel);
}

void QNIUniformPerBandKernel::convertMinMaxToBrightnessAndContrast(QNIDataType type, double min,
                                                                   double max, double& brightness,
                                                                   double& contrast) {
    const double m = QNIUtils::getMinValue(type);
    const double M = QNIUtils::getMaxValue(type);
    // Needs max != min. For an 8-bit type, min 50 and max 101 give contrast 5 and brightness -250:
    // 50 x 5 - 250 = 0 and 101 x 5 - 250 = 255.
    brightness = (m * max - M * min) / (max - min);
    contrast = (M - m) / (max - min);
}

void QNIUniformPerBandKernel::convertBrightnessAndContrastToMinMax(QNIDataType type,
                                                                   double brightness,
                                                                   double contrast, double& min,
                                                                   double& max) {
    // Solves the same line for its end points, so contrast must not be 0; brightness -250 and
    // contrast 5 lead back to 50 and 101.
    min = (QNIUtils::getMinValue(type) - brightness) / contrast;
    max = (QNIUtils::getMaxValue(type) - brightness) / contrast;
}

}  // namespace Quenlo
