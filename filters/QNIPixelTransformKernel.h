#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIGeomDim.h"
#include "QNIGeomRect.h"
#include "QNIImageStage.h"
#include "QNIMakeNoThrow.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"
#include "QNISceneBufferAcc.h"
#include "QNUtilException.h"

namespace Quenlo {

// The per-pixel algorithm a pixel-transform filter runs over each strip. A kernel is made for
// pixel properties by its class's create (one implementation per sample type: UINT8, SINT8,
// UINT16, SINT16), set up, and then serves reads bracketed by begin and end. Its working bands
// are the bands without alpha; an alpha band is never touched.
//
// Values are computed in double and written back clamped to the type's range and truncated
// toward zero (a result that is not a number becomes the minimum). Pixels equal to the
// previous stage's no-data or background pixel are locked: left alone, and a transformed pixel
// that would come out equal to one is moved off it by one step.
class QNIPixelTransformKernel {
public:
    using Rect = QNIGeomRect<int, true>;

    virtual ~QNIPixelTransformKernel();

    virtual bool isIdentityTransform() const = 0;
    // Neighbouring columns and rows on each side apply needs around the destination.
    virtual QNIGeomDim<int32_t> getPadding() const { return {0, 0}; }
    // Prepares one read of the scene from `previous` with the read's pixel. Implementations
    // run this base body (image centre and scale) first.
    virtual QNStatus begin(const QNIImageStage* previous, const QNIScene& scene,
                           const QNIPixel& pixel) = 0;
    // Destination pixels of dstRect from source pixels of srcRect (image coordinates). Kernels
    // without padding get the same rectangle and buffer twice and work in place. Throws
    // QNUtilException(50008) when its row tables cannot be had.
    virtual void apply(const Rect& srcRect, const QNISceneBuffer& src, const Rect& dstRect,
                       QNISceneBuffer& dst) = 0;
    virtual void end() = 0;
    // Neutral parameters after construction; called by the factory.
    virtual QNStatus init() = 0;

    const QNIPixel& getPixel() const { return m_pixel; }
    uint16_t getWorkingNumBands() const { return m_pixel.getNumBandsWithoutAlpha(); }
    // Normalised coordinates of the rectangle's upper-left pixel: the image centre at 0, the
    // diagonal of length 1; step is one pixel.
    void scaleScene(const Rect& rect, double& x, double& y, double& step) const;

    // One bit per pixel, rows of ceil(columns / 32) words.
    class Mask {
    public:
        // Grows (never shrinks) to at least rows x columns; 8 when memory runs out.
        QNStatus grow(int32_t rows, int32_t columns);
        void clear();
        void release();
        bool test(int32_t r, int32_t c) const { return (m_rows[r][c >> 5] >> (c & 31)) & 1u; }
        void set(int32_t r, int32_t c) { m_rows[r][c >> 5] |= 1u << (c & 31); }
        int32_t getRows() const { return m_numRows; }
        int32_t getColumns() const { return m_numCols; }

    private:
        int32_t m_numRows = 0;
        int32_t m_numCols = 0;
        size_t m_tableRows = 0;
        size_t m_words = 0;
        std::unique_ptr<uint32_t*[]> m_rows;
        std::unique_ptr<uint32_t[]> m_block;
    };

    // The no-data and background pixels of a read as raw values of T, with the replacement a
    // transformed pixel equal to one of them takes, and the mask of which pixels are locked.
    template <typename T>
    class LockedPixels {
    public:
        struct Pixel {
            // Per working band: value, replacement.
            std::unique_ptr<T[]> pairs;
            QNStatus init(uint16_t n, const QNIPixel& pixel, const QNIPixel& lockedPixel);
            bool matches(const QNISceneBufferAcc<T>& acc, uint16_t n, uint32_t r,
                         uint32_t c) const {
                for (uint16_t k = 0; k < n; ++k) {
                    if (acc[k][r][c] != pairs[2 * k]) return false;
                }
                return true;
            }
            void replace(QNISceneBufferAcc<T>& acc, uint16_t n, uint32_t r, uint32_t c) const {
                for (uint16_t k = 0; k < n; ++k) acc[k][r][c] = pairs[2 * k + 1];
            }
        };

