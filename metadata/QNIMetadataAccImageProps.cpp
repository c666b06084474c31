// Reading the image properties held in the classical "IMAGE::" records.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataImageCodes.h"
#include "QNIMetadataStatus.h"
#include "QNIPixel.h"
#include "QNIPixelLookupTable.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// The bits needed for magnitudes up to max(|min|, |max|): halvings until below 1, at least one.
// Bounded, so an infinite value read from a file cannot loop for ever.
uint32_t precisionOf(double min, double max) {
    // Only the larger magnitude counts, not the sign or the width of the range. 255 falls below 1
    // after eight halvings and gives 8, while 256 needs nine. 0 gives 1, because the loop body
    // runs before its test.
    double m = std::max(std::fabs(min), std::fabs(max));
    uint32_t bits = 0;
    do {
        m /= 2;
        ++bits;
    } while (m >= 1 && bits < 64);
    return bits;
}

// Two records are equal when type, dimensions and contents all agree. Type and number of
// dimensions come first, because the later steps use one record's dimension count and length for
// both.
bool sameRecord(const QNIMetadataRecord& a, const QNIMetadataRecord& b) {
    if (a.getDataType() != b.getDataType() || a.getNumDims() != b.getNumDims()) return false;
    unsigned numDims = 0;
    const uint32_t* dimsA = nullptr;
    const uint32_t* dimsB = nullptr;
    const void* valuesA = a.getArrayData(numDims, dimsA);
    const void* valuesB = b.getArrayData(numDims, dimsB);
    if (std::memcmp(dimsA, dimsB, numDims * sizeof(uint32_t)) != 0) return false;
    if (a.getDataType() != QNI_METADATA_ASCII) {
        const uint64_t len = a.computeLen();
        // Equal types and dimensions give equal lengths, so the length of a serves for b too.
        // Numbers are compared by their bytes, so 0.0 and -0.0 count as different. An empty record
        // is equal without its value pointers being touched.
        return len == 0 || std::memcmp(valuesA, valuesB, len) == 0;
    }
    // Text records hold an array of pointers. Comparing its bytes would compare addresses, so each
    // string is compared by its characters. The length in bytes divided by the pointer size gives
    // the number of strings: 24 bytes are three with 8-byte pointers.
    const auto* textsA = static_cast<const char* const*>(valuesA);
    const auto* textsB = static_cast<const char* const*>(valuesB);
    const uint64_t count = a.computeLen() / sizeof(const char*);
    for (uint64_t i = 0; i < count; ++i) {
        if (std::strcmp(textsA[i], textsB[i]) != 0) return false;
    }
    return true;
}

// Copies the stored values of a per-band record into the pixel's first samples, band by band.
QNStatus readPerBandRecord(const QNIMetadataDatabase& db, QNIMetadataTag tag, QNIPixel& pixel) {
    const QNIMetadataRecord* record = nullptr;
    const QNStatus status = db.get(tag, record);
    if (status != QN_STS_SUCCESS) return status;
    unsigned length = 0;
    const void* data = record->getVectorData(length);
    if (!record->isVector()) return QN_STS_METADATA_BAD_FORMAT_FOR_TAG;
    // A short record fills only the first bands and surplus values are ignored: one value for a
    // three-band pixel sets band 0 and leaves bands 1 and 2 alone. The result cannot exceed the
    // band count, so the narrowing loses nothing.
    const uint16_t n = static_cast<uint16_t>(std::min<unsigned>(length, pixel.getNumBands()));
    // Values are copied raw, so a record of another data type would be misread (or read past
    // its end); it is refused before any sample changes.
    for (uint16_t b = 0; b < n; ++b) {
        const QNIDataType type = pixel.getSample(b).getDataType();
        if (QNIMetadataImageCodes::recordType(type) != record->getDataType()) {
            return QN_STS_METADATA_DATATYPE_MISMATCH;
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint16_t b = 0; b < n; ++b) {
        QNISample& sample = pixel.getSample(b);
        sample.setValueAddr(bytes);
        // Values lie packed in band order, so the step is the sample's own size: three 16-bit
        // bands are read at byte offsets 0, 2 and 4.
        bytes += sample.getNumBytes();
    }
    return QN_STS_SUCCESS;
}

// The colour space of a lookup table's entries with `bands` bands.
QNIColorSpace entryColorSpace(const QNIPixel& imagePixel, uint32_t bands) {
    // A table with as many bands as the image takes the image's colour space. Otherwise, as with a
    // one-band image whose table has three, the space follows from the table's band count, and
    // MULTISPECTRAL stands in where that count has none of its own.
    if (imagePixel.getNumBands() == bands) return imagePixel.getColorSpace();
    const QNIColorSpace space = colorSpaceOfBands(bands);
    return space == QNIColorSpace::NONE ? QNIColorSpace::MULTISPECTRAL : space;
}

// Only a is lowered, and only the letters A to Z, so b must be given in lower case. The final
// comparison requires both texts to end together: "IN" equals "in", but "inch" does not.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (ca != *b) return false;
    }
    return *a == *b;
}

