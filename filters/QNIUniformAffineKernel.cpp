/*
 * Applies one affine transform to the colour bands of a strip, pixel by pixel and in place.
 * Callers shape the full matrix S with setTransform or the push methods; begin copies the part of
 * S that the read needs into a work matrix, apply multiplies with that copy, and end drops it
 * while S stays for the next read. A change to S after begin has no effect until the next begin.
 * The work vector belongs to the kernel object, so two apply calls on one object must not overlap.
 */
#include "QNIUniformAffineKernel.h"

#include <cmath>

namespace Quenlo {

template <typename T>
class QNIUniformAffineKernel::Imp : public QNIUniformAffineKernel {
public:
    explicit Imp(const QNIPixel& pixel) : QNIUniformAffineKernel(pixel) {}

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status == QN_STS_SUCCESS) status = buildWorkMatrix(pixel);
        if (status == QN_STS_SUCCESS) status = m_locked.init(previous, scene, pixel, 0, 0);
        return status;
    }

    void apply(const Rect&, const QNISceneBuffer&, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        // The destination may have fewer colour bands than the read the matrix was built for. The
        // band loops then shrink to m, but the stride and the constant column still follow m_m,
        // the layout of the matrix.
        const uint16_t m = std::min<uint16_t>(m_m, dst.getPixelProps().getNumBandsWithoutAlpha());
        InPlace<T> strip(dst, dstRect, m_locked, m);
        const double* w = m_workMatrix.get();
        double* t = m_workVector.get();
        const size_t stride = size_t(m_m) + 1;
        for (uint32_t r = 0; r < strip.rows; ++r) {
            for (uint32_t c = 0; c < strip.cols; ++c) {
                if (strip.isLocked(r, c)) continue;
                // The constants go in first, then each input band adds its share. Results collect
                // in t until the last input band is read, since storing band 0 early would feed
                // its new value into the other bands.
                for (uint16_t k = 0; k < m; ++k) t[k] = w[k * stride + m_m];
                for (uint16_t j = 0; j < m; ++j) {
                    const double v = double(strip.acc[j][r][c]);
                    for (uint16_t k = 0; k < m; ++k) t[k] += w[j * stride + k] * v;
                }
                for (uint16_t k = 0; k < m; ++k) strip.acc[k][r][c] = writeBack<T>(t[k]);
            }
        }
        strip.finish();
    }

    void end() override {
        cleanupMatrix();
        m_locked.release();
    }

private:
    LockedPixels<T> m_locked;
};

QNIUniformAffineKernel::QNIUniformAffineKernel(const QNIPixel& pixel)
    : QNIPixelTransformKernel(pixel), m_n(pixel.getNumBandsWithoutAlpha()) {}

QNIUniformAffineKernel::~QNIUniformAffineKernel() = default;

QNIUniformAffineKernel* QNIUniformAffineKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNIUniformAffineKernel>(pixel);
}

QNStatus QNIUniformAffineKernel::init() {
    // Three bands take 3 x 4 = 12 values; the extra one keeps the size above zero without colour
    // bands. The other methods index this array unchecked, so init has to succeed first.
    m_matrix.reset(new (std::nothrow) double[size_t(m_n) * (m_n + 1) + 1]);
    if (!m_matrix) return QN_STS_OUT_OF_MEMORY;
    setIdentityTransform();
    return QN_STS_SUCCESS;
}

void QNIUniformAffineKernel::setIdentityTransform() {
    for (uint16_t j = 0; j < m_n; ++j) {
        for (uint16_t k = 0; k <= m_n; ++k) m_matrix[size_t(j) * (m_n + 1) + k] = j == k ? 1 : 0;
    }
}

bool QNIUniformAffineKernel::isIdentityTransform() const {
    for (uint16_t j = 0; j < m_n; ++j) {
        for (uint16_t k = 0; k <= m_n; ++k) {
            // The comparison is exact: pushSaturate(1) and pushSepia(0) keep an identity, while
            // pushHueRotate(360) leaves a sine of about -2.4e-16 and with it a matrix that no
            // longer counts as one.
            if (getTransform(j, k) != (j == k ? 1.0 : 0.0)) return false;
        }
    }
    return true;
}

QNStatus QNIUniformAffineKernel::setTransform(uint16_t band, const double* values) {
    if (band >= m_n || !values) return QN_STS_BAD_PARAMETER;
    for (uint16_t k = 0; k <= m_n; ++k) m_matrix[size_t(band) * (m_n + 1) + k] = values[k];
    return QN_STS_SUCCESS;
}

