/*
 * Replaces pixels by the mean of the box around them or sharpens them against that mean. Box and
 * weight have to be set before begin, which passes the half sizes to the locked-pixel state; apply
 * then works strip by strip and end releases that state. Without locked pixels apply uses running
 * totals, with them it adds up each window so that locked neighbours can be left out. Both ways
 * read rows around the current one after earlier rows are written, so source and destination must
 * be separate memory.
 */
#include "QNIUniformBoxKernel.h"

#include <algorithm>
#include <cmath>

namespace Quenlo {

template <typename T>
class QNIUniformBoxKernel::Imp : public QNIUniformBoxKernel {
public:
    explicit Imp(const QNIPixel& pixel) : QNIUniformBoxKernel(pixel) {}

    QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                   const QNIPixel& pixel) override {
        const QNStatus status = QNIPixelTransformKernel::begin(previous, scene, pixel);
        if (status != QN_STS_SUCCESS) return status;
        return m_locked.init(previous, scene, pixel, m_halfHeight, m_halfWidth);
    }

    void apply(const Rect& srcRect, const QNISceneBuffer& src, const Rect& dstRect,
               QNISceneBuffer& dst) override {
        QNISceneBufferAcc<T> in(src);
        allocOrThrow(in);
        QNISceneBufferAcc<T> out(dst);
        allocOrThrow(out);
        Geometry g{};
        g.R = srcRect.getHeight();
        g.C = srcRect.getWidth();
        // Destination row k is source row k + dr. A source rectangle starting at row 9 and a
        // destination starting at row 10 give dr = 1, one row of padding above.
        g.dr = dstRect.y0 - srcRect.y0;
        g.dc = dstRect.x0 - srcRect.x0;
        g.rows = dstRect.getHeight();
        g.cols = dstRect.getWidth();
        const uint16_t n = std::min(src.getPixelProps().getNumBandsWithoutAlpha(),
                                    dst.getPixelProps().getNumBandsWithoutAlpha());
        if (m_locked.getCount() == 0) {
            applyUnlocked(in, out, n, g);
            return;
        }
        const Mask& mask = m_locked.mask(in, n, uint32_t(g.R), uint32_t(g.C));
        applyLocked(in, out, n, g, mask);
        m_locked.shift(out, n, uint32_t(g.rows), uint32_t(g.cols), g.dr, g.dc);
    }

    void end() override { m_locked.release(); }

private:
    struct Geometry {
        int32_t R, C, dr, dc, rows, cols;
    };

    double result(double own, double sum, double count) const {
        // The negated test also sends a weight that is not a number to the plain mean. Otherwise
        // own 100, mean 90 and weight 0.5 give 150 - 45 = 105. A weight between -1 and 0 blends
        // the pixel with its mean.
        if (!(m_weight > -1)) return sum / count;
        return own * (1 + m_weight) - sum * m_weight / count;
    }

    // Integer sums in double are exact, so column sums and their running totals give the
    // same sum as adding the window pixel by pixel.
    void applyUnlocked(const QNISceneBufferAcc<T>& in, QNISceneBufferAcc<T>& out, uint16_t n,
                       const Geometry& g) const {
        std::unique_ptr<double[]> prefix(new (std::nothrow) double[size_t(g.C) + 1]);
        // apply returns no status, so a failed allocation has to leave it as an exception.
        if (!prefix) throw QNUtilException(QN_STS_MEMORY_ALLOCATION_FAILED);
        for (uint16_t b = 0; b < n; ++b) {
            for (int32_t k = 0; k < g.rows; ++k) {
                const int32_t y = k + g.dr;
                const int32_t r0 = std::max(0, y - m_halfHeight);
                const int32_t r1 = std::min(y + m_halfHeight + 1, g.R);
                // prefix[i] is the sum of the window rows over columns 0 to i - 1. Column sums 6,
                // 9, 12, 3 give 0, 6, 15, 27, 30, so columns 1 to 3 sum to 30 - 6 = 24, at the
                // same cost for a wide box as for a narrow one.
                prefix[0] = 0;
                for (int32_t col = 0; col < g.C; ++col) {
                    double s = 0;
                    for (int32_t row = r0; row < r1; ++row) s += double(in[b][row][col]);
                    prefix[size_t(col) + 1] = prefix[size_t(col)] + s;
                }
                const T* own = in[b][y];
                T* line = out[b][k];
                for (int32_t l = 0; l < g.cols; ++l) {
                    const int32_t x = l + g.dc;
                    const int32_t c0 = std::max(0, x - m_halfWidth);
                    const int32_t c1 = std::min(x + m_halfWidth + 1, g.C);
                    const double sum = prefix[size_t(c1)] - prefix[size_t(c0)];
                    // The window is cut at the source rectangle and the count follows: a 3 x 3 box
                    // on a corner pixel averages 4 pixels.
                    const double count = double(r1 - r0) * double(c1 - c0);
                    line[l] = writeBack<T>(result(double(own[x]), sum, count));
                }
            }
        }
    }

    void applyLocked(const QNISceneBufferAcc<T>& in, QNISceneBufferAcc<T>& out, uint16_t n,
                     const Geometry& g, const Mask& mask) const {
        for (uint16_t b = 0; b < n; ++b) {
            for (int32_t k = 0; k < g.rows; ++k) {
                const int32_t y = k + g.dr;
                const int32_t r0 = std::max(0, y - m_halfHeight);
                const int32_t r1 = std::min(y + m_halfHeight + 1, g.R);
                for (int32_t l = 0; l < g.cols; ++l) {
                    const int32_t x = l + g.dc;
                    // A pixel that gets past this test is unlocked and lies in its own window, so
                    // count is at least 1 when result divides by it.
                    if (mask.test(y, x)) {
                        out[b][k][l] = in[b][y][x];
                        continue;
                    }
                    const int32_t c0 = std::max(0, x - m_halfWidth);
                    const int32_t c1 = std::min(x + m_halfWidth + 1, g.C);
                    double sum = 0;
                    double count = 0;
                    for (int32_t row = r0; row < r1; ++row) {
                        for (int32_t col = c0; col < c1; ++col) {
                            if (mask.test(row, col)) continue;
                            sum += double(in[b][row][col]);
                            count += 1;
                        }
                    }
                    out[b][k][l] = writeBack<T>(result(double(in[b][y][x]), sum, count));
                }
            }
        }
    }

    LockedPixels<T> m_locked;
};

QNIUniformBoxKernel::~QNIUniformBoxKernel() = default;

QNIUniformBoxKernel* QNIUniformBoxKernel::create(const QNIPixel& pixel) {
    return QNIPixelTransformKernel::create<QNIUniformBoxKernel>(pixel);
}

QNStatus QNIUniformBoxKernel::init() {
    m_halfWidth = 1;
    m_halfHeight = 1;
    m_weight = 0.0;
    return QN_STS_SUCCESS;
}

QNStatus QNIUniformBoxKernel::setBox(int boxWidth, int boxHeight, double weight) {
    // An even side would have no centre pixel. A 5 x 3 box gives half sizes 2 and 1, which are
    // also the padding the kernel asks for.
    if (boxWidth < 3 || boxHeight < 3 || boxWidth % 2 == 0 || boxHeight % 2 == 0) {
        return QN_STS_BAD_PARAMETER;
    }
    m_halfWidth = (boxWidth - 1) / 2;
    m_halfHeight = (boxHeight - 1) / 2;
    m_weight = weight;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
