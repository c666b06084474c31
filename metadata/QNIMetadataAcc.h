#pragma once

#include <cstdint>

#include "QNIMetadataTag.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Reads the records of a database as typed values. A getter never converts between data types
// (only get_as_int widens the integer types) and writes its outputs only on success: 50503 when
// the record is absent, 50021 for another data type, 50029 for another shape. Pointers handed
// out point into the stored record. The database must outlive the accessor.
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

protected:
    const QNIMetadataDatabase& m_accDatabase;
};

}  // namespace Quenlo
