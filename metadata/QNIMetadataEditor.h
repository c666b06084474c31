#pragma once

#include <cstdint>

#include "QNIMetadataAcc.h"
#include "QNIMetadataTag.h"
#include "QNStatus.h"
#include "TIFFResolutionUnit.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIImage;
class QNIMetadataDatabase;
class QNIMetadataRecord;
class QNIPixel;
class QNIPixelLookupTable;
class QNIScene;

// Writes typed records into a database; every read of QNIMetadataAcc is available too. A setter
// replaces any record of the same name whole and never fails because the name exists; when it
// fails, the record it was replacing stays. A tag without a table name gives
// QN_STS_METADATA_TAG_NOT_FOUND. A null string gives 3. The database must outlive the editor.
class QNIMetadataEditor : public QNIMetadataAcc {
public:
    explicit QNIMetadataEditor(QNIMetadataDatabase& database)
        : QNIMetadataAcc(database), m_edDatabase(database) {}

    // Scalars.
    QNStatus set_uint8(QNIMetadataTag tag, uint8_t value);
    QNStatus set_uint8(const char* name, uint8_t value);
    QNStatus set_sint8(QNIMetadataTag tag, int8_t value);
    QNStatus set_sint8(const char* name, int8_t value);
    QNStatus set_uint16(QNIMetadataTag tag, uint16_t value);
    QNStatus set_uint16(const char* name, uint16_t value);
    QNStatus set_sint16(QNIMetadataTag tag, int16_t value);
    QNStatus set_sint16(const char* name, int16_t value);
    QNStatus set_uint32(QNIMetadataTag tag, uint32_t value);
    QNStatus set_uint32(const char* name, uint32_t value);
    QNStatus set_sint32(QNIMetadataTag tag, int32_t value);
    QNStatus set_sint32(const char* name, int32_t value);
    QNStatus set_float(QNIMetadataTag tag, float value);
    QNStatus set_float(const char* name, float value);
    QNStatus set_double(QNIMetadataTag tag, double value);
    QNStatus set_double(const char* name, double value);
    QNStatus set_string(QNIMetadataTag tag, const char* value);
    QNStatus set_string(const char* name, const char* value);

    // Vectors of `count` values (copied; 0 allowed).
    QNStatus set_uint8(QNIMetadataTag tag, const uint8_t* values, unsigned count);
    QNStatus set_uint8(const char* name, const uint8_t* values, unsigned count);
    QNStatus set_sint8(QNIMetadataTag tag, const int8_t* values, unsigned count);
    QNStatus set_sint8(const char* name, const int8_t* values, unsigned count);
    QNStatus set_uint16(QNIMetadataTag tag, const uint16_t* values, unsigned count);
    QNStatus set_uint16(const char* name, const uint16_t* values, unsigned count);
    QNStatus set_sint16(QNIMetadataTag tag, const int16_t* values, unsigned count);
    QNStatus set_sint16(const char* name, const int16_t* values, unsigned count);
    QNStatus set_uint32(QNIMetadataTag tag, const uint32_t* values, unsigned count);
    QNStatus set_uint32(const char* name, const uint32_t* values, unsigned count);
    QNStatus set_sint32(QNIMetadataTag tag, const int32_t* values, unsigned count);
    QNStatus set_sint32(const char* name, const int32_t* values, unsigned count);
    QNStatus set_float(QNIMetadataTag tag, const float* values, unsigned count);
    QNStatus set_float(const char* name, const float* values, unsigned count);
    QNStatus set_double(QNIMetadataTag tag, const double* values, unsigned count);
    QNStatus set_double(const char* name, const double* values, unsigned count);

    // Single values of fixed tags.
    QNStatus set_pcs(uint16_t value);
    QNStatus set_datum(uint16_t value);
    QNStatus set_units(uint16_t value);
    QNStatus set_z_res(double value);
    QNStatus set_comment(const char* value);
    QNStatus set_input_format(const char* value);
    QNStatus setInputName(const char* value);
    // 0 also when there is no such record.
    QNStatus removeInputName();
    QNStatus set_input_file_size(double bytes);
    QNStatus set_compression_version(const int* three);
    QNStatus set_creation_date(const char* value);
    QNStatus set_target_compression_ratio(float value);
    QNStatus set_compression_nlev(uint32_t value);
    QNStatus set_compression_weight(float value);
    QNStatus set_compression_kweight(float value);
    QNStatus set_compression_gamma(float value);
    QNStatus set_compression_block_size(uint32_t value);
    // Stores 0 in "IMAGE::NO_DITHER".
    QNStatus set_dither();
    QNStatus set_encoding_application(const char* value);
    QNStatus set_encoder_comment(const char* value);
    QNStatus set_file_format(const char* value);

