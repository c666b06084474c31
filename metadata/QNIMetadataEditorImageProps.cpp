// Writing the image properties as the classical "IMAGE::" records.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataImageCodes.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataTypedValue.h"
#include "QNIPixel.h"
#include "QNIPixelLookupTable.h"
#include "QNIUtils.h"

namespace Quenlo {

namespace {

// A real as a value of T: integers truncated toward zero and saturated at their range (NaN 0),
// so an out-of-range statistic cannot overflow the conversion.
template <typename T>
T fromDouble(double v) {
    // Floating types are only cast, without clamping to a range, and NaN stays NaN. The choice is
    // made at compile time, so the integer tests below do not exist for them.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        // NaN has to be caught first: it compares false with both bounds and would otherwise reach
        // the cast, where its conversion to an integer is undefined.
        if (std::isnan(v)) return 0;
        // The bounds are compared as doubles, before the cast, because casting a real outside T's
        // range is undefined. For uint8_t, -4.0 gives 0, 300.7 gives 255 and 12.9 passes both
        // tests and becomes 12.
        if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) {
            return std::numeric_limits<T>::lowest();
        }
        if (v >= static_cast<double>(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);
    }
}

// The values of `count` reals stored in the record type of a sample data type.
QNStatus writeInDataType(QNIMetadataDatabase& db, QNIMetadataTag tag, QNIDataType type,
                         const double* values, uint16_t count);

// The pixel's sample values, in band order, as a vector of its data type.
QNStatus writePerBandRecord(QNIMetadataDatabase& db, QNIMetadataTag tag, const QNIPixel& pixel) {
    const QNIDataType type = pixel.getDataType();
    const QNIMetadataDataType recordType = QNIMetadataImageCodes::recordType(type);
    // A sample type with no matching record type ends here, before anything is replaced, so a
    // record already stored under the tag stays.
    if (recordType == QNI_METADATA_INVALID) return QN_STS_UNSUPPORTED_DATATYPE;
    const uint16_t n = pixel.getNumBands();
    const uint32_t size = QNIUtils::getNumBytes(type);
    // One tightly packed block, `size` bytes per band. Three 16-bit bands take 2 * 3 = 6 bytes,
    // and band 2 starts at byte 4. The same `size` serves each band, so the layout depends on the
    // bands sharing one data type.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size * n]);
    if (!block) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < n; ++b) {
        // Copies the raw bytes of the sample, so the value is neither converted nor rounded and
        // keeps the machine's byte order.
        std::memcpy(block.get() + b * size, pixel.getSampleValueAddr(b), size);
    }
    // `block` is released on return, after replace() has made the copy that the database keeps.
    return db.replace(QNIMetadataRecord(tag, recordType, block.get(), n));
}

}  // namespace

QNStatus QNIMetadataEditor::setDimensions(uint32_t width, uint32_t height) {
    const QNStatus status = set_uint32(QNI_TAG_IMAGE_WIDTH, width);
    if (status != QN_STS_SUCCESS) return status;
    return set_uint32(QNI_TAG_IMAGE_HEIGHT, height);
}

QNStatus QNIMetadataEditor::removeDimensions() {
    // An absent width counts as success, so a height stored alone is still removed.
    const QNStatus status = removeIfPresent(QNI_TAG_IMAGE_WIDTH);
    if (status != QN_STS_SUCCESS) return status;
    return removeIfPresent(QNI_TAG_IMAGE_HEIGHT);
}

QNStatus QNIMetadataEditor::setGeoCoord(const QNIGeoCoord& geo) {
    const double origin[2] = {geo.getX(), geo.getY()};
    QNStatus status = set_double(QNI_TAG_IMAGE_XY_ORIGIN, origin, 2);
    if (status != QN_STS_SUCCESS) return status;
    status = set_double(QNI_TAG_IMAGE_X_RESOLUTION, geo.getXRes());
    if (status != QN_STS_SUCCESS) return status;
    // Stored negated: a north-up image, whose y resolution is negative, stores a positive value.
    status = set_double(QNI_TAG_IMAGE_Y_RESOLUTION, -geo.getYRes());
    if (status != QN_STS_SUCCESS) return status;
    // The rotation pair also marks a turned or mirrored coordinate, whose resolutions are then
    // read back with their signs. Records of a rotation or WKT the coordinate no longer has
    // would be read back with it.
    if (geo.hasRotation()) {
        // Both rotation records are written together, even when one of the two values is 0,
        // because their presence carries meaning of its own.
        status = set_double(QNI_TAG_IMAGE_X_ROTATION, geo.getXRot());
        if (status != QN_STS_SUCCESS) return status;
        status = set_double(QNI_TAG_IMAGE_Y_ROTATION, geo.getYRot());
    } else {
        status = removeIfPresent(QNI_TAG_IMAGE_X_ROTATION);
        if (status != QN_STS_SUCCESS) return status;
        status = removeIfPresent(QNI_TAG_IMAGE_Y_ROTATION);
    }
    // Covers the last call of either branch above; without it a failed rotation write or removal
    // would be hidden by the WKT result.
    if (status != QN_STS_SUCCESS) return status;
    // Only a null WKT removes the record; an empty text is not null and goes to set_string().
    if (geo.getWKT() != nullptr) return set_string(QNI_TAG_IMAGE_WKT, geo.getWKT());
    return removeIfPresent(QNI_TAG_IMAGE_WKT);
}

