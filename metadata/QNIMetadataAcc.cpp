/*
 * Looks up metadata records in the database and hands their contents out as typed values. Each
 * getter here ends in one of three helpers, for scalars, vectors or widened integers, which find
 * the record, check its data type and shape, and only then write the output. Tags are turned into
 * names first, so both forms of a getter share one lookup. The fixed-tag getters only choose a tag
 * and a type. The sole state is the reference to the database, so no getter depends on an earlier
 * call.
 */
#include "QNIMetadataAcc.h"

#include <cstring>

#include "QNIMetadataDatabase.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataTypedValue.h"
#include "QNIMetadataUtils.h"

namespace Quenlo {

namespace {

// T alone decides which stored type is accepted, through QNIMetadataTypedValue<T>::dataType. The
// type is tested before the shape, so a vector of another type reports a mismatch, not a wrong
// number of values.
template <typename T>
QNStatus getScalar(const QNIMetadataDatabase& db, const char* name, T& value) {
    const QNIMetadataRecord* record = nullptr;
    QNStatus status = db.get(name, record);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (record->getDataType() != QNIMetadataTypedValue<T>::dataType) {
        return QN_STS_METADATA_DATATYPE_MISMATCH;
    }
    if (!record->isScalar()) {
        return QN_STS_METADATA_UNEXPECTED_NUM_VALUES;
    }
    // The type check above is what makes sizeof(T) the right number of bytes. For T = const char*
    // the bytes copied are the pointer, not the characters, so the text still belongs to the
    // record.
    std::memcpy(&value, record->getScalarData(), sizeof(T));
    return QN_STS_SUCCESS;
}

template <typename T>
QNStatus getVector(const QNIMetadataDatabase& db, const char* name, const T*& values,
                   unsigned& count) {
    const QNIMetadataRecord* record = nullptr;
    QNStatus status = db.get(name, record);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (record->getDataType() != QNIMetadataTypedValue<T>::dataType) {
        return QN_STS_METADATA_DATATYPE_MISMATCH;
    }
    // The length goes into a local first, because getVectorData runs before the shape is known.
    // The caller's pointer and count change together, after the last check.
    unsigned n = 0;
    const void* data = record->getVectorData(n);
    if (!record->isVector()) {
        return QN_STS_METADATA_UNEXPECTED_NUM_VALUES;
    }
    values = static_cast<const T*>(data);
    count = n;
    return QN_STS_SUCCESS;
}

// Reads the bytes as T before converting, so the sign of the stored type decides the result: the
// byte 0xFF gives 255 as uint8_t and -1 as int8_t. T must match the record's data type, which the
// switch in getAsInt ensures.
template <typename T>
int widen(const void* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return static_cast<int>(v);
}

QNStatus getAsInt(const QNIMetadataDatabase& db, const char* name, int& value) {
    const QNIMetadataRecord* record = nullptr;
    QNStatus status = db.get(name, record);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    // Unlike in getScalar, the shape is tested first: a vector of floats gives the wrong-number
    // status here, while a scalar float passes this test and is refused by the default case below.
    if (!record->isScalar()) {
        return QN_STS_METADATA_UNEXPECTED_NUM_VALUES;
    }
    const void* data = record->getScalarData();
    switch (record->getDataType()) {
        case QNI_METADATA_UINT8:
            value = widen<uint8_t>(data);
            break;
        case QNI_METADATA_SINT8:
            value = widen<int8_t>(data);
            break;
        case QNI_METADATA_UINT16:
            value = widen<uint16_t>(data);
            break;
        case QNI_METADATA_SINT16:
            value = widen<int16_t>(data);
            break;
        // 32-bit values are taken bit for bit, so 4294967295 reads as -1.
        case QNI_METADATA_UINT32:
        case QNI_METADATA_SINT32:
            value = widen<int32_t>(data);
            break;
        default:
            return QN_STS_METADATA_DATATYPE_MISMATCH;
    }
    return QN_STS_SUCCESS;
}

// The helpers above search by name only, so the tag overloads pass through here and find the same
// record as a call with that name.
const char* nameOf(QNIMetadataTag tag) { return QNIMetadataUtils::lookupName(tag); }

}  // namespace

// Defines the four overloads of one getter: scalar and vector, each by tag and by name. The count
// argument is what separates a vector call from a scalar one. T must be a type for which
// QNIMetadataTypedValue has a dataType.
#define QN_METADATA_ACC_TYPED(SUFFIX, T)                                                         \
    QNStatus QNIMetadataAcc::get_##SUFFIX(QNIMetadataTag tag, T& value) const {                  \
        return getScalar(m_accDatabase, nameOf(tag), value);                                     \
    }                                                                                            \
    QNStatus QNIMetadataAcc::get_##SUFFIX(const char* name, T& value) const {                    \
        return getScalar(m_accDatabase, name, value);                                            \
    }                                                                                            \
    QNStatus QNIMetadataAcc::get_##SUFFIX(QNIMetadataTag tag, const T*& values, unsigned& count) \
        const {                                                                                  \
        return getVector(m_accDatabase, nameOf(tag), values, count);                             \
    }                                                                                            \
    QNStatus QNIMetadataAcc::get_##SUFFIX(const char* name, const T*& values, unsigned& count)   \
        const {                                                                                  \
        return getVector(m_accDatabase, name, values, count);                                    \
    }

