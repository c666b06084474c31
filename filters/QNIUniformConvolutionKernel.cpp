/*
 * Blurs with a matrix of Gaussian weights. setBlur computes the matrix and has to come before
 * begin, since begin passes the matrix's reach to the locked-pixel state; apply then sums the
 * weighted neighbourhood of the unlocked pixels, and end releases that state. A null m_weights
 * means that no blur is set: the padding is then zero and apply returns without writing to the
 * destination.
 */
#include "QNIUniformConvolutionKernel.h"

#include <algorithm>
#include <cmath>

namespace Quenlo {

template <typename T>
class QNIUniformConvolutionKernel::Imp : public QNIUniformConvolutionKernel {
public:
    explicit Imp(const QNIPixel& pixel) : QNIUniformConvolutionKernel(pixel) {}

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        const QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status != QN_STS_SUCCESS) return status;
        const QNIGeomDim<int32_t> pad = getPadding();
        // The vertical reach goes first here, while getPadding lists the width first.
        return m_locked.init(previous, scene, pixel, pad.height, pad.width);
    }

    void apply(const Rect& srcRect, const QNISceneBuffer& src, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        if (!m_weights) return;
        QNISceneBufferAcc<T> in(src);
        allocOrThrow(in);
        QNISceneBufferAcc<T> out(dst);
        allocOrThrow(out);
        const int32_t R = srcRect.getHeight();
        const int32_t C = srcRect.getWidth();
        const int32_t dr = dstRect.y0 - srcRect.y0;
        const int32_t dc = dstRect.x0 - srcRect.x0;
        const int32_t rows = dstRect.getHeight();
        const int32_t cols = dstRect.getWidth();
        const int32_t rx = (m_width - 1) / 2;
        const int32_t ry = (m_height - 1) / 2;
        const uint16_t n = std::min(src.getPixelProps().getNumBandsWithoutAlpha(),
                                    dst.getPixelProps().getNumBandsWithoutAlpha());
        const bool locked = m_locked.getCount() > 0;
        // One mask serves the bands of the strip; the null pointer skips the per-pixel tests when
        // nothing is locked.
        const Mask* mask = locked ? &m_locked.mask(in, n, uint32_t(R), uint32_t(C)) : nullptr;
        for (uint16_t b = 0; b < n; ++b) {
            for (int32_t k = 0; k < rows; ++k) {
                const int32_t y = k + dr;
                const int32_t r0 = std::max(0, y - ry);
                const int32_t r1 = std::min(y + ry + 1, R);
                for (int32_t l = 0; l < cols; ++l) {
                    const int32_t x = l + dc;
                    if (mask && mask->test(y, x)) {
                        out[b][k][l] = in[b][y][x];
                        continue;
                    }
                    const int32_t c0 = std::max(0, x - rx);
                    const int32_t c1 = std::min(x + rx + 1, C);
                    double t = 0;
                    for (int32_t row = r0; row < r1; ++row) {
                        // Matrix rows count from the top of the uncut window. With ry = 2 and y =
                        // 1, source row 0 pairs with matrix row 0 - 1 + 2 = 1, and matrix row 0
                        // falls outside the source.
                        const double* w = &m_weights[size_t(row - y + ry) * m_width];
                        for (int32_t col = c0; col < c1; ++col) {
                            if (mask && mask->test(row, col)) continue;
                            t += double(in[b][row][col]) * w[col - x + rx];
                        }
                    }
                    out[b][k][l] = writeBack<T>(t);
                }
            }
        }
        if (locked) m_locked.shift(out, n, uint32_t(rows), uint32_t(cols), dr, dc);
    }

    void end() override { m_locked.release(); }

private:
    LockedPixels<T> m_locked;
};

QNIUniformConvolutionKernel::~QNIUniformConvolutionKernel() = default;

QNIUniformConvolutionKernel* QNIUniformConvolutionKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNIUniformConvolutionKernel>(pixel);
}

QNStatus QNIUniformConvolutionKernel::init() {
    m_weights.reset();
    return QN_STS_SUCCESS;
}

QNIGeomDim<int32_t> QNIUniformConvolutionKernel::getPadding() const {
    if (!m_weights) return {0, 0};
    return {(m_width - 1) / 2, (m_height - 1) / 2};
}

QNStatus QNIUniformConvolutionKernel::setBlur(double sx, double sy) {
    // The negated comparisons also catch values that are not numbers. This return comes before the
    // reset, so an earlier blur survives a bad parameter, whereas the out-of-memory returns below
    // leave no blur set.
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) {
        return QN_STS_BAD_PARAMETER;
    }
    m_weights.reset();
    // A matrix beyond what an int32 side or memory holds cannot be had.
    const double hx = std::floor(2 * sx);
    const double hy = std::floor(2 * sy);
    // Tested while still double, because converting a value beyond int32 is undefined. A sigma of
    // 1.5 gives a reach of 3 and a side of 7; below 0.5 the side is 1.
    if (hx > 32767 || hy > 32767) return QN_STS_OUT_OF_MEMORY;
    const int32_t rx = int32_t(hx);
    const int32_t ry = int32_t(hy);
    m_width = 2 * rx + 1;
    m_height = 2 * ry + 1;
    m_weights.reset(new (std::nothrow) double[size_t(m_width) * size_t(m_height)]());
    if (!m_weights) return QN_STS_OUT_OF_MEMORY;
    const double factor = 1 / (2 * 3.141592653589793 * sx * sy);
    for (int32_t dy = 0; dy <= ry; ++dy) {
        for (int32_t dx = 0; dx <= rx; ++dx) {
            const double g =
                std::exp(-0.5 * (double(dx) * dx / (sx * sx) + double(dy) * dy / (sy * sy))) *
                factor;
            // The Gaussian is symmetric, so one quadrant is computed and mirrored: a 7 x 7 matrix
            // takes 16 exponentials for 49 entries. On the middle row or column the mirrored
            // targets coincide and receive the same value twice.
            for (const int32_t r : {ry - dy, ry + dy}) {
                for (const int32_t c : {rx - dx, rx + dx}) m_weights[size_t(r) * m_width + c] = g;
            }
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