        QNStatus init(const QNIImageStage* previous, const QNIScene& scene, const QNIPixel& pixel,
                      int32_t padRows, int32_t padCols);
        // Bits set where rows x columns pixels of the accessor match a locked pixel as a
        // whole; the mask grows to the size asked (throws QNUtilException(50008) when it
        // cannot).
        const Mask& mask(const QNISceneBufferAcc<T>& acc, uint16_t n, uint32_t rows,
                         uint32_t columns);
        // Transformed pixels (mask bit at the offset position clear) equal to a locked pixel
        // take its replacement.
        void shift(QNISceneBufferAcc<T>& acc, uint16_t n, uint32_t rows, uint32_t columns,
                   int32_t rowOffset, int32_t columnOffset) const;
        void release();
        int32_t getCount() const { return m_count; }
        const Mask& getMask() const { return m_mask; }

    private:
        int32_t m_count = 0;
        Pixel m_pixels[2];
        Mask m_mask;
    };

    // The one write-back rule of all kernels.
    template <typename T>
    static T writeBack(double v) {
        constexpr double lo = double(std::numeric_limits<T>::min());
        constexpr double hi = double(std::numeric_limits<T>::max());
        if (!(v > lo)) return std::numeric_limits<T>::min();  // NaN included
        if (v >= hi) return std::numeric_limits<T>::max();
        return T(v);
    }

    // The sample of band b of a pixel, read raw as T.
    template <typename T>
    static T rawValue(const QNIPixel& pixel, uint16_t band) {
        T v;
        std::memcpy(&v, pixel.getSample(band).getValueAddr(), sizeof(T));
        return v;
    }

protected:
    explicit QNIPixelTransformKernel(const QNIPixel& pixel);

    // The frame of an in-place apply: typed rows of the destination, the strip's size and the
    // mask of its locked pixels (null without any). finish moves transformed pixels off them.
    template <typename T>
    struct InPlace {
        InPlace(QNISceneBuffer& dst, const Rect& rect, LockedPixels<T>& locked, uint16_t n)
            : acc(dst),
              rows(uint32_t(rect.getHeight())),
              cols(uint32_t(rect.getWidth())),
              bands(n),
              lockedPixels(locked) {
            allocOrThrow(acc);
            if (locked.getCount() > 0) mask = &locked.mask(acc, n, rows, cols);
        }
        bool isLocked(uint32_t r, uint32_t c) const {
            return mask && mask->test(int32_t(r), int32_t(c));
        }
        void finish() {
            if (mask) lockedPixels.shift(acc, bands, rows, cols, 0, 0);
        }

        QNISceneBufferAcc<T> acc;
        const uint32_t rows;
        const uint32_t cols;
        const uint16_t bands;
        LockedPixels<T>& lockedPixels;
        const Mask* mask = nullptr;
    };

    // For each working band i of the read pixel, entryOf(the kernel band sample i stands for),
    // or null when it stands for none (that band passes unchanged); 8 when memory runs out.
    template <class P, class F>
    QNStatus mapReadBands(const QNIPixel& read, F entryOf, std::unique_ptr<P[]>& out,
                          uint16_t& count) const {
        const uint16_t m = read.getNumBandsWithoutAlpha();
        out.reset(new (std::nothrow) P[size_t(m) + 1]);
        count = 0;
        if (!out) return QN_STS_OUT_OF_MEMORY;
        for (uint16_t i = 0; i < m; ++i) {
            const uint16_t source = read.getSample(i).getSourceBandIndex();
            out[i] = source < getWorkingNumBands() ? entryOf(source) : nullptr;
        }
        count = m;
        return QN_STS_SUCCESS;
    }

    // The typed factory: K's Imp for the pixel's sample type, made without throwing and
    // initialised; null for another type, when memory runs out or when init fails.
    template <class K>
    static K* create(const QNIPixel& pixel);

    // Throws when the accessor's row tables cannot be had.
    template <typename T>
    static void allocOrThrow(QNISceneBufferAcc<T>& acc) {
        const QNStatus status = acc.alloc();
        if (status != QN_STS_SUCCESS) throw QNUtilException(status);
    }

