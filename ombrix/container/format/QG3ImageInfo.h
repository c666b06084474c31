#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QG3QuantizationInfo.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

// The description of one raster image of a QG3/QG4 file, as its header packet stores it, with
// what everything that stores, locates and decodes its wavelet data derives from it: the
// subband table, the subblock grids and the image's support at any scale.
//
// Subband numbering: an image of L levels has 4L + 1 subbands; 0 is the coarsest low-pass band,
// level group g = 1 (coarsest) to L (finest) holds 4g - 3 (low-pass), 4g - 2 (high in x),
// 4g - 1 (high in y) and 4g (high in both).
class QG3ImageInfo {
public:
    using Rect = QNIGeomRect<int, true>;

    struct Subband {
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t subblockRows = 0;
        uint16_t subblockColumns = 0;
    };

    static constexpr uint8_t kMaxLevels = 62;

    QG3ImageInfo();
    // Throws QNUtilException(8) when memory runs out or the subband table cannot be rebuilt.
    QG3ImageInfo(const QG3ImageInfo& other);
    QG3ImageInfo& operator=(const QG3ImageInfo&) = delete;
    ~QG3ImageInfo();

    // Rebuilds the subband table and the subblock total from the geometry. QN_STS_QG3_BAD_LEVELS
    // above 62 levels, QN_STS_QG3_BAD_ARGUMENT for a subblock size of 0,
    // QN_STS_QG3_INTEGER_OVERFLOW for a subband of more than 65535 subblock rows or columns.
    QNStatus setup_subbands();
    // Replaces the table (one entry per band; null leaves none). With `check`, every band must
    // fit the coefficients (QN_STS_QG3_FP_QUANTIZATION_OVERFLOW).
    QNStatus setQuantizationInfo(const QuantizationInfo* table, bool check);
    const QuantizationInfo* getQuantizationInfo() const { return m_quantization; }

    uint32_t getDomainBitsOfPrecision() const;
    uint32_t getDomainBytes() const;
    // Bits needed for the dynamic range extended to include 0.
    uint32_t getNumPrecisionBitsOfRange() const;

    // Subblock geometry; subband, row, column and index must lie inside the tables.
    uint32_t getSubblockIndex(uint8_t subband, uint16_t row, uint16_t column) const;
    void getSubblockRowCol(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& column) const;
    void getSubblockWidthHeight(uint8_t subband, uint32_t index, uint16_t& width,
                                uint16_t& height) const;
    void getSubblockInfo(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& column,
                         uint16_t& width, uint16_t& height) const;
    // Inclusive, in subband coordinates.
    void getSubblockSupport(uint8_t subband, uint32_t index, Rect& support) const;

    // The most levels an image of this size may have.
    static uint8_t calcMaxNLev(uint32_t width, uint32_t height);

    // QN_STS_QG3_INTEGER_OVERFLOW when a projection leaves 32 bits.
    QNStatus getSupportAtScale(int8_t scale, bool scaleIsVirtual, bool useSupport, Rect& out) const;
    QNStatus projectSupportToScale(int8_t scale, const Rect& rect, bool relative, Rect& out) const;

    bool operator==(const QG3ImageInfo& other) const;