// Calls use(band, min, max) with each band's range from the dynamic-range window and level
// records, which hold either one value for all bands or one value a band.
template <typename Use>
QNStatus forEachBandRange(const QNIMetadataAcc& acc, uint16_t numBands, Use use) {
    const double* windows = nullptr;
    const double* levels = nullptr;
    unsigned numWindows = 0;
    unsigned numLevels = 0;
    QNStatus status = acc.get_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windows, numWindows);
    if (status != QN_STS_SUCCESS) return status;
    status = acc.get_double(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, levels, numLevels);
    if (status != QN_STS_SUCCESS) return status;
    // One value for all bands is accepted only if both records hold one. For three bands, one
    // window with three levels is refused. All lengths are checked before the first call of use,
    // so a refused pair leaves the caller's samples untouched.
    const bool shared = numWindows == 1 && numLevels == 1;
    if (!shared && (numWindows != numBands || numLevels != numBands)) {
        return QN_STS_METADATA_UNEXPECTED_NUM_VALUES;
    }
    for (uint16_t b = 0; b < numBands; ++b) {
        const unsigned i = shared ? 0 : b;
        double min = 0;
        double max = 0;
        QNIUtils::convertWindowLevelToMinMax(windows[i], levels[i], min, max);
        use(b, min, max);
    }
    return QN_STS_SUCCESS;
}

}  // namespace

// Width is filled before height is looked up, so use the pair only when the result is success.
QNStatus QNIMetadataAcc::getDimensions(uint32_t& width, uint32_t& height) const {
    QNStatus status = get_uint32(QNI_TAG_IMAGE_WIDTH, width);
    if (status != QN_STS_SUCCESS) return status;
    return get_uint32(QNI_TAG_IMAGE_HEIGHT, height);
}

