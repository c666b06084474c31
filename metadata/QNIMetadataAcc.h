#pragma once

#include <cstdint>

#include "QNIMetadataTag.h"
#include "QNStatus.h"
#include "TIFFResolutionUnit.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIMetadataDatabase;
class QNIPixel;
class QNIPixelLookupTable;
class QNIScene;

// Reads the records of a database as typed values. A getter never converts between data types
// (only get_as_int widens the integer types) and writes its outputs only on success:
// QN_STS_METADATA_TAG_NOT_FOUND when the record is absent, QN_STS_METADATA_DATATYPE_MISMATCH for
// another data type, QN_STS_UNEXPECTED_NUM_METADATA_VALUES for another shape. Pointers handed out
// point into the stored record. The database must outlive the accessor.
//
// The composite image properties (geo coordinate, pixel properties, dynamic range, background
// and no-data pixels, lookup table, print density) and the modification list are members too;
// they need the raster value types and live in their own source files beside this one.
class QNIMetadataAcc {
public:
    explicit QNIMetadataAcc(const QNIMetadataDatabase& database) : m_accDatabase(database) {}

    // Scalars.
    QNStatus get_uint8(QNIMetadataTag tag, uint8_t& value) const;
    QNStatus get_uint8(const char* name, uint8_t& value) const;
    QNStatus get_sint8(QNIMetadataTag tag, int8_t& value) const;
    QNStatus get_sint8(const char* name, int8_t& value) const;
    QNStatus get_uint16(QNIMetadataTag tag, uint16_t& value) const;
    QNStatus get_uint16(const char* name, uint16_t& value) const;
    QNStatus get_sint16(QNIMetadataTag tag, int16_t& value) const;
    QNStatus get_sint16(const char* name, int16_t& value) const;
    QNStatus get_uint32(QNIMetadataTag tag, uint32_t& value) const;
    QNStatus get_uint32(const char* name, uint32_t& value) const;
    QNStatus get_sint32(QNIMetadataTag tag, int32_t& value) const;
    QNStatus get_sint32(const char* name, int32_t& value) const;
    QNStatus get_float(QNIMetadataTag tag, float& value) const;
    QNStatus get_float(const char* name, float& value) const;
    QNStatus get_double(QNIMetadataTag tag, double& value) const;
    QNStatus get_double(const char* name, double& value) const;
    QNStatus get_string(QNIMetadataTag tag, const char*& value) const;
    QNStatus get_string(const char* name, const char*& value) const;

    // Vectors: exactly one dimension, of any size (0 and 1 included).
    QNStatus get_uint8(QNIMetadataTag tag, const uint8_t*& values, unsigned& count) const;
    QNStatus get_uint8(const char* name, const uint8_t*& values, unsigned& count) const;
    QNStatus get_sint8(QNIMetadataTag tag, const int8_t*& values, unsigned& count) const;
    QNStatus get_sint8(const char* name, const int8_t*& values, unsigned& count) const;
    QNStatus get_uint16(QNIMetadataTag tag, const uint16_t*& values, unsigned& count) const;
    QNStatus get_uint16(const char* name, const uint16_t*& values, unsigned& count) const;
    QNStatus get_sint16(QNIMetadataTag tag, const int16_t*& values, unsigned& count) const;
    QNStatus get_sint16(const char* name, const int16_t*& values, unsigned& count) const;
    QNStatus get_uint32(QNIMetadataTag tag, const uint32_t*& values, unsigned& count) const;
    QNStatus get_uint32(const char* name, const uint32_t*& values, unsigned& count) const;
    QNStatus get_sint32(QNIMetadataTag tag, const int32_t*& values, unsigned& count) const;
    QNStatus get_sint32(const char* name, const int32_t*& values, unsigned& count) const;
    QNStatus get_float(QNIMetadataTag tag, const float*& values, unsigned& count) const;
    QNStatus get_float(const char* name, const float*& values, unsigned& count) const;
    QNStatus get_double(QNIMetadataTag tag, const double*& values, unsigned& count) const;
    QNStatus get_double(const char* name, const double*& values, unsigned& count) const;

    // Any integer scalar as a signed 32-bit number: 8- and 16-bit types widened by their sign,
    // 32-bit types taken bit for bit. The shape is checked before the type.
    QNStatus get_as_int(QNIMetadataTag tag, int& value) const;
    QNStatus get_as_int(const char* name, int& value) const;