    uint32_t getImageNumber() const { return m_imageNumber; }
    uint8_t getNumLevels() const { return m_levels; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    uint16_t getSubblockSize() const { return m_subblockSize; }
    uint16_t getNumBands() const { return m_numBands; }
    uint8_t getPlanesPerBand() const { return m_planesPerBand; }
    QG3DataType getDataType() const { return m_dataType; }
    int32_t getDynamicRangeMin() const { return m_dynamicRangeMin; }
    int32_t getDynamicRangeMax() const { return m_dynamicRangeMax; }
    QG3ColorSpace getColorSpace() const { return m_colorSpace; }
    QG3ColorSpace getCodedColorSpace() const { return m_codedColorSpace; }
    QG3ColorTransform getColorTransform() const { return m_colorTransform; }
    uint32_t getVariantCode() const { return m_variantCode; }
    uint32_t getAuxCode() const { return m_auxCode; }
    uint32_t getBoundaryCondition() const { return m_boundaryCondition; }
    uint8_t getNumSubbands() const { return m_numSubbands; }
    uint64_t getTotalNumSubblocks() const { return m_totalSubblocks; }
    // Null before setup_subbands.
    const Subband* getSubbands() const { return m_subbands; }
    const Subband& getSubband(uint8_t subband) const { return m_subbands[subband]; }
    const Rect& getSupportRect() const { return m_supportRect; }
    int8_t getSupportScale() const { return m_supportScale; }
    bool hasSupport() const { return m_hasSupport; }
    bool arePlanesLocked() const { return m_planesLocked; }
    uint8_t getKeyIdBytes() const { return m_keyIdBytes; }
    bool isMSEStored() const { return m_mseStored; }
    QG3PlanesetOrder getPlanesetOrder() const { return m_planesetOrder; }
    QG3PlanesetStyle getPlanesetStyle() const { return m_planesetStyle; }

    void setImageNumber(uint32_t v) { m_imageNumber = v; }
    void setNumLevels(uint8_t v) { m_levels = v; }
    void setWidth(uint32_t v) { m_width = v; }
    void setHeight(uint32_t v) { m_height = v; }
    void setSubblockSize(uint16_t v) { m_subblockSize = v; }
    void setNumBands(uint16_t v) { m_numBands = v; }
    void setPlanesPerBand(uint8_t v) { m_planesPerBand = v; }
    void setDataType(QG3DataType v) { m_dataType = v; }
    void setDynamicRange(int32_t minimum, int32_t maximum) {
        m_dynamicRangeMin = minimum;
        m_dynamicRangeMax = maximum;
    }
    void setColorSpace(QG3ColorSpace v) { m_colorSpace = v; }
    void setCodedColorSpace(QG3ColorSpace v) { m_codedColorSpace = v; }
    void setColorTransform(QG3ColorTransform v) { m_colorTransform = v; }
    void setVariantCode(uint32_t v) { m_variantCode = v; }
    void setAuxCode(uint32_t v) { m_auxCode = v; }
    void setBoundaryCondition(uint32_t v) { m_boundaryCondition = v; }
    // The support of the image in a larger virtual image; has support follows from them.
    void setSupport(const Rect& rect, int8_t scale);
    void setHasSupport(bool v) { m_hasSupport = v; }
    void setPlanesLocked(bool v) { m_planesLocked = v; }
    void setKeyIdBytes(uint8_t v) { m_keyIdBytes = v; }
    void setMSEStored(bool v) { m_mseStored = v; }
    void setPlanesetOrder(QG3PlanesetOrder v) { m_planesetOrder = v; }
    void setPlanesetStyle(QG3PlanesetStyle v) { m_planesetStyle = v; }

private:
    uint32_t m_imageNumber = 0xFFFFFFFFu;
    uint8_t m_levels = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint16_t m_subblockSize = 0;
    uint16_t m_numBands = 0;
    uint8_t m_planesPerBand = 0;
    QG3DataType m_dataType = QG3_DATATYPE_NONE;
    QuantizationInfo* m_quantization = nullptr;
    int32_t m_dynamicRangeMin = 0;
    int32_t m_dynamicRangeMax = 0;
    QG3ColorSpace m_colorSpace = QG3_COLORSPACE_NONE;
    QG3ColorSpace m_codedColorSpace = QG3_COLORSPACE_NONE;
    QG3ColorTransform m_colorTransform = QG3_COLORTRANSFORM_INVALID;
    uint32_t m_variantCode = 0xFFFFFFFFu;
    uint32_t m_auxCode = 0;
    uint32_t m_boundaryCondition = 0xFFFFFFFFu;
    uint8_t m_numSubbands = 0;
    uint64_t m_totalSubblocks = 0;
    Subband* m_subbands = nullptr;
    Rect m_supportRect{0, 1, -1, 0};
    int8_t m_supportScale = 0;
    bool m_hasSupport = false;
    bool m_planesLocked = false;
    uint8_t m_keyIdBytes = 0;
    bool m_mseStored = false;
    QG3PlanesetOrder m_planesetOrder = QG3_PLANESET_ORDER_NONE;
    QG3PlanesetStyle m_planesetStyle = QG3_PLANESET_STYLE_NONE;
};

}  // namespace Quenlo
