#pragma once

#include <cstdint>
#include <memory>

#include "QNIDataType.h"
#include "QNIGeomRect.h"
#include "QNIResampleMethod.h"
#include "QNIScene.h"

namespace Quenlo {

class QNIImage;
class QNISceneBuffer;

// Scales a rectangle of a source buffer into a rectangle of a destination buffer, band by band
// and row by row. Destination pixel (i, j) of the destination rectangle samples the source at
// (xOffset + i xScale, yOffset + j yScale), in source pixels from the source rectangle's
// upper-left pixel (shifted to pixel centres when asked); pixels outside the source rectangle
// repeat its edges. One resampler serves one sample type and method; it is used by one thread
// at a time and holds nothing between resamples but its taps and flags.
class QNIResampler {
public:
    // Null for a data type outside 1 to 8, a method outside 1 to 3 or when memory runs out.
    static QNIResampler* create(QNIDataType type, QNIResampleMethod method, bool pixelCentre);
    virtual ~QNIResampler();
    QNIResampler(const QNIResampler&) = delete;
    QNIResampler& operator=(const QNIResampler&) = delete;

    // Lowest and highest source offset, relative to the floor of a position, a method reads.
    int32_t getFirstTap() const { return m_firstTap; }
    int32_t getLastTap() const { return m_lastTap; }
    QNIDataType getDataType() const { return m_dataType; }

    // The scene widened by the taps on every side.
    QNIScene addPadding(const QNIScene& scene) const;
    // The same, clipped to the image at the scene's magnification: what a caller reads so that
    // every tap of the scene lies in the data read or on its replicated edge.
    QNIScene addPadding(const QNIImage& image, const QNIScene& scene) const;
    // `inner` relative to the upper-left corner of `outer`.
    static QNIGeomRect<double, false> getSrcRect(const QNIScene& inner, const QNIScene& outer);
    static QNIGeomRect<int, true> getDestRect(const QNIScene& outer, const QNIScene& inner);

    // Row positions counted from an origin: row j of a destination rectangle samples source row
    // (origin + shift + (first + j) yScale) - base, the pixel-centre shift included, so that an
    // output made in pieces of any height samples the same positions.
    struct Rows {
        double origin = 0;
        int64_t first = 0;
        int64_t base = 0;
    };
    double rowPosition(const Rows& rows, int64_t j, double yScale) const;

    // Throw QNUtilException: 8 when the row table cannot be had (nothing written), 3 when a
    // rectangle lies outside its buffer or the source lacks a band of the destination's or has
    // another sample type. The source rectangle starts at the source's row 0.
    void resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                  const QNISceneBuffer& src, const QNIGeomRect<int, true>& srcRect, double xOffset,
                  double yOffset, double xScale, double yScale);
    // Source rows 0 .. n-1 are the n rows of srcTop, the rows from n on those of srcBottom.
    void resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                  const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom,
                  const QNIGeomRect<int, true>& srcRect, double xOffset, double yOffset,
                  double xScale, double yScale);
    // The same with the rows placed from an origin.
    void resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                  const QNISceneBuffer& src, const QNIGeomRect<int, true>& srcRect, double xOffset,
                  const Rows& rows, double xScale, double yScale);
    void resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                  const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom,
                  const QNIGeomRect<int, true>& srcRect, double xOffset, const Rows& rows,
                  double xScale, double yScale);
    // The whole source, with the rectangle in source pixels giving offsets and scales.
    void resample(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
                  const QNISceneBuffer& src, const QNIGeomRect<double, false>& srcRect);

protected:
    QNIResampler(QNIDataType type, int32_t firstTap, int32_t lastTap, bool nearest,
                 bool pixelCentre);

    virtual void setup(const QNIGeomRect<int, true>& dstRect, const QNIGeomRect<int, true>& srcRect,
                       double xOffset, double yOffset, double xScale, double yScale);
    // Writes the destination width samples of one band's row from the rows around `row`.
    virtual void doResampleRow(void* out, int32_t row, double yFraction) const = 0;
    virtual void cleanup(const QNIGeomRect<int, true>& dstRect,
                         const QNIGeomRect<int, true>& srcRect, double xOffset, double yOffset,
                         double xScale, double yScale);

    // Fill the row table with band `band` of the source rows.
    void setup(unsigned int band, const QNIGeomRect<int, true>& srcRect, const QNISceneBuffer& src);
    void setup(unsigned short band, const QNIGeomRect<int, true>& srcRect,
               const QNISceneBuffer& srcTop, const QNISceneBuffer& srcBottom);

    // The source row of a row index; indices beyond the table repeat its end rows.
    const void* rowAt(int64_t index) const {
        int64_t i = index - m_firstRowIndex;
        if (i < 0) i = 0;
        if (i >= m_rowTableSize) i = m_rowTableSize - 1;
        return m_rowTable[i];
    }
    // Per destination column: the clamped source columns of the taps and the fraction.
    const int32_t* tapColumns() const { return m_tapColumns.get(); }
    const double* fractions() const { return m_fractions.get(); }
    int32_t numTaps() const { return m_lastTap - m_firstTap + 1; }
    uint32_t getDestWidth() const { return m_destWidth; }

private:
    // Throws QNUtilException(3) unless every rectangle lies in its buffer, in the right type.
    void check(const QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
               const QNIGeomRect<int, true>& srcRect, const QNISceneBuffer& srcTop,
               const QNISceneBuffer* srcBottom) const;
    void run(QNISceneBuffer& dst, const QNIGeomRect<int, true>& dstRect,
             const QNIGeomRect<int, true>& srcRect, const Rows& rows, double yScale,
             const QNISceneBuffer& srcTop, const QNISceneBuffer* srcBottom);
    void fillRows(uint16_t band, int32_t height, const QNISceneBuffer& srcTop,
                  const QNISceneBuffer* srcBottom, int32_t firstCol);
    double firstRowPosition(double yOffset, double yScale) const;

    QNIDataType m_dataType;
    int32_t m_firstTap;
    int32_t m_lastTap;
    bool m_nearest;
    std::unique_ptr<const void*[]> m_rowTable;
    int64_t m_rowTableSize = 0;
    int64_t m_firstRowIndex = 0;
    uint32_t m_destWidth = 0;
    uint32_t m_srcWidth = 0;
    double m_xOrigin = 0;
    double m_xStep = 0;
    bool m_pixelCentre;
    std::unique_ptr<int32_t[]> m_tapColumns;
    std::unique_ptr<double[]> m_fractions;
};

}  // namespace Quenlo
