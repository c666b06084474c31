/*
 * Derives the wavelet subband table and subblock grids of a raster image from its size, level
 * count and subblock size, and maps the image's support rectangle between scales. The geometry is
 * set first; setup_subbands then builds the table that the subblock queries index without
 * checking, and must run again after the geometry changes. The object owns its subband and
 * quantization arrays; copying clones the quantization entries but rebuilds the subbands.
 * getSupportAtScale picks a rectangle and a scale and leaves the projection to
 * projectSupportToScale.
 */
#include "QG3ImageInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "QG3ScaleMath.h"
#include "QG3Status.h"
#include "QG3Type.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Must equal the header's initial m_supportRect, since setup_subbands takes a match to mean that
// no support was set. It is empty: x1 = -1 lies before x0 = 0.
constexpr QNIGeomRect<int, true> kUnsetRect{0, 1, -1, 0};

// Rounds up without forming v + 1, which would wrap to 0 at 0xFFFFFFFF; 5 gives 2 + 1 = 3.
uint32_t halfUp(uint32_t v) { return v / 2 + (v & 1); }

bool sameOrBothNaN(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool equalTables(const QuantizationInfo* a, const QuantizationInfo* b, uint16_t bands) {
    if (a == b) return true;
    if (!a || !b) return false;
    for (uint16_t i = 0; i < bands; ++i) {
        if (a[i].minimum != b[i].minimum || a[i].step != b[i].step ||
            !sameOrBothNaN(a[i].maximum, b[i].maximum) || !sameOrBothNaN(a[i].third, b[i].third)) {
            return false;
        }
    }
    return true;
}

}  // namespace

QG3ImageInfo::QG3ImageInfo() = default;

