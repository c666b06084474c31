/*
 * Turns typed values into metadata records and stores them in the database the editor refers to. A
 * tag is first looked up as a name; the name, the value's address and the data type belonging to
 * its C++ type then form a temporary record, which replace() copies over any record of that name.
 * Setters for fixed tags only choose the tag and the value type and go through the same typed
 * setters, so the argument checks sit in three small helpers. Removal differs in that an absent
 * record counts as success.
 */
#include "QNIMetadataEditor.h"

#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataTypedValue.h"
#include "QNIMetadataUtils.h"

namespace Quenlo {

QNStatus QNIMetadataEditor::replaceRecord(const QNIMetadataRecord& record) {
    return m_edDatabase.replace(record);
}

QNStatus QNIMetadataEditor::removeIfPresent(QNIMetadataTag tag) {
    return removeIfPresent(QNIMetadataUtils::lookupName(tag));
}

QNStatus QNIMetadataEditor::removeIfPresent(const char* name) {
    // The test comes first because remove() reports a missing record as an error. A null name is
    // never found, so a tag without a name gives success here, while the setters refuse it.
    return m_edDatabase.has(name) ? m_edDatabase.remove(name) : QN_STS_SUCCESS;
}

namespace {

template <typename T>
QNStatus setScalar(QNIMetadataDatabase& db, const char* name, T value) {
    // Tag overloads pass on whatever lookupName() gave, so a tag without a name is stopped here,
    // before a record is built from a null name.
    if (name == nullptr) {
        return QN_STS_METADATA_TAG_NOT_FOUND;
    }
    // The record is given the address of the parameter, which lives until replace() has returned.
    // For a string, T is const char*, so this is the address of the pointer and not of the
    // characters.
    return db.replace(QNIMetadataRecord(name, QNIMetadataTypedValue<T>::dataType, &value));
}

template <typename T>
QNStatus setVector(QNIMetadataDatabase& db, const char* name, const T* values, unsigned count) {
    if (name == nullptr) {
        return QN_STS_METADATA_TAG_NOT_FOUND;
    }
    // A null array passes only with a count of 0; null with a count of 3 is refused before the
    // database is touched.
    if (values == nullptr && count > 0) {
        return QN_STS_BAD_PARAMETER;
    }
    return db.replace(QNIMetadataRecord(name, QNIMetadataTypedValue<T>::dataType, values, count));
}

QNStatus setString(QNIMetadataDatabase& db, const char* name, const char* value) {
    // Tested before the name, so a call with both null gives QN_STS_BAD_PARAMETER.
    if (value == nullptr) {
        return QN_STS_BAD_PARAMETER;
    }
    return setScalar(db, name, value);
}

}  // namespace

// One use defines four overloads of set_SUFFIX: by tag or by name, each for one value or for an
// array with a count. T also selects the stored data type through QNIMetadataTypedValue<T>, so it
// must be a type that template covers.
#define QN_METADATA_EDITOR_TYPED(SUFFIX, T)                                                       \
    QNStatus QNIMetadataEditor::set_##SUFFIX(QNIMetadataTag tag, T value) {                       \
        return setScalar(m_edDatabase, QNIMetadataUtils::lookupName(tag), value);                 \
    }                                                                                             \
    QNStatus QNIMetadataEditor::set_##SUFFIX(const char* name, T value) {                         \
        return setScalar(m_edDatabase, name, value);                                              \
    }                                                                                             \
    QNStatus QNIMetadataEditor::set_##SUFFIX(QNIMetadataTag tag, const T* values,                 \
                                             unsigned count) {                                    \
        return setVector(m_edDatabase, QNIMetadataUtils::lookupName(tag), values, count);         \
    }                                                                                             \
    QNStatus QNIMetadataEditor::set_##SUFFIX(const char* name, const T* values, unsigned count) { \
        return setVector(m_edDatabase, name, values, count);                                      \
    }

// The header declares these overloads by hand, so another line here needs its four declarations
// there.
QN_METADATA_EDITOR_TYPED(uint8, uint8_t)
QN_METADATA_EDITOR_TYPED(sint8, int8_t)
QN_METADATA_EDITOR_TYPED(uint16, uint16_t)
QN_METADATA_EDITOR_TYPED(sint16, int16_t)
QN_METADATA_EDITOR_TYPED(uint32, uint32_t)
QN_METADATA_EDITOR_TYPED(sint32, int32_t)
QN_METADATA_EDITOR_TYPED(float, float)
QN_METADATA_EDITOR_TYPED(double, double)