    QNIPixel m_pixel;
    double m_scale = 0;
    double m_centerX = 0;
    double m_centerY = 0;
};

template <class K>
K* QNIPixelTransformKernel::create(const QNIPixel& pixel) {
    K* kernel = nullptr;
    switch (pixel.getDataType()) {
        case QNIDataType::UINT8:
            kernel = qniMakeNoThrow<typename K::template Imp<uint8_t>>(pixel);
            break;
        case QNIDataType::SINT8:
            kernel = qniMakeNoThrow<typename K::template Imp<int8_t>>(pixel);
            break;
        case QNIDataType::UINT16:
            kernel = qniMakeNoThrow<typename K::template Imp<uint16_t>>(pixel);
            break;
        case QNIDataType::SINT16:
            kernel = qniMakeNoThrow<typename K::template Imp<int16_t>>(pixel);
            break;
        default:
            return nullptr;
    }
    if (kernel && kernel->init() != QN_STS_SUCCESS) {
        delete kernel;
        return nullptr;
    }
    return kernel;
}

template <typename T>
QNStatus QNIPixelTransformKernel::LockedPixels<T>::Pixel::init(uint16_t n, const QNIPixel& pixel,
                                                               const QNIPixel& lockedPixel) {
    pairs.reset(new (std::nothrow) T[2 * size_t(n) + 1]);
    if (!pairs) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t i = 0; i < n; ++i) {
        const uint16_t source = pixel.getSample(i).getSourceBandIndex();
        if (source >= lockedPixel.getNumBands()) return QN_STS_BAD_PARAMETER;
        const T value = rawValue<T>(lockedPixel, source);
        pairs[2 * i] = value;
        pairs[2 * i + 1] = value == std::numeric_limits<T>::max() ? T(value - 1) : T(value + 1);
    }
    return QN_STS_SUCCESS;
}

template <typename T>
QNStatus QNIPixelTransformKernel::LockedPixels<T>::init(const QNIImageStage* previous,
                                                        const QNIScene& scene,
                                                        const QNIPixel& pixel, int32_t padRows,
                                                        int32_t padCols) {
    release();
    const uint16_t n = pixel.getNumBandsWithoutAlpha();
    const QNIPixel* noData = previous->getNoDataPixel();
    const QNIPixel* background = previous->getBackgroundPixel();
    if (noData) {
        const QNStatus status = m_pixels[m_count].init(n, pixel, *noData);
        if (status != QN_STS_SUCCESS) return status;
        ++m_count;
    }
    if (background && (!noData || *background != *noData)) {
        const QNStatus status = m_pixels[m_count].init(n, pixel, *background);
        if (status != QN_STS_SUCCESS) return status;
        ++m_count;
    }
    const int64_t rows = int64_t(previous->getStripHeight()) + 2 * int64_t(padRows);
    const int64_t cols = int64_t(scene.getNumCols()) + 2 * int64_t(padCols);
    if (rows > INT32_MAX || cols > INT32_MAX) return QN_STS_OUT_OF_MEMORY;
    if (m_count == 0) return QN_STS_SUCCESS;
    return m_mask.grow(int32_t(rows), int32_t(cols));
}

template <typename T>
const QNIPixelTransformKernel::Mask& QNIPixelTransformKernel::LockedPixels<T>::mask(
    const QNISceneBufferAcc<T>& acc, uint16_t n, uint32_t rows, uint32_t columns) {
    // A strip taller or wider than begin saw grows the mask instead of overrunning it.
    if (rows > uint32_t(INT32_MAX) || columns > uint32_t(INT32_MAX) ||
        m_mask.grow(int32_t(rows), int32_t(columns)) != QN_STS_SUCCESS) {
        throw QNUtilException(QN_STS_MEMORY_ALLOCATION_FAILED);
    }
    m_mask.clear();
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            if (m_pixels[0].matches(acc, n, r, c) ||
                (m_count > 1 && m_pixels[1].matches(acc, n, r, c))) {
                m_mask.set(int32_t(r), int32_t(c));
            }
        }
    }
    return m_mask;
}

template <typename T>
void QNIPixelTransformKernel::LockedPixels<T>::shift(QNISceneBufferAcc<T>& acc, uint16_t n,
                                                     uint32_t rows, uint32_t columns,
                                                     int32_t rowOffset,
                                                     int32_t columnOffset) const {
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            if (m_mask.test(int32_t(r) + rowOffset, int32_t(c) + columnOffset)) continue;
            if (m_pixels[0].matches(acc, n, r, c)) {
                m_pixels[0].replace(acc, n, r, c);
            } else if (m_count > 1 && m_pixels[1].matches(acc, n, r, c)) {
                m_pixels[1].replace(acc, n, r, c);
            }
        }
    }
}

template <typename T>
void QNIPixelTransformKernel::LockedPixels<T>::release() {
    m_count = 0;
    m_pixels[0].pairs.reset();
    m_pixels[1].pairs.reset();
    m_mask.release();
}

}  // namespace Quenlo