    // Image properties as classical "IMAGE::" records. A multi-record setter stops at the first
    // failing record, keeping those written before it; removers take whichever records exist.
    QNStatus setDimensions(uint32_t width, uint32_t height);
    QNStatus removeDimensions();
    // Also removes stored rotation and WKT records the coordinate does not have, so a later
    // read cannot return a stale rotation or WKT.
    QNStatus setGeoCoord(const QNIGeoCoord& geo);
    QNStatus removeGeoCoord();
    QNStatus setPixelProps(const QNIPixel& pixel, bool forceBitsPerSample);
    QNStatus setPixelBPS(const QNIPixel& pixel, bool force);
    QNStatus removePixelProps();
    // 3 when the pixels have no bands or differ in band count.
    QNStatus setDynamicRange(const QNIPixel& min, const QNIPixel& max);
    QNStatus removeDynamicRange();
    // One value per band of the pixel in each array.
    QNStatus setStatistics(const QNIPixel& pixel, const double* mean, const double* deviation,
                           const double* minimum, const double* maximum);
    QNStatus setQuantizationScale(const float* scales, unsigned short count);
    // QN_STS_UNSUPPORTED_DATATYPE for a pixel whose bands differ in data type.
    QNStatus setBackgroundPixel(const QNIPixel& pixel);
    QNStatus removeBackgroundPixel();
    QNStatus setNoDataPixel(const QNIPixel& pixel);
    QNStatus removeNoDataPixel();
    // Only tables of three 8-bit bands without alpha (QN_STS_INVALID_ARGUMENT otherwise).
    QNStatus setPixelLookupTable(const QNIPixelLookupTable& table);
    QNStatus removePixelLookupTable();
    QNStatus setPrintDensity(float x, float y, TIFFResolutionUnit unit);
    QNStatus removePrintDensity();
    QNStatus removeClassicalMetadata();
    // Writes the classical records of an image: dimensions, pixel properties, and, where the
    // image has them, dynamic range, lookup table, background and no-data pixels and an
    // explicit geo coordinate; stops at the first failure. Implemented by the pipeline module,
    // which knows images.
    QNStatus setClassicalMetadata(const QNIImage& image);

    // Areas of interest. Null texts leave their records, empty ones remove them; a count of 0
    // gives 1 and writes nothing.
    QNStatus set_roi(unsigned short index, const double* x, const double* y, unsigned count,
                     double magnification, ROIEncodingMethod method, double weight,
                     const char* overlay, int layer, const char* name, const char* comment,
                     const char* url);
    // The scene's four corners: upper-left, upper-right, lower-left, lower-right.
    QNStatus set_roi(unsigned short index, const QNIScene& scene, ROIEncodingMethod method,
                     double weight, const char* overlay, int layer, const char* name,
                     const char* comment, const char* url);
    // Writes at the first index that holds no area (a non-rectangular one is never overwritten).
    QNStatus add_roi(unsigned short& index, const QNIScene& scene, ROIEncodingMethod method,
                     double weight, const char* overlay, int layer, const char* name,
                     const char* comment, const char* url);
    // Clips every stored area to the scene and moves it to the scene's origin.
    QNStatus crop_roi(const QNIScene& scene);

    // Stores the modification flags as their words.
    QNStatus set_modifications(unsigned flags);
    // Stores the library's version text, 70 characters padded with blanks.
    QNStatus set_esdk_version();

protected:
    // Puts a copy of `record` in place of any record of its name, keeping the old one on failure.
    QNStatus replaceRecord(const QNIMetadataRecord& record);
    // Removes the record when present; 0 when it is absent.
    QNStatus removeIfPresent(QNIMetadataTag tag);
    QNStatus removeIfPresent(const char* name);

    QNIMetadataDatabase& m_edDatabase;
};

}  // namespace Quenlo