template <int N>
void QNIUniformAffineKernel::pushMatrix(const double (&m)[N][N]) {
    if (m_n < N) return;
    const size_t stride = size_t(m_n) + 1;
    double* s = m_matrix.get();
    // Output i becomes sum over k of M[i][k] x output k: the weights of every input j (S[j][i])
    // and the constants (S[i][n]) of the first N outputs.
    for (uint16_t j = 0; j <= m_n; ++j) {
        // The weights of input j for the first N outputs lie side by side in row j, but the
        // constants sit one per row in the last column and are handled in the pass j = m_n. The
        // copy is needed because old values are overwritten while later sums still use them.
        // Constants 10, 0, 0 under pushSaturate(0) become 2.13 in the three outputs.
        double column[N];
        for (int i = 0; i < N; ++i) {
            column[i] = j < m_n ? s[j * stride + size_t(i)] : s[size_t(i) * stride + m_n];
        }
        for (int i = 0; i < N; ++i) {
            double sum = 0;
            for (int k = 0; k < N; ++k) sum += m[i][k] * column[k];
            if (j < m_n) {
                s[j * stride + size_t(i)] = sum;
            } else {
                s[size_t(i) * stride + m_n] = sum;
            }
        }
    }
}

template void QNIUniformAffineKernel::pushMatrix<3>(const double (&m)[3][3]);

void QNIUniformAffineKernel::pushSaturate(double s) {
    const double a = 1 - s;
    // Each row sums to a + s = 1, so three equal inputs keep their value apart from rounding. s =
    // 1 is the identity; s = 0 gives the three outputs the same weighted sum.
    const double m[3][3] = {{0.213 * a + s, 0.715 * a, 0.072 * a},
                            {0.213 * a, 0.715 * a + s, 0.072 * a},
                            {0.213 * a, 0.715 * a, 0.072 * a + s}};
    pushMatrix(m);
}

void QNIUniformAffineKernel::pushHueRotate(double degrees) {
    const double r = degrees * 3.141592653589793 / 180;
    const double c = std::cos(r);
    const double s = std::sin(r);
    // Within a row the cosine factors cancel out and so do the sine factors, which leaves a row
    // sum of 1 at every angle.
    const double m[3][3] = {{0.213 + 0.787 * c - 0.213 * s, 0.715 - 0.715 * c - 0.715 * s,
                             0.072 - 0.072 * c + 0.928 * s},
                            {0.213 - 0.213 * c + 0.143 * s, 0.715 + (1 - 0.715) * c + 0.140 * s,
                             0.072 - 0.072 * c - 0.283 * s},
                            {0.213 - 0.213 * c - 0.787 * s, 0.715 - 0.715 * c + 0.715 * s,
                             0.072 + 0.928 * c + 0.072 * s}};
    pushMatrix(m);
}

void QNIUniformAffineKernel::pushSepia(double a) {
    const double m[3][3] = {{1 - 0.607 * a, 0.769 * a, 0.189 * a},
                            {0.349 * a, 1 - 0.314 * a, 0.168 * a},
                            {0.272 * a, 0.534 * a, 1 - 0.869 * a}};
    pushMatrix(m);
}

QNStatus QNIUniformAffineKernel::buildWorkMatrix(const QNIPixel& pixel) {
    cleanupMatrix();
    const uint16_t m = pixel.getNumBandsWithoutAlpha();
    const size_t stride = size_t(m) + 1;
    m_workMatrix.reset(new (std::nothrow) double[size_t(m) * stride + 1]);
    m_workVector.reset(new (std::nothrow) double[size_t(m) + 1]);
    if (!m_workMatrix || !m_workVector) {
        cleanupMatrix();
        return QN_STS_OUT_OF_MEMORY;
    }
    m_m = m;
    // A read band that stands for no working band of the kernel passes unchanged.
    const auto source = [&](uint16_t i) { return pixel.getSample(i).getSourceBandIndex(); };
    for (uint16_t i = 0; i < m; ++i) {
        const uint16_t si = source(i);
        for (uint16_t j = 0; j < m; ++j) {
            const uint16_t sj = source(j);
            // Rows and columns are translated through the source band. With three kernel bands and
            // a read of source bands 2 and 0, entry (0, 1) is S[2][0] and the constant of output 0
            // is S[2][3]. Kernel bands that the read lacks add nothing.
            m_workMatrix[i * stride + j] =
                si < m_n && sj < m_n ? getTransform(si, sj) : (i == j ? 1.0 : 0.0);
        }
        m_workMatrix[i * stride + m] = si < m_n ? getTransform(si, m_n) : 0.0;
    }
    return QN_STS_SUCCESS;
}

void QNIUniformAffineKernel::cleanupMatrix() {
    m_workMatrix.reset();
    m_workVector.reset();
    m_m = 0;
}

}  // namespace Quenlo
