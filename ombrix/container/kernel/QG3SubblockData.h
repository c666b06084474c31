#pragma once

#include <cstdint>

#include "QG3PlaneData.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;
class MSE_LUT;

// The coded bit planes of one subblock, 32 per band (plane p of band b at b × 32 + p; plane p
// carries the coefficient bit 2^(31 − p)), with the subblock's geometry and the range of its
// coefficients that the image really covers. decode turns the planes into coefficients and
// shares nothing mutable, so subblocks decode in parallel; encode (the writing side) makes them.
class QG3SubblockData {
public:
    static constexpr int kPlanes = 32;

    QG3SubblockData() = default;
    QG3SubblockData(const QG3SubblockData&) = delete;
    QG3SubblockData& operator=(const QG3SubblockData&) = delete;
    ~QG3SubblockData();

    // Makes room for `bands` × 32 empty planes when the band count changes; resets subband,
    // index, sizes and ranges.
    QNStatus init(uint16_t bands);
    void setSubbandSubblockIndex(uint8_t subband, uint32_t index);
    void setSubbandSubblockIndex(uint8_t subband, uint32_t index, const QG3ImageInfo& info);
    // Support, sizes and relevant ranges of the current subblock from the image info.
    void update(const QG3ImageInfo& info);
    // Sets the geometry directly: the support rectangle and the relevant columns and rows
    // inside it (first > last for an empty range).
    void setGeometry(const QNIGeomRect<int, true>& support, int32_t firstColumn, int32_t lastColumn,
                     int32_t firstRow, int32_t lastRow);
    QNStatus copy(const QG3SubblockData& other, bool withPlanes);
    // Empties every plane.
    void setInvalid();

    // Writes band b's coefficients to bandRows[b] + offset + y × rowStride + x. With
    // `reconstruct`, magnitudes of a band cut before its last plane move to the middle of the
    // step that the missing planes leave open. QN_STS_QG3_CORRUPT for a raw plane that ends
    // before its bits or a stored sign plane; QN_STS_QG3_OUT_OF_MEMORY.
    QNStatus decode(int** bandRows, int rowStride, int offset, bool reconstruct) const;

    // Codes the coefficients at bandRows[b] + offset + y × rowStride + x (rowStride −1: the
    // width) into planes, rewriting the relevant coefficients in place into sign-magnitude form.
    // Defined by the writing side.
    QNStatus encode(int** bandRows, int rowStride, int offset, const MSE_LUT& lut, bool empty);
    // Stores the byte-per-bit values [bits, end) packed as the raw plane `plane` of `band`.
    QNStatus bypassEncodePlane(const uint8_t* bits, const uint8_t* end, uint16_t mse, uint16_t band,
                               uint8_t plane);

    QG3PlaneData* getPlanes() { return m_planes; }
    const QG3PlaneData* getPlanes() const { return m_planes; }
    QG3PlaneData& getPlane(uint16_t band, uint8_t plane) {
        return m_planes[band * kPlanes + plane];
    }
    const QG3PlaneData& getPlane(uint16_t band, uint8_t plane) const {
        return m_planes[band * kPlanes + plane];
    }
    uint16_t getNumBands() const { return m_bands; }
    uint8_t getSubband() const { return m_subband; }
    uint32_t getSubblockIndex() const { return m_index; }
    const QNIGeomRect<int, true>& getSupport() const { return m_support; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    int32_t getFirstColumn() const { return m_firstColumn; }
    int32_t getLastColumn() const { return m_lastColumn; }
    int32_t getFirstRow() const { return m_firstRow; }
    int32_t getLastRow() const { return m_lastRow; }
    bool hasRelevantCoefficients() const {
        return m_firstColumn <= m_lastColumn && m_firstRow <= m_lastRow;
    }

private:
    void resetGeometry();
    void freePlanes();

    QG3PlaneData* m_planes = nullptr;
    uint16_t m_bands = 0;
    uint8_t m_subband = 0;
    uint32_t m_index = 0;
    QNIGeomRect<int, true> m_support{0, 1, -1, 0};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_firstColumn = 0;
    int32_t m_lastColumn = -1;
    int32_t m_firstRow = 0;
    int32_t m_lastRow = -1;
};

}  // namespace Quenlo
