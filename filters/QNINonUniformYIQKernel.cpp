/*
 * Scales the first three bands of a pixel by a common factor so that their mean follows a gain and
 * offset varying over the image, evaluated with the per-band kernel's polynomial.
 * setPlaneTransform stores the one pair of polynomials that the three bands share, begin prepares
 * the locked pixels, and apply rewrites each strip in place. end releases the locked pixels but
 * keeps the coefficients for a later read.
 */
#include "QNINonUniformYIQKernel.h"

#include <cmath>

#include "QNINonUniformPerBandKernel.h"

namespace Quenlo {

template <typename T>
class QNINonUniformYIQKernel::Imp : public QNINonUniformYIQKernel {
    static constexpr double kMin = double(std::numeric_limits<T>::min());
    static constexpr double kMax = double(std::numeric_limits<T>::max());

public:
    explicit Imp(const QNIPixel& pixel) : QNINonUniformYIQKernel(pixel) {}

    QNStatus init() override { return QN_STS_SUCCESS; }

    bool isIdentityTransform() const override {
        static constexpr double identity[6] = {1, 0, 0, 0, 0, 0};
        for (int i = 0; i < 6; ++i) {
            if (m_gains[i] != identity[i] || m_offsets[i] != 0) return false;
        }
        return true;
    }

    QNStatus setPlaneTransform(const double* offsets, const double* gains) override {
        if (!offsets || !gains) return QN_STS_BAD_PARAMETER;
        for (int i = 0; i < 6; ++i) {
            if (!std::isfinite(offsets[i]) || !std::isfinite(gains[i])) {
                return QN_STS_BAD_PARAMETER;
            }
        }
        for (int i = 0; i < 6; ++i) {
            m_offsets[i] = offsets[i];
            m_gains[i] = gains[i];
        }
        return QN_STS_SUCCESS;
    }

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        // Checked before the base class begins, so a refusal leaves nothing to undo.
        if (pixel.getNumBandsWithoutAlpha() < 3) return QN_STS_BAD_PARAMETER;
        const QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status != QN_STS_SUCCESS) return status;
        return m_locked.init(previous, scene, pixel, 0, 0);
    }

    void apply(const Rect&, const QNISceneBuffer&, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        if (dst.getPixelProps().getNumBandsWithoutAlpha() < 3) return;
        InPlace<T> strip(dst, dstRect, m_locked, dst.getPixelProps().getNumBandsWithoutAlpha());
        double x0 = 0, y = 0, step = 0;
        scaleScene(dstRect, x0, y, step);
        for (uint32_t r = 0; r < strip.rows; ++r, y += step) {
            double x = x0;
            for (uint32_t c = 0; c < strip.cols; ++c, x += step) {
                if (strip.isLocked(r, c)) continue;
                T& a = strip.acc[0][r][c];
                T& b = strip.acc[1][r][c];
                T& d = strip.acc[2][r][c];
                // The sum is taken before any band is written, because a, b and d refer to the
                // strip itself. int32_t easily holds the largest 16-bit sum, 3 * 65535 = 196605.
                const int32_t s = int32_t(a) + int32_t(b) + int32_t(d);
                const double g = double(s / 3);
                double h = QNINonUniformPerBandKernel::evaluate(m_gains, x, y) * g +
                           QNINonUniformPerBandKernel::evaluate(m_offsets, x, y);
                if (!(h > kMin)) {
                    h = kMin;
                } else if (h > kMax) {
                    h = kMax;
                }
                // A sum of 0 to 2 makes g zero, which cannot serve as a divisor, so the pixel
                // becomes a grey of level h. Negative sums of signed types take this branch too.
                if (s < 3) {
                    a = b = d = writeBack<T>(h);
                } else {
                    // Bands 30, 60 and 90 give g = 60; gain 1.5 and offset 0 then give h = 90, so
                    // 45, 90 and 135 go to writeBack. Although h is clamped, a band above the mean
                    // can still exceed kMax at this point.
                    a = writeBack<T>(double(a) / g * h);
                    b = writeBack<T>(double(b) / g * h);
                    d = writeBack<T>(double(d) / g * h);
                }
            }
        }
        strip.finish();
    }

    void end() override { m_locked.release(); }

private:
    LockedPixels<T> m_locked;
    double m_gains[6] = {1, 0, 0, 0, 0, 0};
    double m_offsets[6] = {0, 0, 0, 0, 0, 0};
};

QNINonUniformYIQKernel::~QNINonUniformYIQKernel() = default;

QNINonUniformYIQKernel* QNINonUniformYIQKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNINonUniformYIQKernel>(pixel);
}

}  // namespace Quenlo