    // Single values of fixed tags.
    QNStatus get_pcs(uint16_t& value) const;
    QNStatus get_datum(uint16_t& value) const;
    QNStatus get_units(uint16_t& value) const;
    QNStatus get_z_res(double& value) const;
    QNStatus get_comment(const char*& value) const;
    QNStatus get_input_format(const char*& value) const;
    QNStatus getInputName(const char*& value) const;
    QNStatus get_input_file_size(double& bytes) const;
    // Points at the stored values; the record must be a vector, its length is the caller's to
    // know (3).
    QNStatus get_compression_version(const int*& values) const;
    QNStatus get_creation_date(const char*& value) const;
    QNStatus get_target_compression_ratio(float& value) const;
    QNStatus get_compression_nlev(uint32_t& value) const;
    QNStatus get_compression_weight(float& value) const;
    QNStatus get_compression_kweight(float& value) const;
    QNStatus get_compression_gamma(float& value) const;
    QNStatus get_compression_block_size(uint32_t& value) const;
    QNStatus get_dither(uint8_t& value) const;
    QNStatus get_encoding_application(const char*& value) const;
    QNStatus get_encoder_comment(const char*& value) const;
    QNStatus get_esdk_version(const char*& value) const;

    // Image properties held in the classical "IMAGE::" records. Pixels given to the pixel
    // getters must already carry the image's bands and data types; only values are filled.
    QNStatus getDimensions(uint32_t& width, uint32_t& height) const;
    // The y resolution is read as minus the stored magnitude (a north-up image stores a positive
    // value); 0 reads as the default. The coordinate is unchanged when a numeric record fails;
    // without a WKT record its WKT is kept.
    QNStatus getGeoCoord(QNIGeoCoord& geo) const;
    // 0 when both hold equal records of every georeference-describing tag, else 1.
    static QNStatus compare_geo_tags(const QNIMetadataDatabase& db1,
                                     const QNIMetadataDatabase& db2);
    // Rebuilds the pixel with the stored colour space and data type, keeping its band count, and
    // derives the precision of integral bands from the dynamic range unless a bits-per-sample
    // record is stored.
    QNStatus getPixelProps(QNIPixel& pixel) const;
    QNStatus getDynamicRange(QNIPixel& min, QNIPixel& max) const;
    QNStatus getBackgroundPixel(QNIPixel& pixel) const;
    QNStatus getNoDataPixel(QNIPixel& pixel) const;
    // A new table owned by the caller, or null without a stored table.
    QNStatus getPixelLookupTable(const QNIPixel& imagePixel, QNIPixelLookupTable*& table) const;
    // The print density; one that is no believable density (isBelievablePrintDensity) is
    // refused as damaged, so that no reader of the record passes it on.
    QNStatus getPrintDensity(float& x, float& y, TIFFResolutionUnit& unit) const;
    // A density a printer or scanner could have: finite, above 0 and at most
    // kMaxPrintDensityPerInch per inch (a density without a unit counts as per inch).
    static constexpr double kMaxPrintDensityPerInch = 1e6;
    static bool isBelievablePrintDensity(double density, TIFFResolutionUnit unit);

    // Areas of interest: polygons in pixel coordinates at a magnification, stored as the records
    // "IMAGE::AOI::<index>::...".
    enum ROIEncodingMethod : int {
        ROI_UNKNOWN = -1,
        ROI_WEIGHT = 0,
        ROI_SHIFT_INNER = 1,
        ROI_SHIFT_OUTER = 2,
    };
    // The point arrays point into the stored records. Null text outputs are not read; the layer
    // is read only when it is not -1 on entry.
    QNStatus get_roi(unsigned short index, const double*& x, const double*& y, unsigned& count,
                     double& magnification, ROIEncodingMethod& method, double& weight,
                     const char** overlay, int& layer, const char** name, const char** comment,
                     const char** url) const;
    // QN_STS_AOI_NOT_RECTANGULAR, with the bounding box, when the area is not a rectangle.
    QNStatus get_roi(unsigned short index, QNIScene& scene, ROIEncodingMethod& method,
                     double& weight, const char** overlay, int& layer, const char** name,
                     const char** comment, const char** url) const;
    // The distinct indices of the stored areas, in order of first appearance; a new array
    // (delete[]) or null when there is none.
    QNStatus get_roi_indices(unsigned short*& indices, unsigned& count) const;

    // The modification flags of "IMAGE::MODIFICATIONS"; 1 (unknown) when there is no record.
    QNStatus get_modifications(unsigned& flags) const;

protected:
    const QNIMetadataDatabase& m_accDatabase;
};

}  // namespace Quenlo