// Each pair must agree with the declarations in the class, since these lines define members
// declared there.
QN_METADATA_ACC_TYPED(uint8, uint8_t)
QN_METADATA_ACC_TYPED(sint8, int8_t)
QN_METADATA_ACC_TYPED(uint16, uint16_t)
QN_METADATA_ACC_TYPED(sint16, int16_t)
QN_METADATA_ACC_TYPED(uint32, uint32_t)
QN_METADATA_ACC_TYPED(sint32, int32_t)
QN_METADATA_ACC_TYPED(float, float)
QN_METADATA_ACC_TYPED(double, double)

#undef QN_METADATA_ACC_TYPED

QNStatus QNIMetadataAcc::get_string(QNIMetadataTag tag, const char*& value) const {
    // Only scalar text is served: a record holding several strings is refused by the shape check
    // in getScalar. The text is not copied.
    return getScalar(m_accDatabase, nameOf(tag), value);
}

QNStatus QNIMetadataAcc::get_string(const char* name, const char*& value) const {
    return getScalar(m_accDatabase, name, value);
}

QNStatus QNIMetadataAcc::get_as_int(QNIMetadataTag tag, int& value) const {
    return getAsInt(m_accDatabase, nameOf(tag), value);
}

QNStatus QNIMetadataAcc::get_as_int(const char* name, int& value) const {
    return getAsInt(m_accDatabase, name, value);
}

// The stored type must be exactly the one asked for. A code stored as a 32-bit integer is reported
// as a mismatch even if its value would fit 16 bits.
QNStatus QNIMetadataAcc::get_pcs(uint16_t& value) const {
    return get_uint16(QNI_TAG_GEO_ProjectedCSTypeGeoKey, value);
}

QNStatus QNIMetadataAcc::get_datum(uint16_t& value) const {
    return get_uint16(QNI_TAG_GEO_HORIZONTAL_DATUM, value);
}

QNStatus QNIMetadataAcc::get_units(uint16_t& value) const {
    return get_uint16(QNI_TAG_IMAGE_HORIZONTAL_UNITS, value);
}

QNStatus QNIMetadataAcc::get_z_res(double& value) const {
    return get_double(QNI_TAG_IMAGE_Z_RESOLUTION, value);
}

QNStatus QNIMetadataAcc::get_comment(const char*& value) const {
    return get_string(QNI_TAG_ASCII_COMMENT, value);
}

QNStatus QNIMetadataAcc::get_input_format(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_INPUT_FORMAT, value);
}

QNStatus QNIMetadataAcc::getInputName(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_INPUT_NAME, value);
}

// The size is stored as a double, which holds whole byte counts exactly up to 9007199254740992 (2
// to the power 53).
QNStatus QNIMetadataAcc::get_input_file_size(double& bytes) const {
    return get_double(QNI_TAG_IMAGE_INPUT_FILE_SIZE, bytes);
}

QNStatus QNIMetadataAcc::get_compression_version(const int*& values) const {
    unsigned count = 0;
    const int32_t* stored = nullptr;
    QNStatus status = get_sint32(QNI_TAG_IMAGE_COMPRESSION_VERSION, stored, count);
    // The pointer is handed over only on success, so a failed call leaves the caller's as it was.
    // The length is dropped here and not compared with anything, so a shorter vector also
    // succeeds.
    if (status == QN_STS_SUCCESS) {
        values = stored;
    }
    return status;
}

QNStatus QNIMetadataAcc::get_creation_date(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_CREATION_DATE, value);
}

QNStatus QNIMetadataAcc::get_target_compression_ratio(float& value) const {
    return get_float(QNI_TAG_IMAGE_TARGET_COMPRESSION_RATIO, value);
}

QNStatus QNIMetadataAcc::get_compression_nlev(uint32_t& value) const {
    return get_uint32(QNI_TAG_IMAGE_COMPRESSION_NLEV, value);
}

QNStatus QNIMetadataAcc::get_compression_weight(float& value) const {
    return get_float(QNI_TAG_IMAGE_COMPRESSION_WEIGHT, value);
}

QNStatus QNIMetadataAcc::get_compression_kweight(float& value) const {
    return get_float(QNI_TAG_IMAGE_COMPRESSION_KWEIGHT, value);
}

QNStatus QNIMetadataAcc::get_compression_gamma(float& value) const {
    return get_float(QNI_TAG_IMAGE_COMPRESSION_GAMMA, value);
}

QNStatus QNIMetadataAcc::get_compression_block_size(uint32_t& value) const {
    return get_uint32(QNI_TAG_IMAGE_COMPRESSION_BLOCK_SIZE, value);
}

QNStatus QNIMetadataAcc::get_dither(uint8_t& value) const {
    return get_uint8(QNI_TAG_IMAGE_NO_DITHER, value);
}

QNStatus QNIMetadataAcc::get_encoding_application(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_ENCODING_APPLICATION, value);
}

QNStatus QNIMetadataAcc::get_encoder_comment(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_ENCODING_COMMENT, value);
}

QNStatus QNIMetadataAcc::get_esdk_version(const char*& value) const {
    return get_string(QNI_TAG_IMAGE_QNI_ESDK_VERSION, value);
}

}  // namespace Quenlo