QNStatus QNIMetadataEditor::removeGeoCoord() {
    // These are the tags setGeoCoord() can write. A tag added there is also needed here and in
    // removeClassicalMetadata(), or it would outlive the coordinate.
    static constexpr QNIMetadataTag kTags[] = {
        QNI_TAG_IMAGE_XY_ORIGIN,  QNI_TAG_IMAGE_X_RESOLUTION, QNI_TAG_IMAGE_Y_RESOLUTION,
        QNI_TAG_IMAGE_X_ROTATION, QNI_TAG_IMAGE_Y_ROTATION,   QNI_TAG_IMAGE_WKT,
    };
    for (QNIMetadataTag tag : kTags) {
        const QNStatus status = removeIfPresent(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataEditor::setPixelProps(const QNIPixel& pixel, bool forceBitsPerSample) {
    uint32_t code = 0;
    QNStatus status = QN_STS_SUCCESS;
    // A colour space without a code is no error: its record is not written and the data type is
    // handled next. `code` is used again there, so it must be read before the second lookup.
    if (QNIMetadataImageCodes::colorSchemeCode(pixel.getColorSpace(), code)) {
        status = set_uint32(QNI_TAG_IMAGE_COLOR_SCHEME, code);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (QNIMetadataImageCodes::dataTypeCode(pixel.getDataType(), code)) {
        status = set_uint32(QNI_TAG_IMAGE_DATA_TYPE, code);
        if (status != QN_STS_SUCCESS) return status;
    }
    return setPixelBPS(pixel, forceBitsPerSample);
}

QNStatus QNIMetadataEditor::setPixelBPS(const QNIPixel& pixel, bool force) {
    uint32_t precision = 0;
    uint32_t sampleBits = 0;
    // Takes the largest precision and the largest storage width separately, so the two may come
    // from different bands. With an 8-bit band in one byte and a 10-bit band in two, the results
    // are 10 and 16.
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        const QNISample& sample = pixel.getSample(b);
        precision = std::max(precision, sample.getPrecision());
        sampleBits = std::max(sampleBits, 8 * sample.getNumBytes());
    }
    // The record is left out only when it would say nothing beyond the data type: 8 bits in an
    // 8-bit sample writes nothing, 11 bits in a 16-bit sample writes 11. An existing record is
    // always rewritten, since a value of 11 left from earlier would be wrong for a pixel that now
    // uses all 16 bits.
    if (precision == sampleBits && !force && !m_edDatabase.has(QNI_TAG_IMAGE_BITS_PER_SAMPLE)) {
        return QN_STS_SUCCESS;
    }
    return set_uint16(QNI_TAG_IMAGE_BITS_PER_SAMPLE, static_cast<uint16_t>(precision));
}

QNStatus QNIMetadataEditor::removePixelProps() {
    for (QNIMetadataTag tag :
         {QNI_TAG_IMAGE_COLOR_SCHEME, QNI_TAG_IMAGE_DATA_TYPE, QNI_TAG_IMAGE_BITS_PER_SAMPLE}) {
        // Dropping the bits-per-sample record also affects later writes: setPixelBPS() no longer
        // finds it and again leaves out full-width precisions unless forced.
        const QNStatus status = removeIfPresent(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataEditor::setDynamicRange(const QNIPixel& min, const QNIPixel& max) {
    const uint16_t n = min.getNumBands();
    // Band 0 decides the shared form, and every band of min needs its partner in max.
    if (n == 0 || max.getNumBands() != n) return QN_STS_BAD_PARAMETER;
    // Both arrays are filled before the first record is written, because the form of the records
    // is known only after the last band.
    std::unique_ptr<double[]> windows(new (std::nothrow) double[n]);
    std::unique_ptr<double[]> levels(new (std::nothrow) double[n]);
    if (!windows || !levels) return QN_STS_OUT_OF_MEMORY;
    bool shared = true;
    for (uint16_t b = 0; b < n; ++b) {
        QNIUtils::convertMinMaxToWindowLevel(min.getSample(b).getValueAsDouble(),
                                             max.getSample(b).getValueAsDouble(), windows[b],
                                             levels[b]);
        // Band 0 is compared with itself and passes, so a single band gives the shared form. The
        // comparison is exact: bands that differ only by rounding are stored one by one.
        shared = shared && windows[b] == windows[0] && levels[b] == levels[0];
    }
    QNStatus status = QN_STS_SUCCESS;
    // Window and level take the same form. If three bands agree in both, each record holds one
    // double; if one band differs in either, each holds three.
    if (shared) {
        status = set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windows[0]);
        if (status != QN_STS_SUCCESS) return status;
        return set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, levels[0]);
    }
    status = set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windows.get(), n);
    if (status != QN_STS_SUCCESS) return status;
    return set_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, levels.get(), n);
}

QNStatus QNIMetadataEditor::removeDynamicRange() {
    const QNStatus status = removeIfPresent(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW);
    if (status != QN_STS_SUCCESS) return status;
    return removeIfPresent(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL);
}

QNStatus QNIMetadataEditor::setStatistics(const QNIPixel& pixel, const double* mean,
                                          const double* deviation, const double* minimum,
                                          const double* maximum) {
    // Tested before the first write, so a null array leaves the stored statistics alone. The
    // arrays must hold as many values as the pixel has bands, which cannot be checked here.
    if (!mean || !deviation || !minimum || !maximum) return QN_STS_BAD_PARAMETER;
    const uint16_t n = pixel.getNumBands();
    QNStatus status = set_double(QNI_TAG_IMAGE_STATISTICS_MEAN, mean, n);
    if (status != QN_STS_SUCCESS) return status;
    status = set_double(QNI_TAG_IMAGE_STATISTICS_STANDARD_DEVIATION, deviation, n);
    if (status != QN_STS_SUCCESS) return status;
    // The pixel supplies only its band count and data type; its sample values are not used. Mean
    // and deviation stay doubles, while the extremes are stored in the sample type, so for 8-bit
    // unsigned samples a minimum of 12.9 is stored as 12.
    const QNIDataType type = pixel.getDataType();
    status = writeInDataType(m_edDatabase, QNI_TAG_IMAGE_STATISTICS_MIN, type, minimum, n);
    if (status != QN_STS_SUCCESS) return status;
    return writeInDataType(m_edDatabase, QNI_TAG_IMAGE_STATISTICS_MAX, type, maximum, n);
}

QNStatus QNIMetadataEditor::setQuantizationScale(const float* scales, unsigned short count) {
    return set_float(QNI_TAG_IMAGE_QUANTIZATION_SCALE, scales, count);
}

QNStatus QNIMetadataEditor::setBackgroundPixel(const QNIPixel& pixel) {
    // 8-bit unsigned images keep their background in the no-data record; files rely on it.
    const QNIMetadataTag tag = pixel.getDataType() == QNIDataType::UINT8
                                   ? QNI_TAG_IMAGE_NO_DATA_VALUE
                                   : QNI_TAG_IMAGE_DEFAULT_DATA_VALUE;
    return writePerBandRecord(m_edDatabase, tag, pixel);
}

QNStatus QNIMetadataEditor::removeBackgroundPixel() {
    // No pixel is given, so the data type that chose the record in setBackgroundPixel() is unknown
    // and both possible records are removed.
    const QNStatus status = removeIfPresent(QNI_TAG_IMAGE_DEFAULT_DATA_VALUE);
    if (status != QN_STS_SUCCESS) return status;
    return removeIfPresent(QNI_TAG_IMAGE_NO_DATA_VALUE);
}

QNStatus QNIMetadataEditor::setNoDataPixel(const QNIPixel& pixel) {
    // The no-data pixel has a tag of its own, because QNI_TAG_IMAGE_NO_DATA_VALUE holds the
    // background of 8-bit unsigned images. Setting one therefore does not overwrite the other.
    return writePerBandRecord(m_edDatabase, QNI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, pixel);
}

QNStatus QNIMetadataEditor::removeNoDataPixel() {
    return removeIfPresent(QNI_TAG_IMAGE_TRANSPARENT_DATA_VALUE);
}

QNStatus QNIMetadataEditor::setPixelLookupTable(const QNIPixelLookupTable& table) {
    // The record below is fixed at three bands of single bytes, so a table of another shape would
    // be described wrongly by its dimensions.
    if (table.getDataType() != QNIDataType::UINT8 || table.getNumBands() != 3 ||
        table.hasAlphaBand()) {
        return QN_STS_INVALID_ARGUMENT;
    }
    // Band-sequential entries: the first dimension (bands) varies slowest.
    const uint32_t dims[2] = {3, table.getTableSize()};
    // With 256 entries per band the dimensions 3 x 256 describe 768 bytes, and entry 5 of band 1
    // is byte 1 * 256 + 5 = 261.
    return m_edDatabase.replace(QNIMetadataRecord(QNI_TAG_IMAGE_INPUT_LUT, QNI_METADATA_UINT8,
                                                  table.getTableEntries(), 2, dims));
}

QNStatus QNIMetadataEditor::removePixelLookupTable() {
    return removeIfPresent(QNI_TAG_IMAGE_INPUT_LUT);
}

QNStatus QNIMetadataEditor::setPrintDensity(float x, float y, TIFFResolutionUnit unit) {
    const char* text = nullptr;
    switch (unit) {
        case QN_TIFF_RESUNIT_NONE:
            text = "none";
            break;
        case QN_TIFF_RESUNIT_INCH:
            text = "in";
            break;
        case QN_TIFF_RESUNIT_CENTIMETER:
            text = "cm";
            break;
        default:
            break;
    }
    QNStatus status = QN_STS_SUCCESS;
    // A unit outside the three cases leaves `text` null: the unit record is not touched, and both
    // densities are still written.
    if (text != nullptr) {
        status = set_string(QNI_TAG_IMAGE_PRINT_DENSITY_UNIT, text);
        if (status != QN_STS_SUCCESS) return status;
    }
    status = set_float(QNI_TAG_IMAGE_PRINT_X_DENSITY, x);
    if (status != QN_STS_SUCCESS) return status;
    return set_float(QNI_TAG_IMAGE_PRINT_Y_DENSITY, y);
}

QNStatus QNIMetadataEditor::removePrintDensity() {
    for (QNIMetadataTag tag : {QNI_TAG_IMAGE_PRINT_DENSITY_UNIT, QNI_TAG_IMAGE_PRINT_X_DENSITY,
                               QNI_TAG_IMAGE_PRINT_Y_DENSITY}) {
        const QNStatus status = removeIfPresent(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataEditor::removeClassicalMetadata() {
    // Covers dimensions, pixel properties, dynamic range, lookup table, background, no-data and
    // geo records. Statistics, quantization scale and print density are not in the list and stay
    // in the database.
    static constexpr QNIMetadataTag kTags[] = {
        QNI_TAG_IMAGE_WIDTH,
        QNI_TAG_IMAGE_HEIGHT,
        QNI_TAG_IMAGE_COLOR_SCHEME,
        QNI_TAG_IMAGE_DATA_TYPE,
        QNI_TAG_IMAGE_BITS_PER_SAMPLE,
        QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW,
        QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL,
        QNI_TAG_IMAGE_INPUT_LUT,
        QNI_TAG_IMAGE_DEFAULT_DATA_VALUE,
        QNI_TAG_IMAGE_NO_DATA_VALUE,
        QNI_TAG_IMAGE_TRANSPARENT_DATA_VALUE,
        QNI_TAG_IMAGE_XY_ORIGIN,
        QNI_TAG_IMAGE_X_RESOLUTION,
        QNI_TAG_IMAGE_Y_RESOLUTION,
        QNI_TAG_IMAGE_X_ROTATION,
        QNI_TAG_IMAGE_Y_ROTATION,
        QNI_TAG_IMAGE_WKT,
    };
    for (QNIMetadataTag tag : kTags) {
        // Tags without a record give success, so the loop goes on past them and calling this twice
        // does no harm.
        const QNStatus status = removeIfPresent(tag);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

namespace {

template <typename T>
QNStatus writeTyped(QNIMetadataDatabase& db, QNIMetadataTag tag, const double* values,
                    uint16_t count) {
    // Allocates one element even for a count of 0, so the record is built from a real address with
    // no values. T is the storage type, so the converted values lie in the layout that the
    // record's data type describes.
    std::unique_ptr<T[]> converted(new (std::nothrow) T[count ? count : 1]);
    if (!converted) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t i = 0; i < count; ++i) converted[i] = fromDouble<T>(values[i]);
    return db.replace(
        QNIMetadataRecord(tag, QNIMetadataTypedValue<T>::dataType, converted.get(), count));
}

QNStatus writeInDataType(QNIMetadataDatabase& db, QNIMetadataTag tag, QNIDataType type,
                         const double* values, uint16_t count) {
    // Turns the run-time data type into a compile-time one: `sample` is used only for its nested
    // `type`, which selects the writeTyped() instance and with it both the rounding in
    // fromDouble() and the record's data type. Capturing by reference is enough because the result
    // is returned straight from the dispatch.
    return dispatchDataType(type, [&](auto sample) {
        return writeTyped<typename decltype(sample)::type>(db, tag, values, count);
    });
}

}  // namespace

}  // namespace Quenlo
