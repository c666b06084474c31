/*
 * Writes a metadata database to a stream as one big-endian block that BlockParser can read back.
 * write() first collects and sorts pointers to the records, then puts out the version word, a
 * start record, the sorted records and an end record, with optional bytes around them chosen by
 * the flags. Each record goes through writeRecord, which writes the header and hands the values to
 * writeValues for conversion by type. Output goes directly to the stream, so a failure part of the
 * way leaves the bytes written so far.
 */
#include "QNIMetadataClassicalWriter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "QNIMetadataClassicalFormat.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataUtils.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

namespace {

namespace Format = QNIMetadataClassicalFormat;

constexpr uint8_t kStartMarker[2] = {0xFF, 0xD1};
constexpr uint8_t kEndMarker[2] = {0xFF, 0xD2};
constexpr uint8_t kEndWord[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// The framing records are the block's own; a database record of either name would be dropped
// on reading or, for "IMAGE::EOM", end the block early.
bool isFramingName(const char* name) {
    return std::strcmp(name, Format::kStartName) == 0 || std::strcmp(name, Format::kEndName) == 0;
}

// The records to write, in ascending byte-wise name order. Sorting pointers leaves the database
// alone and cannot come out short of records.
std::vector<const QNIMetadataRecord*> recordsToWrite(const QNIMetadataDatabase& db,
                                                     bool keepInputName) {
    // The record holding the input name is matched by its tag name and is kept only when
    // FLAG_INPUT_NAME is set.
    const char* inputName = QNIMetadataUtils::lookupName(QNI_TAG_IMAGE_INPUT_NAME);
    std::vector<const QNIMetadataRecord*> records;
    records.reserve(db.getIndexCount());
    for (unsigned i = 0; i < db.getIndexCount(); ++i) {
        const QNIMetadataRecord* record = nullptr;
        db.getDataByIndex(i, record);
        const char* name = record->getTagName();
        if (isFramingName(name) || (!keepInputName && std::strcmp(name, inputName) == 0)) {
            continue;
        }
        records.push_back(record);
    }
    // strcmp compares bytes as unsigned values, so the order does not depend on the locale. The
    // pointers lead into the database, which must not change until the records are written.
    std::sort(records.begin(), records.end(), [](const auto* a, const auto* b) {
        return std::strcmp(a->getTagName(), b->getTagName()) < 0;
    });
    return records;
}

// Converts values to big-endian in pieces and writes each piece at once.
template <typename T>
QNStatus writeNumbers(QNIOStreamInf& stream, const void* values, uint64_t count) {
    // A piece is 16384 bytes whatever the type, for example 2048 values of 8 bytes. The fixed
    // buffer means that large arrays need no second copy in memory.
    constexpr uint64_t kPerPiece = 16384 / sizeof(T);
    uint8_t piece[kPerPiece * sizeof(T)];
    const uint8_t* from = static_cast<const uint8_t*>(values);
    while (count > 0) {
        // The last piece may be shorter: 5000 values of 8 bytes go out as 2048, 2048 and 904.
        const uint64_t n = std::min(count, kPerPiece);
        for (uint64_t i = 0; i < n; ++i, from += sizeof(T)) {
            T value;
            // Copying through memcpy avoids reading a T from an address that may not be aligned
            // for it.
            std::memcpy(&value, from, sizeof(T));
            QNIOByteOrder::toBytes<true, T>(value, piece + i * sizeof(T));
        }
        const uint32_t bytes = static_cast<uint32_t>(n * sizeof(T));
        if (stream.write(piece, bytes) != bytes) {
            return QN_STS_METADATA_COULD_NOT_WRITE;
        }
        count -= n;
    }
    return QN_STS_SUCCESS;
}

// Here values points to an array of string pointers, not to the characters. Each string is written
// with its NUL, since that is where the reader's readString stops.
QNStatus writeStrings(QNIOStreamInf& stream, const void* values, uint64_t count) {
    const char* const* strings = static_cast<const char* const*>(values);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t len = std::strlen(strings[i]) + 1;  // with its NUL
        // The length is checked before the cast, which would otherwise cut it to 32 bits and write
        // only part of the string.
        if (len > UINT32_MAX || stream.write(strings[i], static_cast<uint32_t>(len)) != len) {
            return QN_STS_METADATA_COULD_NOT_WRITE;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus writeValues(QNIOStreamInf& stream, QNIMetadataDataType type, const void* values,
                     uint64_t count) {
    switch (type) {
        case QNI_METADATA_UINT8:
        case QNI_METADATA_SINT8:
            return writeNumbers<uint8_t>(stream, values, count);
        case QNI_METADATA_UINT16:
        case QNI_METADATA_SINT16:
            return writeNumbers<uint16_t>(stream, values, count);
        // Only the width matters for the byte order, so signed and floating-point values travel as
        // unsigned integers of the same size and keep their bit patterns.
        case QNI_METADATA_UINT32:
        case QNI_METADATA_SINT32:
        case QNI_METADATA_FLOAT32:
            return writeNumbers<uint32_t>(stream, values, count);
        case QNI_METADATA_FLOAT64:
            return writeNumbers<uint64_t>(stream, values, count);
        case QNI_METADATA_ASCII:
            return writeStrings(stream, values, count);
        default:
            return QN_STS_METADATA_COULD_NOT_WRITE;
    }
}

}  // namespace

QNIMetadataClassicalWriter::QNIMetadataClassicalWriter(const QNIMetadataDatabase& database,
                                                       uint64_t flags, QNIOStreamInf& stream)
    : QNIMetadataWriter(database), m_flags(flags), m_stream(stream) {}

QNStatus QNIMetadataClassicalWriter::write() const {
    // The list is built before the first byte goes out, so running out of memory here leaves the
    // stream untouched.
    std::vector<const QNIMetadataRecord*> records;
    try {
        records = recordsToWrite(m_database, (m_flags & FLAG_INPUT_NAME) != 0);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNIOStreamWriter<true> out(m_stream);
    if ((m_flags & FLAG_MARKERS) && out.writeBytes(kStartMarker, 2) != QN_STS_SUCCESS) {
        return QN_STS_FAILURE;
    }
    // The reader starts at this version word, so a start marker has to be consumed before it is
    // called. The zero word after it is read and ignored there.
    if (out.write(Format::kVersion) != QN_STS_SUCCESS || out.write(uint16_t(0)) != QN_STS_SUCCESS) {
        return QN_STS_METADATA_COULD_NOT_WRITE;
    }

    // The start and end records each carry a single 1. The reader goes by their names and does not
    // store them.
    const uint16_t one = 1;
    QNStatus status = writeRecord(QNIMetadataRecord(Format::kStartName, QNI_METADATA_UINT16, &one));
    for (size_t i = 0; status == QN_STS_SUCCESS && i < records.size(); ++i) {
        status = writeRecord(*records[i]);
    }
    if (status == QN_STS_SUCCESS) {
        status = writeRecord(QNIMetadataRecord(Format::kEndName, QNI_METADATA_UINT16, &one));
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }

    // Markers take precedence: when both flags are set, the end marker is written and the end word
    // is not.
    if (m_flags & FLAG_MARKERS) {
        return out.writeBytes(kEndMarker, 2) == QN_STS_SUCCESS ? QN_STS_SUCCESS : QN_STS_FAILURE;
    }
    if ((m_flags & FLAG_END_WORD) && out.writeBytes(kEndWord, 4) != QN_STS_SUCCESS) {
        return QN_STS_METADATA_COULD_NOT_WRITE;
    }
    return QN_STS_SUCCESS;
}

// The field order is fixed by BlockParser::readRecord: length, name with NUL, type code, value
// count, number of dimensions, the dimensions, then the values.
QNStatus QNIMetadataClassicalWriter::writeRecord(const QNIMetadataRecord& record) const {
    const char* name = record.getTagName();
    unsigned numDims = 0;
    const uint32_t* dims = nullptr;
    const void* values = record.getArrayData(numDims, dims);
    // Refused before anything is written: the reader would take an empty name for the end of the
    // block and refuses more than 10 dimensions, so the block could not be read back whole.
    const size_t nameLen = std::strlen(name);
    if (nameLen == 0 || numDims > Format::kMaxDims || nameLen > UINT32_MAX - 64) {
        return QN_STS_METADATA_COULD_NOT_WRITE;
    }
    // Starting at 1 makes a record without dimensions a single value, and dimensions 2 and 3 give
    // 6. A dimension of 0 gives 0, so only the header is written, a form that readShape accepts.
    uint64_t product = 1;
    for (unsigned i = 0; i < numDims; ++i) {
        product *= dims[i];
    }

    QNIOStreamWriter<true> out(m_stream);
    // Counts the name without its NUL, the dimensions and the three words for code, count and
    // number of dimensions, but not the values: a 2-letter name with 2 dimensions gives 2 + 8 + 12
    // = 22. At most 52 is added to the name length, so the limit checked above keeps the sum
    // within 32 bits.
    const uint32_t length = static_cast<uint32_t>(nameLen + 4 * numDims + 12);
    const QNIMetadataDataType type = record.getDataType();
    const uint32_t code = Format::typeCode(type);
    bool ok = out.write(length) == QN_STS_SUCCESS &&
              out.writeBytes(name, static_cast<uint32_t>(nameLen + 1)) == QN_STS_SUCCESS &&
              out.write(code) == QN_STS_SUCCESS &&
              out.write(static_cast<uint32_t>(product)) == QN_STS_SUCCESS &&
              out.write(static_cast<uint32_t>(numDims)) == QN_STS_SUCCESS;
    for (unsigned i = 0; ok && i < numDims; ++i) {
        ok = out.write(dims[i]) == QN_STS_SUCCESS;
    }
    if (!ok || code == Format::kInvalidTypeCode) {
        return QN_STS_METADATA_COULD_NOT_WRITE;
    }
    if (product < 1 || values == nullptr) {
        return QN_STS_SUCCESS;
    }
    return writeValues(m_stream, type, values, product);
}

}  // namespace Quenlo