QG3ImageInfo::QG3ImageInfo(const QG3ImageInfo& other)
    : m_imageNumber(other.m_imageNumber),
      m_levels(other.m_levels),
      m_width(other.m_width),
      m_height(other.m_height),
      m_subblockSize(other.m_subblockSize),
      m_numBands(other.m_numBands),
      m_planesPerBand(other.m_planesPerBand),
      m_dataType(other.m_dataType),
      m_dynamicRangeMin(other.m_dynamicRangeMin),
      m_dynamicRangeMax(other.m_dynamicRangeMax),
      m_colorSpace(other.m_colorSpace),
      m_codedColorSpace(other.m_codedColorSpace),
      m_colorTransform(other.m_colorTransform),
      m_variantCode(other.m_variantCode),
      m_auxCode(other.m_auxCode),
      m_boundaryCondition(other.m_boundaryCondition),
      m_supportRect(other.m_supportRect),
      m_supportScale(other.m_supportScale),
      m_hasSupport(other.m_hasSupport),
      m_planesLocked(other.m_planesLocked),
      m_keyIdBytes(other.m_keyIdBytes),
      m_mseStored(other.m_mseStored),
      m_planesetOrder(other.m_planesetOrder),
      m_planesetStyle(other.m_planesetStyle) {
    if (other.m_quantization) {
        m_quantization = new (std::nothrow) QuantizationInfo[m_numBands];
        if (!m_quantization) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        std::copy(other.m_quantization, other.m_quantization + m_numBands, m_quantization);
    }
    // The destructor does not run when a constructor throws, so both arrays are freed here.
    if (other.m_subbands && setup_subbands() != QN_STS_SUCCESS) {
        delete[] m_quantization;
        delete[] m_subbands;
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

QG3ImageInfo::~QG3ImageInfo() {
    delete[] m_quantization;
    delete[] m_subbands;
}

QNStatus QG3ImageInfo::setup_subbands() {
    // 62 levels give 4 * 62 + 1 = 249 subbands, which fits the 8-bit count; 64 would give 257 and
    // wrap to 1.
    if (m_levels > kMaxLevels) return QN_STS_QG3_BAD_LEVELS;
    if (m_subblockSize == 0) return QN_STS_QG3_BAD_ARGUMENT;
    const uint8_t count = uint8_t(4 * m_levels + 1);
    Subband* table = new (std::nothrow) Subband[count];
    if (!table) return QN_STS_QG3_OUT_OF_MEMORY;
    // Filled in once: afterwards the rectangle no longer matches kUnsetRect, so a later change of
    // width or height does not update it.
    if (m_supportRect == kUnsetRect) {
        m_supportRect = {0, 0, int(m_width) - 1, int(m_height) - 1};
    }

    uint32_t w = m_width;
    uint32_t h = m_height;
    // Works from the finest level down; w and h are the size being split, and their rounded-up
    // halves go on to the next level. A 5 x 3 image with 2 levels gives table[5] 3 x 2, table[6] 2
    // x 2, table[7] 3 x 1 and table[8] 2 x 1, then splits 3 x 2 and ends with table[0] at 2 x 1.
    for (int k = m_levels; k >= 1; --k) {
        table[4 * k] = {w / 2, h / 2, 0, 0};
        table[4 * k - 1] = {halfUp(w), h / 2, 0, 0};
        table[4 * k - 2] = {w / 2, halfUp(h), 0, 0};
        table[4 * k - 3] = {halfUp(w), halfUp(h), 0, 0};
        w = halfUp(w);
        h = halfUp(h);
    }
    table[0] = {w, h, 0, 0};

    uint64_t total = 0;
    for (uint8_t i = 0; i < count; ++i) {
        // Rounds up, in 64 bits because a 32-bit sum could wrap: 1000 rows in subblocks of 64 give
        // 1063 / 64 = 16.
        const uint64_t rows = (uint64_t(table[i].height) + m_subblockSize - 1) / m_subblockSize;
        const uint64_t columns = (uint64_t(table[i].width) + m_subblockSize - 1) / m_subblockSize;
        // The grids are kept in 16 bits; a larger one would wrap.
        if (rows > 0xFFFF || columns > 0xFFFF) {
            delete[] table;
            return QN_STS_QG3_INTEGER_OVERFLOW;
        }
        table[i].subblockRows = uint16_t(rows);
        table[i].subblockColumns = uint16_t(columns);
        total += rows * columns;
    }
    // The old table is replaced only once the new one is complete, so a failed call keeps the
    // earlier subbands, count and total. Pointers obtained from getSubbands become invalid here.
    delete[] m_subbands;
    m_subbands = table;
    m_numSubbands = count;
    m_totalSubblocks = total;
    return QN_STS_SUCCESS;
}

QNStatus QG3ImageInfo::setQuantizationInfo(const QuantizationInfo* table, bool check) {
    // The old table goes first, so a failed check or allocation leaves none, and the argument must
    // not be the pointer from getQuantizationInfo. m_numBands must already match the table, as the
    // copy constructor and operator== also use it as the length.
    delete[] m_quantization;
    m_quantization = nullptr;
    if (!table) return QN_STS_SUCCESS;
    if (check) {
        for (uint16_t i = 0; i < m_numBands; ++i) {
            if (!QG3Type::vaildFPQuantization(table[i].step, table[i].minimum, table[i].maximum,
                                              false)) {
                return QN_STS_QG3_FP_QUANTIZATION_OVERFLOW;
            }
        }
    }
    m_quantization = new (std::nothrow) QuantizationInfo[m_numBands];
    if (!m_quantization) return QN_STS_OUT_OF_MEMORY;
    std::copy(table, table + m_numBands, m_quantization);
    return QN_STS_SUCCESS;
}

uint32_t QG3ImageInfo::getDomainBitsOfPrecision() const {
    return QG3Type::getNumBitsPrecision(m_dataType);
}

uint32_t QG3ImageInfo::getDomainBytes() const { return QG3Type::getNumBytes(m_dataType); }

uint32_t QG3ImageInfo::getNumPrecisionBitsOfRange() const {
    // 64 bits keep the subtraction from overflowing. A range of -100 to 1000 spans 1100 and needs
    // 11 bits; 10 to 255 is counted from 0 and needs 8; 0 to 0 needs none.
    const int64_t lo = std::min<int64_t>(m_dynamicRangeMin, 0);
    const int64_t hi = std::max<int64_t>(m_dynamicRangeMax, 0);
    uint64_t span = uint64_t(hi - lo);
    uint32_t bits = 0;
    while (span) {
        ++bits;
        span >>= 1;
    }
    return bits;
}

uint32_t QG3ImageInfo::getSubblockIndex(uint8_t subband, uint16_t row, uint16_t column) const {
    // Row-major within one subband: row 2, column 3 of a grid 16 columns wide is 35, which
    // getSubblockRowCol turns back into 2 and 3.
    return uint32_t(row) * m_subbands[subband].subblockColumns + column;
}

void QG3ImageInfo::getSubblockRowCol(uint8_t subband, uint32_t index, uint16_t& row,
                                     uint16_t& column) const {
    const uint32_t columns = m_subbands[subband].subblockColumns;
    row = uint16_t(index / columns);
    column = uint16_t(index % columns);
}

void QG3ImageInfo::getSubblockWidthHeight(uint8_t subband, uint32_t index, uint16_t& width,
                                          uint16_t& height) const {
    uint16_t row, column;
    getSubblockInfo(subband, index, row, column, width, height);
}

void QG3ImageInfo::getSubblockInfo(uint8_t subband, uint32_t index, uint16_t& row, uint16_t& column,
                                   uint16_t& width, uint16_t& height) const {
    const Subband& sb = m_subbands[subband];
    getSubblockRowCol(subband, index, row, column);
    // The last column and row take what is left: a subband 1000 wide in subblocks of 64 has 16
    // columns, and column 15 is 1000 - 15 * 64 = 40 wide.
    width = column + 1u == sb.subblockColumns
                ? uint16_t(sb.width - uint32_t(column) * m_subblockSize)
                : m_subblockSize;
    height = row + 1u == sb.subblockRows ? uint16_t(sb.height - uint32_t(row) * m_subblockSize)
                                         : m_subblockSize;
}

void QG3ImageInfo::getSubblockSupport(uint8_t subband, uint32_t index, Rect& support) const {
    const Subband& sb = m_subbands[subband];
    uint16_t row, column;
    getSubblockRowCol(subband, index, row, column);
    const int64_t x0 = int64_t(column) * m_subblockSize;
    const int64_t y0 = int64_t(row) * m_subblockSize;
    support.x0 = int(x0);
    support.y0 = int(y0);
    support.x1 = int(std::min<int64_t>(x0 + m_subblockSize, sb.width) - 1);
    support.y1 = int(std::min<int64_t>(y0 + m_subblockSize, sb.height) - 1);
}

uint8_t QG3ImageInfo::calcMaxNLev(uint32_t width, uint32_t height) {
    // Finds the smallest k for which the shorter side is at most 4 * 2^k: 1000 gives 8, since 512
    // is too small and 1024 is enough. Sides up to 4 give 0.
    const uint64_t side = std::min(width, height);
    uint8_t k = 0;
    while (side > (uint64_t(1) << (k + 2))) ++k;
    return k;
}

void QG3ImageInfo::setSupport(const Rect& rect, int8_t scale) {
    m_supportRect = rect;
    m_supportScale = scale;
    // A rectangle covering exactly the whole image at scale 0 counts as no support. Width and
    // height must be set before this call, as the comparison uses them.
    const Rect plain{0, 0, int(m_width) - 1, int(m_height) - 1};
    m_hasSupport = scale != 0 || !(rect == plain);
}

QNStatus QG3ImageInfo::projectSupportToScale(int8_t scale, const Rect& rect, bool relative,
                                             Rect& out) const {
    Rect moved = rect;
    int clipScale = scale;
    if (relative) {
        // A relative rectangle counts from the support's corner. The sums are formed in 64 bits so
        // that one outside int is refused instead of wrapping.
        const int64_t x0 = int64_t(rect.x0) + m_supportRect.x0;
        const int64_t y0 = int64_t(rect.y0) + m_supportRect.y0;
        const int64_t x1 = int64_t(rect.x1) + m_supportRect.x0;
        const int64_t y1 = int64_t(rect.y1) + m_supportRect.y0;
        for (int64_t v : {x0, y0, x1, y1}) {
            if (v < INT32_MIN || v > INT32_MAX) return QN_STS_QG3_INTEGER_OVERFLOW;
        }
        moved = {int(x0), int(y0), int(x1), int(y1)};
        clipScale = m_supportScale + scale;
    }
    if (scale == 0) {
        out = moved;
        return QN_STS_SUCCESS;
    }
    int width, height;
    if (!QG3ScaleMath::span(moved.x0, moved.x1, width) ||
        !QG3ScaleMath::span(moved.y0, moved.y1, height)) {
        return QN_STS_QG3_INTEGER_OVERFLOW;
    }
    if (QG3ScaleMath::wouldOverflow(moved.x0, scale) ||
        QG3ScaleMath::wouldOverflow(moved.y0, scale) || QG3ScaleMath::wouldOverflow(width, scale) ||
        QG3ScaleMath::wouldOverflow(height, scale)) {
        return QN_STS_QG3_INTEGER_OVERFLOW;
    }
    out.x0 = QG3ScaleMath::projectPoint(moved.x0, scale);
    out.y0 = QG3ScaleMath::projectPoint(moved.y0, scale);
    out.x1 = int(int64_t(out.x0) + QG3ScaleMath::projectDim(width, scale) - 1);
    out.y1 = int(int64_t(out.y0) + QG3ScaleMath::projectDim(height, scale) - 1);
    if (scale < 0) {
        // The unclipped projection is already in out at this point, so callers must not use it
        // after an error.
        if (QG3ScaleMath::wouldOverflow(int(m_width), clipScale) ||
            QG3ScaleMath::wouldOverflow(int(m_height), clipScale)) {
            return QN_STS_QG3_INTEGER_OVERFLOW;
        }
        out.x1 = std::min(out.x1, QG3ScaleMath::projectDim(int(m_width), clipScale) - 1);
        out.y1 = std::min(out.y1, QG3ScaleMath::projectDim(int(m_height), clipScale) - 1);
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3ImageInfo::getSupportAtScale(int8_t scale, bool scaleIsVirtual, bool useSupport,
                                         Rect& out) const {
    Rect rect{0, 0, int(m_width) - 1, int(m_height) - 1};
    int at = scale;
    if (useSupport) {
        int width, height;
        if (!QG3ScaleMath::span(m_supportRect.x0, m_supportRect.x1, width) ||
            !QG3ScaleMath::span(m_supportRect.y0, m_supportRect.y1, height)) {
            return QN_STS_QG3_INTEGER_OVERFLOW;
        }
        // Rebased to start at 0, because projectSupportToScale adds the support's corner back when
        // relative is set, as it is here.
        rect = {0, 0, width - 1, height - 1};
        // With a support scale of 2, an image scale of 3 becomes 1 relative to the support;
        // without useSupport, a virtual scale of 3 becomes 5.
        if (!scaleIsVirtual) at -= m_supportScale;
    } else if (scaleIsVirtual) {
        at += m_supportScale;
    }
    if (at < INT8_MIN || at > INT8_MAX) return QN_STS_QG3_INTEGER_OVERFLOW;
    return projectSupportToScale(int8_t(at), rect, useSupport, out);
}

// m_numBands is compared before equalTables runs, so the count holds for both tables. The subband
// count is compared but not the table, so an image differs from itself before setup_subbands.
bool QG3ImageInfo::operator==(const QG3ImageInfo& o) const {
    return m_imageNumber == o.m_imageNumber && m_width == o.m_width && m_height == o.m_height &&
           m_levels == o.m_levels && m_numBands == o.m_numBands &&
           m_planesPerBand == o.m_planesPerBand && m_subblockSize == o.m_subblockSize &&
           m_numSubbands == o.m_numSubbands && m_dynamicRangeMin == o.m_dynamicRangeMin &&
           m_dynamicRangeMax == o.m_dynamicRangeMax && m_colorSpace == o.m_colorSpace &&
           m_codedColorSpace == o.m_codedColorSpace && m_colorTransform == o.m_colorTransform &&
           m_variantCode == o.m_variantCode && m_auxCode == o.m_auxCode &&
           m_boundaryCondition == o.m_boundaryCondition && m_dataType == o.m_dataType &&
           equalTables(m_quantization, o.m_quantization, m_numBands) &&
           m_supportRect == o.m_supportRect && m_hasSupport == o.m_hasSupport &&
           m_supportScale == o.m_supportScale && m_planesLocked == o.m_planesLocked &&
           m_keyIdBytes == o.m_keyIdBytes && m_mseStored == o.m_mseStored &&
           m_planesetOrder == o.m_planesetOrder && m_planesetStyle == o.m_planesetStyle;
}

}  // namespace Quenlo
