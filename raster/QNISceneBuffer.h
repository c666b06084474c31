#pragma once

#include <cstdint>
#include <memory>

#include "QNFreeDeleter.h"
#include "QNIPixel.h"
#include "QNIPixelFillMethod.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIMask;
class QNIMaskSource;
class QNIOStreamInf;
class QNIScene;

// The samples of one rectangle of an image, band-sequential: one plane per band, each a run of
// rows laid out with a common row stride (total columns, in samples). Planes are owned (allocated
// zero-filled, with one spare sample) or borrowed from a caller or a parent buffer; borrowed
// planes must be aligned to their sample width. Used by one thread at a time.
class QNISceneBuffer {
public:
    static constexpr double DefaultFuzzyThreshold = 16.0;

    QNISceneBuffer();
    // Stride totalNumCols (numCols when 0); own planes when data is null, else data[i] borrowed.
    // Throws QNUtilException(8) when memory cannot be had.
    QNISceneBuffer(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                   void* const* data = nullptr, uint32_t totalNumCols = 0);
    // General form: the visible numCols x numRows start at (colOffset, rowOffset) of borrowed
    // planes of totalNumCols x totalNumRows; own planes (data null) ignore the offsets.
    QNISceneBuffer(const QNIPixel& pixel, uint32_t totalNumCols, uint32_t totalNumRows,
                   uint32_t colOffset, uint32_t rowOffset, uint32_t numCols, uint32_t numRows,
                   void* const* data);
    // A window sharing the parent's planes; it must lie within the parent (else
    // QNUtilException(3)).
    QNISceneBuffer(const QNISceneBuffer& parent, uint32_t colOffset, uint32_t rowOffset,
                   uint32_t numCols, uint32_t numRows);
    QNISceneBuffer(QNISceneBuffer&& other) noexcept;
    QNISceneBuffer& operator=(QNISceneBuffer&& other) noexcept;
    QNISceneBuffer(const QNISceneBuffer&) = delete;
    QNISceneBuffer& operator=(const QNISceneBuffer&) = delete;
    ~QNISceneBuffer();

    // The same on an empty buffer, returning 0, 3 (window or offsets outside the planes) or 8.
    QNStatus initialize(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                        void* const* data = nullptr, uint32_t totalNumCols = 0);
    QNStatus initialize(const QNIPixel& pixel, uint32_t totalNumCols, uint32_t totalNumRows,
                        uint32_t colOffset, uint32_t rowOffset, uint32_t numCols, uint32_t numRows,
                        void* const* data);
    QNStatus initialize(const QNISceneBuffer& parent, uint32_t colOffset, uint32_t rowOffset,
                        uint32_t numCols, uint32_t numRows);

    const QNIPixel& getPixelProps() const { return m_pixel; }
    uint16_t getNumBands() const { return m_numBands; }
    uint32_t getNumCols() const { return m_numCols; }
    uint32_t getNumRows() const { return m_numRows; }
    uint32_t getTotalNumCols() const { return m_totalNumCols; }
    uint64_t getNumPixels() const { return uint64_t(m_numCols) * m_numRows; }
    void* const* getBSQData() const { return m_bandData; }
    void* getBandData(uint16_t band) const { return m_bandData[band]; }
    // Unchecked address of a sample.
    void* getSample(uint32_t col, uint32_t row, uint16_t band) const {
        return static_cast<uint8_t*>(m_bandData[band]) +
               (uint64_t(row) * m_totalNumCols + col) * m_pixel.getSample(band).getNumBytes();
    }
    uint16_t getSourceBandIndex(uint16_t band) const {
        return m_pixel.getSample(band).getSourceBandIndex();
    }
    // The lowest band holding that source band, or -1.
    int32_t getDestinationBandIndex(uint16_t sourceBand) const;
    // checkImpedanceWithoutAlpha of the buffer's pixel against `pixel`.
    QNStatus checkImpedance(const QNIPixel& pixel) const;
    bool ownsData() const { return m_ownedPlanes != nullptr; }

    static uint32_t addAlignment(uint32_t value, uint32_t alignment);

    // Grows an owning, unpadded buffer; contents are undefined after a growth.
    QNStatus realloc(uint32_t numCols, uint32_t numRows);

