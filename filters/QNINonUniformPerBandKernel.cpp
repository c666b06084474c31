/*
 * Corrects the bands of a strip in place: a pixel is multiplied by a gain and shifted by an offset
 * that both depend on its position, then rounded, clamped and looked up in its band's gamma table.
 * init builds identity planes, which setPlaneTransform overwrites one band at a time. begin maps
 * the bands being read to those planes, apply uses that map for each strip, and end drops the map
 * while the planes stay for a later read.
 */
#include "QNINonUniformPerBandKernel.h"

#include <cmath>

namespace Quenlo {

template <typename T>
class QNINonUniformPerBandKernel::Imp : public QNINonUniformPerBandKernel {
    static constexpr double kMin = double(std::numeric_limits<T>::min());
    static constexpr double kMax = double(std::numeric_limits<T>::max());
    // Wrapping size_t arithmetic gives the right count for signed types too: int8_t yields 127 -
    // (2^64 - 128) + 1, which wraps to 256 with a 64-bit size_t.
    static constexpr size_t kEntries =
        size_t(std::numeric_limits<T>::max()) - size_t(std::numeric_limits<T>::min()) + 1;

    struct Plane {
        double gains[6] = {1, 0, 0, 0, 0, 0};
        double offsets[6] = {0, 0, 0, 0, 0, 0};
        std::unique_ptr<T[]> gamma;
        // Slot 0 stands for kMin, so for int8_t the value -3 reads slot 125. Nothing checks the
        // range here: callers pass a whole number already clamped to [kMin, kMax].
        T entry(double v) const { return gamma[size_t(v - kMin)]; }
    };

public:
    explicit Imp(const QNIPixel& pixel) : QNINonUniformPerBandKernel(pixel) {}

    QNStatus init() override {
        const uint16_t n = getWorkingNumBands();
        m_planes.reset(new (std::nothrow) Plane[n + 1]);
        if (!m_planes) return QN_STS_OUT_OF_MEMORY;
        for (uint16_t b = 0; b < n; ++b) {
            m_planes[b].gamma.reset(new (std::nothrow) T[kEntries]);
            if (!m_planes[b].gamma) return QN_STS_OUT_OF_MEMORY;
            for (size_t i = 0; i < kEntries; ++i) m_planes[b].gamma[i] = T(kMin + double(i));
        }
        return QN_STS_SUCCESS;
    }

    // The gamma itself is not stored, so the table is compared entry by entry with the one init
    // builds.
    bool isIdentityTransform() const override {
        static constexpr double identity[6] = {1, 0, 0, 0, 0, 0};
        for (uint16_t b = 0; b < getWorkingNumBands(); ++b) {
            const Plane& p = m_planes[b];
            for (int i = 0; i < 6; ++i) {
                if (p.gains[i] != identity[i] || p.offsets[i] != 0) return false;
            }
            for (size_t i = 0; i < kEntries; ++i) {
                if (p.gamma[i] != T(kMin + double(i))) return false;
            }
        }
        return true;
    }

    QNStatus setPlaneTransform(uint16_t band, const double* offsets, const double* gains,
                               double gamma) override {
        if (band >= getWorkingNumBands() || !offsets || !gains || !std::isfinite(gamma) ||
            !(gamma > 0)) {
            return QN_STS_BAD_PARAMETER;
        }
        // All twelve coefficients are checked before the first is stored, so a rejected call
        // leaves the plane as it was.
        for (int i = 0; i < 6; ++i) {
            if (!std::isfinite(offsets[i]) || !std::isfinite(gains[i])) {
                return QN_STS_BAD_PARAMETER;
            }
        }
        Plane& p = m_planes[band];
        for (int i = 0; i < 6; ++i) {
            p.offsets[i] = offsets[i];
            p.gains[i] = gains[i];
        }
        const double range = kMax - kMin;
        const double step = 1 / range;
        double x = 0;
        // x climbs from 0 to about 1 over the type's range. For uint8_t and gamma 2, entry 64 is
        // floor(sqrt(64 / 255) * 255 + 0.5) = 128, so a gamma above 1 brightens the middle of the
        // range.
        for (size_t i = 0; i < kEntries; ++i, x += step) {
            p.gamma[i] = writeBack<T>(std::floor(std::pow(x, 1 / gamma) * range + kMin + 0.5));
        }
        return QN_STS_SUCCESS;
    }

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status != QN_STS_SUCCESS) return status;
        // The map holds plain pointers into m_planes and must not outlive that array. apply leaves
        // a band with a null entry alone.
        status = mapReadBands(
            pixel, [&](uint16_t band) -> const Plane* { return &m_planes[band]; }, m_bandPlanes,
            m_numBandPlanes);
        if (status != QN_STS_SUCCESS) return status;
        return m_locked.init(previous, scene, pixel, 0, 0);
    }

    void apply(const Rect&, const QNISceneBuffer&, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        const uint16_t m =
            std::min<uint16_t>(m_numBandPlanes, dst.getPixelProps().getNumBandsWithoutAlpha());
        InPlace<T> strip(dst, dstRect, m_locked, m);
        double x0 = 0, y = 0, step = 0;
        scaleScene(dstRect, x0, y, step);
        for (uint32_t r = 0; r < strip.rows; ++r, y += step) {
            double x = x0;
            for (uint32_t c = 0; c < strip.cols; ++c, x += step) {
                if (strip.isLocked(r, c)) continue;
                for (uint16_t b = 0; b < m; ++b) {
                    const Plane* p = m_bandPlanes[b];
                    if (!p) continue;
                    T& v = strip.acc[b][r][c];
                    // Adding 0.5 before floor rounds to nearest: a value of 100 with gain 1.2 and
                    // offset -5 gives floor(115.5) = 115.
                    const double t = std::floor(double(v) * evaluate(p->gains, x, y) +
                                                evaluate(p->offsets, x, y) + 0.5);
                    // Clamping comes before the lookup because entry would otherwise index outside
                    // the table. The negated test also sends a NaN to the lowest entry.
                    if (!(t > kMin)) {
                        v = p->entry(kMin);
                    } else if (t >= kMax) {
                        v = p->entry(kMax);
                    } else {
                        v = p->entry(t);
                    }
                }
            }
        }
        strip.finish();
    }

    void end() override {
        m_bandPlanes.reset();
        m_numBandPlanes = 0;
        m_locked.release();
    }

private:
    LockedPixels<T> m_locked;
    std::unique_ptr<Plane[]> m_planes;
    std::unique_ptr<const Plane*[]> m_bandPlanes;
    uint16_t m_numBandPlanes = 0;
};

QNINonUniformPerBandKernel::~QNINonUniformPerBandKernel() = default;

QNINonUniformPerBandKernel* QNINonUniformPerBandKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNINonUniformPerBandKernel>(pixel);
}

}  // namespace Quenlo
