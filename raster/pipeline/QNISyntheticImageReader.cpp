/*
 * Computes samples from their column, row and band instead of decoding stored ones. decodeBegin
 * keeps the read's magnification and tabulates the full-resolution column of each output column,
 * decodeStrip maps the strip's rows and fills it band by band, and decodeEnd drops the table.
 * decodeStrip depends on both the table and m_mag, so decodeBegin must come first. getSampleValue
 * shares patternSample with the strip code, so callers can predict what a read delivers.
 */
#include "QNISyntheticImageReader.h"

#include <cmath>
#include <new>
#include <type_traits>

#include "QNIDataTypeDispatch.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

// An unsigned 8-bit band turns 300 into 44, since the conversion keeps the low bits. The
// floating-point types reach exactly 1.0 at 1023 and start again from 0 at 1024.
template <typename T>
inline T patternSample(uint32_t value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>((value & 1023u) / 1023.0);
    } else {
        return static_cast<T>(value);
    }
}

template <typename T>
void fillBand(QNISceneBuffer& buffer, uint16_t band, uint32_t sourceBand,
              const std::vector<uint32_t>& columns, const std::vector<uint32_t>& rows) {
    // Locals and restrict: byte-wide stores could otherwise alias the column table.
    const uint32_t* __restrict cols = columns.data();
    const size_t numCols = columns.size();
    for (uint32_t r = 0; r < rows.size(); ++r) {
        T* __restrict out = static_cast<T*>(buffer.getSample(0, r, band));
        // Row and band add the same amount along a whole line, so the inner loop only adds the
        // column: row 2 of source band 1 starts from 6 + 64 = 70.
        const uint32_t base = 3u * rows[r] + 64u * sourceBand;
        for (size_t c = 0; c < numCols; ++c) out[c] = patternSample<T>(base + cols[c]);
    }
}

}  // namespace

QNISyntheticImageReader* QNISyntheticImageReader::create(bool ownBandSelection) {
    return new (std::nothrow) QNISyntheticImageReader(ownBandSelection);
}

QNISyntheticImageReader::QNISyntheticImageReader(bool ownBandSelection)
    : QNIImageReader(ownBandSelection) {}

QNStatus QNISyntheticImageReader::initialize(uint32_t width, uint32_t height, const QNIPixel& pixel,
                                             double minMag, double maxMag) {
    QNStatus status = init(nullptr);
    if (status == QN_STS_SUCCESS) status = setDimensions(width, height);
    if (status == QN_STS_SUCCESS) status = setPixelProps(pixel);
    if (status == QN_STS_SUCCESS) status = setMagnification(minMag, maxMag);
    if (status == QN_STS_SUCCESS) status = setDefaultGeoCoord(*this);
    return status;
}

const char* QNISyntheticImageReader::getSourceName() const { return "synthetic image"; }

double QNISyntheticImageReader::getSampleValue(QNIDataType type, uint32_t col, uint32_t row,
                                               uint16_t band) {
    const uint32_t value = col + 3u * row + 64u * band;
    double result = 0;
    dispatchDataType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        result = static_cast<double>(patternSample<T>(value));
        return QN_STS_SUCCESS;
    });
    return result;
}

uint32_t QNISyntheticImageReader::toFullResolution(int64_t position, uint32_t limit) const {
    // At magnification 0.5 position 3 comes from 3 / 0.5 = 6, at magnification 2 from floor(1.5) =
    // 1.
    const double full = std::floor(double(position) / m_mag);
    // The negated test also catches NaN, so neither it nor a negative position reaches the cast to
    // unsigned.
    if (!(full > 0)) return 0;
    // Positions past the end repeat the last column or row; a limit of 0 gives 0 instead of
    // wrapping.
    return full >= double(limit) ? (limit ? limit - 1 : 0) : static_cast<uint32_t>(full);
}

QNStatus QNISyntheticImageReader::decodeBegin(const QNIPixel&, const QNIScene& scene) {
    m_mag = scene.getMag();
    m_columns.resize(scene.getNumCols());
    const int64_t first = scene.getUpperLeftCol();
    for (uint32_t c = 0; c < m_columns.size(); ++c) {
        m_columns[c] = toFullResolution(first + c, getWidth());
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISyntheticImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    std::vector<uint32_t> rows(stripScene.getNumRows());
    const int64_t first = stripScene.getUpperLeftRow();
    for (uint32_t r = 0; r < rows.size(); ++r) rows[r] = toFullResolution(first + r, getHeight());
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const QNStatus status =
            dispatchDataType(buffer.getPixelProps().getSample(b).getDataType(), [&](auto tag) {
                using T = typename decltype(tag)::type;
                // The pattern follows the source band, not the plane: with bands 2 and 0 selected,
                // plane 0 holds the values of band 2.
                fillBand<T>(buffer, b, buffer.getSourceBandIndex(b), m_columns, rows);
                return QN_STS_SUCCESS;
            });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISyntheticImageReader::decodeEnd() {
    m_columns.clear();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