QNStatus QNIMetadataAcc::getGeoCoord(QNIGeoCoord& geo) const {
    const double* origin = nullptr;
    unsigned count = 0;
    QNStatus status = get_double(QNI_TAG_IMAGE_XY_ORIGIN, origin, count);
    if (status != QN_STS_SUCCESS) return status;
    if (count != 2) return QN_STS_METADATA_FORMAT_ERROR;
    double xRes = 0;
    double yRes = 0;
    status = get_double(QNI_TAG_IMAGE_X_RESOLUTION, xRes);
    if (status != QN_STS_SUCCESS) return status;
    status = get_double(QNI_TAG_IMAGE_Y_RESOLUTION, yRes);
    if (status != QN_STS_SUCCESS) return status;
    double xRot = 0;
    double yRot = 0;
    // The rotation terms count only as a pair. If just one is stored it is ignored, and both stay
    // 0.
    const bool turned =
        m_accDatabase.has(QNI_TAG_IMAGE_X_ROTATION) && m_accDatabase.has(QNI_TAG_IMAGE_Y_ROTATION);
    if (turned) {
        status = get_double(QNI_TAG_IMAGE_X_ROTATION, xRot);
        if (status != QN_STS_SUCCESS) return status;
        status = get_double(QNI_TAG_IMAGE_Y_ROTATION, yRot);
        if (status != QN_STS_SUCCESS) return status;
    }
    // Changes the stored north-up convention into the coordinate's own, so a stored 30 becomes
    // -30. The test below needs the sign already turned.
    yRes = -yRes;
    // The expression is the determinant of the 2x2 transform; 0 means that the terms map the image
    // onto a line or a point. A quarter turn with resolutions 0 and 0 and rotations 2 and 2 gives
    // -4 and is kept. A pair with determinant 0 takes the other branch, where zero resolutions
    // become 1 and -1 and the rotations are passed on as read.
    if (turned && xRes * yRes - xRot * yRot != 0) {
        // A rotated, turned or mirrored coordinate keeps every term as stored: a zero resolution
        // of a quarter turn and a south-up y resolution are what the picture needs.
        geo.set(origin[0], origin[1], xRes, yRes, xRot, yRot);
    } else {
        // Without the rotation pair the record holds a north-up y resolution, whatever its sign.
        geo.set(origin[0], origin[1], xRes == 0 ? 1.0 : xRes, yRes == 0 ? -1.0 : -std::fabs(yRes),
                xRot, yRot);
    }
    // The numeric terms are already set here, so a failure from the WKT record or from setWKT
    // returns an error with the new origin and resolutions in place.
    if (!m_accDatabase.has(QNI_TAG_IMAGE_WKT)) return QN_STS_SUCCESS;
    const char* wkt = nullptr;
    status = get_string(QNI_TAG_IMAGE_WKT, wkt);
    if (status != QN_STS_SUCCESS) return status;
    try {
        // setWKT reports a failure by throwing; callers of this class expect a status, so the
        // exception ends here.
        geo.setWKT(wkt);
    } catch (const QNUtilException& e) {
        return e.status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataAcc::compare_geo_tags(const QNIMetadataDatabase& db1,
                                          const QNIMetadataDatabase& db2) {
    // Origin, rotation and WKT are not in this list, so two images that differ only in position
    // compare as equal. Adding a tag makes its record compulsory in both databases.
    static constexpr QNIMetadataTag kTags[] = {
        QNI_TAG_IMAGE_X_RESOLUTION,    QNI_TAG_IMAGE_Y_RESOLUTION,
        QNI_TAG_IMAGE_Z_RESOLUTION,    QNI_TAG_IMAGE_HORIZONTAL_UNITS,
        QNI_TAG_IMAGE_VERTICAL_UNITS,  QNI_TAG_IMAGE_Z_UNITS,
        QNI_TAG_IMAGE_DATA_TYPE,       QNI_TAG_IMAGE_BITS_PER_SAMPLE,
        QNI_TAG_GEO_HORIZONTAL_DATUM,  QNI_TAG_GEO_HORIZONTAL_COORDSYSTEMZONE,
        QNI_TAG_GEO_ModelTypeGeoKey,   QNI_TAG_GEO_ProjectedCSTypeGeoKey,
        QNI_TAG_GEO_PCSCitationGeoKey,
    };
    for (QNIMetadataTag tag : kTags) {
        const QNIMetadataRecord* a = nullptr;
        const QNIMetadataRecord* b = nullptr;
        // A tag missing from either database counts as a difference, even when both lack it.
        // Success therefore needs every listed tag on both sides.
        if (db1.get(tag, a) != QN_STS_SUCCESS || db2.get(tag, b) != QN_STS_SUCCESS) {
            return QN_STS_FAILURE;
        }
        if (!sameRecord(*a, *b)) return QN_STS_FAILURE;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataAcc::getPixelProps(QNIPixel& pixel) const {
    // The pixel's own colour space and type are the starting values and remain in use where no
    // record is stored.
    QNIColorSpace space = pixel.getColorSpace();
    QNIDataType type = pixel.getDataType();
    const uint16_t numBands = pixel.getNumBands();
    uint32_t code = 0;
    QNStatus status = QN_STS_SUCCESS;
    if (m_accDatabase.has(QNI_TAG_IMAGE_COLOR_SCHEME)) {
        status = get_uint32(QNI_TAG_IMAGE_COLOR_SCHEME, code);
        if (status != QN_STS_SUCCESS) return status;
        QNIMetadataImageCodes::colorSpaceOfScheme(code, space);
    }
    if (m_accDatabase.has(QNI_TAG_IMAGE_DATA_TYPE)) {
        status = get_uint32(QNI_TAG_IMAGE_DATA_TYPE, code);
        if (status != QN_STS_SUCCESS) return status;
        QNIMetadataImageCodes::dataTypeOfCode(code, type);
    }
    // Up to here a failure leaves the pixel unchanged; after it the pixel is already rebuilt, even
    // if a later record gives an error. The precision has to be set afterwards, on the new
    // samples.
    pixel = QNIPixel(space, numBands, type);
    if (!QNIUtils::isIntegral(type)) return QN_STS_SUCCESS;

    // A stored precision is only checked: the samples keep their type's full precision.
    if (m_accDatabase.has(QNI_TAG_IMAGE_BITS_PER_SAMPLE)) {
        uint16_t bits = 0;
        // The number read is dropped and only the status is passed on, so a record of another type
        // or shape makes the call fail. Returning here also keeps the dynamic range from setting a
        // precision.
        return get_uint16(QNI_TAG_IMAGE_BITS_PER_SAMPLE, bits);
    }
    // The range needs both window and level. With either missing the call still succeeds and the
    // precision stays as constructed.
    if (!m_accDatabase.has(QNI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW) ||
        !m_accDatabase.has(QNI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL)) {
        return QN_STS_SUCCESS;
    }
    // Each band gets its own precision: a range of 0 to 4095 gives 12 bits. If the record lengths
    // do not fit the band count, no precision is set and that status is returned.
    return forEachBandRange(*this, numBands, [&](uint16_t b, double min, double max) {
        pixel.getSample(b).setPrecision(precisionOf(min, max));
    });
}

QNStatus QNIMetadataAcc::getDynamicRange(QNIPixel& min, QNIPixel& max) const {
    const uint16_t numBands = min.getNumBands();
    // The band count of min drives the loop for both pixels, so they must agree before max is
    // indexed with it.
    if (max.getNumBands() != numBands) return QN_STS_BAD_PARAMETER;
    return forEachBandRange(*this, numBands, [&](uint16_t b, double lo, double hi) {
        // A value the sample's type cannot hold leaves that sample as it was.
        min.getSample(b).setValueFromDouble(lo);
        max.getSample(b).setValueFromDouble(hi);
    });
}

QNStatus QNIMetadataAcc::getBackgroundPixel(QNIPixel& pixel) const {
    // 8-bit unsigned images keep their background in the no-data record; files rely on it.
    QNIMetadataTag tag = QNI_TAG_IMAGE_DEFAULT_DATA_VALUE;
    // A stored default value wins for 8-bit images too. For other data types the tag stays as it
    // is, and a missing record comes back as the database's status.
    if (!m_accDatabase.has(tag) && pixel.getDataType() == QNIDataType::UINT8) {
        tag = QNI_TAG_IMAGE_NO_DATA_VALUE;
    }
    return readPerBandRecord(m_accDatabase, tag, pixel);
}

// Reads the transparent-value record, not the no-data one, because the latter can hold the
// background of 8-bit images, as in getBackgroundPixel.
QNStatus QNIMetadataAcc::getNoDataPixel(QNIPixel& pixel) const {
    return readPerBandRecord(m_accDatabase, QNI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, pixel);
}

QNStatus QNIMetadataAcc::getPixelLookupTable(const QNIPixel& imagePixel,
                                             QNIPixelLookupTable*& table) const {
    // Cleared first, so the caller holds null after every early return. A missing record is a
    // success without a table, so callers must test the pointer as well as the status.
    table = nullptr;
    const QNIMetadataRecord* record = nullptr;
    if (m_accDatabase.get(QNI_TAG_IMAGE_INPUT_LUT, record) != QN_STS_SUCCESS) {
        return QN_STS_SUCCESS;
    }
    const QNIDataType type = imagePixel.getDataType();
    const QNIMetadataDataType recordType = QNIMetadataImageCodes::recordType(type);
    unsigned numDims = 0;
    const uint32_t* dims = nullptr;
    const void* entries = record->getArrayData(numDims, dims);
    // The dimensions may be read only once there are known to be two. Entries must have the
    // image's own sample type, since they are passed on raw with no conversion.
    if (numDims != 2 || recordType == QNI_METADATA_INVALID || record->getDataType() != recordType) {
        return QN_STS_METADATA_FORMAT_ERROR;
    }
    // The first dimension counts bands and the second counts entries: a record of 3 by 256 makes a
    // table of 256 entries with three bands each.
    const uint32_t bands = dims[0];
    const uint32_t size = dims[1];
    // The entry pixel has one band per row of the record.
    if (bands == 0 || bands > UINT16_MAX) return QN_STS_METADATA_FORMAT_ERROR;
    QNIPixelLookupTable* made = nullptr;
    try {
        const QNIPixel entry(entryColorSpace(imagePixel, bands), static_cast<uint16_t>(bands),
                             type);
        // Failure arrives in two ways: a QNUtilException from building the pixel or table becomes
        // its status, and a failed allocation of the table object gives null, which is tested
        // below.
        made = new (std::nothrow) QNIPixelLookupTable(entry, size);
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (made == nullptr) return QN_STS_OUT_OF_MEMORY;
    // The table is filled before it is handed to the caller, who owns it from then on.
    made->setTableEntries(entries);
    table = made;
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataAcc::getPrintDensity(float& x, float& y, TIFFResolutionUnit& unit) const {
    QNStatus status = get_float(QNI_TAG_IMAGE_PRINT_X_DENSITY, x);
    if (status != QN_STS_SUCCESS) return status;
    status = get_float(QNI_TAG_IMAGE_PRINT_Y_DENSITY, y);
    if (status != QN_STS_SUCCESS) return status;
    const char* text = nullptr;
    status = get_string(QNI_TAG_IMAGE_PRINT_DENSITY_UNIT, text);
    if (status != QN_STS_SUCCESS) return status;
    if (equalsIgnoringCase(text, "none")) {
        unit = QN_TIFF_RESUNIT_NONE;
    } else if (equalsIgnoringCase(text, "in")) {
        unit = QN_TIFF_RESUNIT_INCH;
    } else if (equalsIgnoringCase(text, "cm")) {
        unit = QN_TIFF_RESUNIT_CENTIMETER;
    } else {
        // An unrecognised unit is no error by itself. The densities are then judged as per inch,
        // like those without a unit.
        unit = QN_TIFF_RESUNIT_UNKNOWN;
    }
    // The unit must be settled first, because the limit depends on it. The outputs are already
    // filled at this point, so they hold the refused values when this fails.
    if (!isBelievablePrintDensity(x, unit) || !isBelievablePrintDensity(y, unit)) {
        return QNUtilStatusData::refuse(QN_STS_METADATA_CORRUPT,
                                        "IMAGE::PRINT_X_DENSITY, IMAGE::PRINT_Y_DENSITY: %g x %g "
                                        "%s is no print density (above 0, at most %.7g per inch)",
                                        double(x), double(y), text, kMaxPrintDensityPerInch);
    }
    return QN_STS_SUCCESS;
}

bool QNIMetadataAcc::isBelievablePrintDensity(double density, TIFFResolutionUnit unit) {
    // The limit is per inch, so densities per centimetre are scaled first: 400000 per cm becomes
    // 1016000 and is refused, while 118.11 per cm is about 300 and passes.
    const double perInch = unit == QN_TIFF_RESUNIT_CENTIMETER ? density * 2.54 : density;
    // Written as two positive comparisons so that NaN, which fails both, is refused along with
    // infinity, zero and negative values.
    return perInch > 0 && perInch <= kMaxPrintDensityPerInch;
}

}  // namespace Quenlo