#undef QN_METADATA_EDITOR_TYPED

QNStatus QNIMetadataEditor::set_string(QNIMetadataTag tag, const char* value) {
    return setString(m_edDatabase, QNIMetadataUtils::lookupName(tag), value);
}

QNStatus QNIMetadataEditor::set_string(const char* name, const char* value) {
    return setString(m_edDatabase, name, value);
}

QNStatus QNIMetadataEditor::set_pcs(uint16_t value) {
    return set_uint16(QNI_TAG_GEO_ProjectedCSTypeGeoKey, value);
}

QNStatus QNIMetadataEditor::set_datum(uint16_t value) {
    return set_uint16(QNI_TAG_GEO_HORIZONTAL_DATUM, value);
}

QNStatus QNIMetadataEditor::set_units(uint16_t value) {
    return set_uint16(QNI_TAG_IMAGE_HORIZONTAL_UNITS, value);
}

QNStatus QNIMetadataEditor::set_z_res(double value) {
    return set_double(QNI_TAG_IMAGE_Z_RESOLUTION, value);
}

QNStatus QNIMetadataEditor::set_comment(const char* value) {
    return set_string(QNI_TAG_ASCII_COMMENT, value);
}

QNStatus QNIMetadataEditor::set_input_format(const char* value) {
    return set_string(QNI_TAG_IMAGE_INPUT_FORMAT, value);
}

QNStatus QNIMetadataEditor::setInputName(const char* value) {
    return set_string(QNI_TAG_IMAGE_INPUT_NAME, value);
}

QNStatus QNIMetadataEditor::removeInputName() { return removeIfPresent(QNI_TAG_IMAGE_INPUT_NAME); }

// A double holds whole byte counts exactly up to 2^53, well past the 4 GiB limit of a 32-bit
// record.
QNStatus QNIMetadataEditor::set_input_file_size(double bytes) {
    return set_double(QNI_TAG_IMAGE_INPUT_FILE_SIZE, bytes);
}

// The count is fixed, so `three` must point to at least three ints. Null is refused in
// setVector(), but a shorter array cannot be noticed.
QNStatus QNIMetadataEditor::set_compression_version(const int* three) {
    return set_sint32(QNI_TAG_IMAGE_COMPRESSION_VERSION, three, 3);
}

QNStatus QNIMetadataEditor::set_creation_date(const char* value) {
    return set_string(QNI_TAG_IMAGE_CREATION_DATE, value);
}

QNStatus QNIMetadataEditor::set_target_compression_ratio(float value) {
    return set_float(QNI_TAG_IMAGE_TARGET_COMPRESSION_RATIO, value);
}

QNStatus QNIMetadataEditor::set_compression_nlev(uint32_t value) {
    return set_uint32(QNI_TAG_IMAGE_COMPRESSION_NLEV, value);
}

QNStatus QNIMetadataEditor::set_compression_weight(float value) {
    return set_float(QNI_TAG_IMAGE_COMPRESSION_WEIGHT, value);
}

QNStatus QNIMetadataEditor::set_compression_kweight(float value) {
    return set_float(QNI_TAG_IMAGE_COMPRESSION_KWEIGHT, value);
}

QNStatus QNIMetadataEditor::set_compression_gamma(float value) {
    return set_float(QNI_TAG_IMAGE_COMPRESSION_GAMMA, value);
}

QNStatus QNIMetadataEditor::set_compression_block_size(uint32_t value) {
    return set_uint32(QNI_TAG_IMAGE_COMPRESSION_BLOCK_SIZE, value);
}

QNStatus QNIMetadataEditor::set_dither() { return set_uint8(QNI_TAG_IMAGE_NO_DITHER, uint8_t(0)); }

QNStatus QNIMetadataEditor::set_encoding_application(const char* value) {
    return set_string(QNI_TAG_IMAGE_ENCODING_APPLICATION, value);
}

QNStatus QNIMetadataEditor::set_encoder_comment(const char* value) {
    return set_string(QNI_TAG_IMAGE_ENCODING_COMMENT, value);
}

QNStatus QNIMetadataEditor::set_file_format(const char* value) {
    return set_string(QNI_TAG_IMAGE_FORMAT, value);
}

}  // namespace Quenlo