    // Band-sequential and band-interleaved exchange with packed outside memory and streams.
    // Exports that allocate hand out std::malloc blocks the caller releases with std::free.
    QNStatus importDataBSQ(const void* const* planes);
    QNStatus importDataBSQ(const void* data);
    QNStatus importDataBSQ(QNIOStreamInf& stream);
    QNStatus importDataBIP(const void* data);
    QNStatus importDataBIP(const void* data, uint16_t numBands);
    // Row r of the first numBands bands from pixel-interleaved samples (a reader's scanline).
    QNStatus importRowBIP(uint32_t r, const void* data, uint16_t numBands);
    QNStatus importDataBIP(QNIOStreamInf& stream);
    QNStatus exportDataBSQ(void**& planes) const;
    QNStatus exportDataBSQ(void*& data) const;
    QNStatus exportDataBSQ(QNIOStreamInf& stream) const;
    QNStatus exportDataBIP(void*& data) const;
    QNStatus exportDataBIP(void* data, uint16_t numBands) const;
    // Row r of the first numBands bands, interleaved by pixel (a writer's scanline).
    QNStatus exportRowBIP(uint32_t r, void* data, uint16_t numBands) const;
    QNStatus exportDataBIP(QNIOStreamInf& stream) const;
    // Sample (c, r) of band b to data + b x bandStep + r x rowStep + c x pixelStep.
    QNStatus exportData(void* data, uint32_t pixelStep, uint32_t rowStep, uint32_t bandStep) const;

    void byteSwap();
    // Band b takes the value of the pixel's sample at b's source band index. The single-band
    // forms return 3 for a band or pixel that does not reach.
    QNStatus fill(const QNIPixel& pixel, uint16_t band);
    QNStatus fill(const QNIPixel& pixel);
    QNStatus zero(uint16_t band);
    void zero();
    QNStatus applyMask(const QNIMask& mask, const QNIPixel& pixel, uint16_t band);
    QNStatus applyMask(const QNIMask& mask, const QNIPixel& pixel);

    // Buffer-to-buffer copies over the overlap anchored at both top-left samples.
    QNStatus importData(const QNISceneBuffer& source);
    QNStatus importDataBand(uint16_t destBand, const QNISceneBuffer& source, uint16_t sourceBand);
    QNStatus importDataBand(uint16_t destBand, const QNISceneBuffer& source, uint16_t sourceBand,
                            const QNIMask* mask);
    // Lays the source over this buffer through an optional mask, compositing with alpha (over
    // operator, source alpha scaled by opacity) when either has an alpha band and blend is set.
    QNStatus importData(const QNIMask* mask, const QNISceneBuffer& source, bool blend,
                        float opacity);

    // No-data merge: imports the source pixels that carry data.
    QNStatus mergeData(QNIPixelFillMethod fillMethod, const QNISceneBuffer& source,
                       const QNIPixel* sourceNoData, const QNIPixel* destinationNoData,
                       QNIMaskSource* maskSource, const QNIScene& scene, double threshold,
                       bool blend, float opacity);
    QNStatus mergeData(QNIPixelFillMethod fillMethod, const QNISceneBuffer& source,
                       const QNIPixel* sourceNoData, const QNIPixel* destinationNoData,
                       double magnification, double threshold, bool blend, float opacity);
    static QNStatus buildMask(QNIPixelFillMethod fillMethod, double magnification, double threshold,
                              bool blend, const QNISceneBuffer& destination,
                              const QNIPixel* destinationNoData, const QNISceneBuffer& source,
                              const QNIPixel* sourceNoData, QNIMask& mask);
    QNStatus calculateMask(QNIPixelFillMethod fillMethod, double magnification, double threshold,
                           bool blend, const QNIPixel* noData, QNIMask& mask) const;
    static void shiftNoDataValue(QNIPixelFillMethod fillMethod, double threshold,
                                 double magnification, const QNIPixel& minimum,
                                 const QNIPixel& maximum, const QNIPixel& noData, QNIPixel& result);

private:
    // Releases what the buffer held, takes the pixel and sizes and allocates the band table;
    // on failure the buffer is left empty.
    QNStatus reset(const QNIPixel& pixel, uint32_t numCols, uint32_t numRows,
                   uint32_t totalNumCols);
    QNStatus allocateOwnPlanes(uint32_t totalNumRows);
    QNStatus importRowsBIP(uint32_t first, uint32_t count, const void* data, uint16_t numBands);
    QNStatus exportRowsBIP(uint32_t first, uint32_t count, void* data, uint16_t numBands) const;
    void releaseAll();
    uint32_t width(uint16_t band) const { return m_pixel.getSample(band).getNumBytes(); }
    uint8_t* row(uint16_t band, uint32_t r) const {
        return static_cast<uint8_t*>(m_bandData[band]) + uint64_t(r) * m_totalNumCols * width(band);
    }

    uint16_t m_numBands = 0;
    QNIPixel m_pixel;
    uint32_t m_numCols = 0;
    uint32_t m_numRows = 0;
    uint32_t m_totalNumCols = 0;
    void** m_bandData = nullptr;
    // m_bandData's planes when the buffer allocated them; null when they are borrowed.
    std::unique_ptr<std::unique_ptr<void, QNFreeDeleter>[]> m_ownedPlanes;
};

}  // namespace Quenlo
