/*
 * Converts a packet's type, sub-types, image number and version to and from the variable-length
 * header in front of its body. The second header byte, the package byte, gives the widths of the
 * number fields; parsePackageByte decodes it for reading, and computePackageByte builds it for
 * writing and measuring. Writing takes two steps: writeHeader puts a placeholder length and
 * reports its position, and rewriteHeader fills in the real length once it is known. Equality
 * honours wildcards, so a type can also serve as a search pattern.
 */
#include "QG3PacketType.h"

#include <cstdio>
#include <new>

#include "QG3Status.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr uint8_t kVersionBit = 0x40;
constexpr uint8_t kReservedBits = 0xB0;  // bits 4, 5 and 7 of byte 0
constexpr uint8_t kImageHighBit = 0x08;
constexpr uint8_t kImageBit = 0x04;
// Written headers use the eight-byte length field whatever the value, so rewriteHeader can fill it
// in without moving other bytes.
constexpr uint8_t kLengthCode8 = 0x03;

// Width code of a sub-type field: 0 absent, 1 one byte, 2 two bytes, 3 four bytes.
uint8_t smallestWidthCode(uint32_t value) {
    if (value == 0) return 0;
    if (value < 256) return 1;
    if (value < 65536) return 2;
    return 3;
}

constexpr uint8_t kFieldWidth[4] = {0, 1, 2, 4};
constexpr uint8_t kLengthWidth[4] = {1, 2, 4, 8};

// All ones matches anything on either side, so equality is not transitive: 5 and 6 both match
// 0xFFFFFFFF but not each other. Types compared this way cannot key a sorted or hashed container.
bool matches(uint32_t a, uint32_t b) { return a == b || a == 0xFFFFFFFFu || b == 0xFFFFFFFFu; }

QNStatus readField(QNIOStreamReader<true>& reader, uint8_t width, uint64_t& value) {
    value = 0;
    switch (width) {
        // An absent field reads as 0 without touching the stream, the counterpart of
        // computePackageByte giving a zero value no bytes.
        case 0:
            return QN_STS_SUCCESS;
        case 1: {
            uint8_t v;
            if (reader.read(v) != 0) return QN_STS_QG3_READ;
            value = v;
            return QN_STS_SUCCESS;
        }
        case 2: {
            uint16_t v;
            if (reader.read(v) != 0) return QN_STS_QG3_READ;
            value = v;
            return QN_STS_SUCCESS;
        }
        case 4: {
            uint32_t v;
            if (reader.read(v) != 0) return QN_STS_QG3_READ;
            value = v;
            return QN_STS_SUCCESS;
        }
        default: {
            uint64_t v;
            if (reader.read(v) != 0) return QN_STS_QG3_READ;
            value = v;
            return QN_STS_SUCCESS;
        }
    }
}

QNStatus writeField(QNIOStreamWriter<true>& writer, uint8_t width, uint32_t value) {
    QNStatus status = QN_STS_SUCCESS;
    // The narrowing loses nothing, because the width was chosen from the same value; width 0
    // writes nothing.
    if (width == 1) status = writer.write(uint8_t(value));
    if (width == 2) status = writer.write(uint16_t(value));
    if (width == 4) status = writer.write(value);
    return status == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

}  // namespace

QG3PacketType::QG3PacketType(QG3PacketTypeEnum type, uint32_t subType, uint32_t subSubType,
                             uint32_t imageNumber, uint8_t major, uint8_t minor)
    : m_type(type),
      m_major(major),
      m_minor(minor),
      m_subType(subType),
      m_subSubType(subSubType),
      m_imageNumber(imageNumber) {}

DBObjectType* QG3PacketType::createCopy() const {
    QG3PacketType* copy = new (std::nothrow) QG3PacketType(*this);
    if (copy && !m_locationKnown) {
        copy->m_headerOffset = 0;
        copy->m_headerLength = 0;
    }
    return copy;
}

bool QG3PacketType::operator==(const DBObjectType& other) const {
    const QG3PacketType* type = dynamic_cast<const QG3PacketType*>(&other);
    return type && *this == *type;
}

// Neither the version nor the high image number takes part.
bool QG3PacketType::operator==(const QG3PacketType& other) const {
    return (m_type == other.m_type || m_type == QG3_PACKET_ANY || other.m_type == QG3_PACKET_ANY) &&
           matches(m_subType, other.m_subType) && matches(m_subSubType, other.m_subSubType) &&
           matches(m_imageNumber, other.m_imageNumber);
}

void QG3PacketType::parsePackageByte(uint8_t packageByte, FieldWidths& widths) {
    // For example, 0x47 splits into 01, 00, 0, 1 and 11: a one-byte sub-type, no sub-sub-type, no
    // high image number, a four-byte image number and an eight-byte length.
    widths.subType = kFieldWidth[(packageByte >> 6) & 3];
    widths.subSubType = kFieldWidth[(packageByte >> 4) & 3];
    widths.imageNumberHigh = (packageByte & kImageHighBit) ? 4 : 0;
    widths.imageNumber = (packageByte & kImageBit) ? 4 : 0;
    widths.length = kLengthWidth[packageByte & 3];
}

uint8_t QG3PacketType::computePackageByte(const QG3PacketType& type, FieldWidths& widths) {
    uint8_t packageByte = uint8_t(smallestWidthCode(type.m_subType) << 6 |
                                  smallestWidthCode(type.m_subSubType) << 4 | kLengthCode8);
    if (type.m_imageNumberHigh != 0) packageByte |= kImageHighBit;
    if (type.m_imageNumber != 0) packageByte |= kImageBit;
    // The widths are decoded from the finished byte, so the two cannot disagree. Sub-type 4,
    // sub-sub-type 0 and image 7 without a high number give 0x40 | 0x04 | 0x03 = 0x47.
    parsePackageByte(packageByte, widths);
    return packageByte;
}

int64_t QG3PacketType::computeHeaderLength() const {
    FieldWidths w;
    computePackageByte(*this, w);
    const int versionBytes = (m_major != 0 || m_minor != 0) ? 2 : 0;
    // Must agree with what writeHeader emits: for package byte 0x47 that is 2 + 1 + 4 + 8 = 15
    // bytes, or 17 with a version.
    return 2 + w.subType + w.subSubType + w.imageNumberHigh + w.imageNumber + versionBytes +
           w.length;
}

void QG3PacketType::describe(char* text, size_t size) const {
    static const char* const kNames[] = {"raw",      "header",   "metadata", "type 3",
                                         "planeset", "security", "contents", "qg2"};
    // A header can carry type numbers up to 15, beyond the eight names.
    const char* name = (m_type >= 0 && m_type < 8) ? kNames[m_type] : "unknown";
    if (m_type == QG3_PACKET_METADATA) {
        std::snprintf(text, size, "%s packet (sub-type %u) of image %u", name, m_subType,
                      m_imageNumber);
    } else {
        std::snprintf(text, size, "%s packet of image %u", name, m_imageNumber);
    }
}

QNStatus QG3PacketType::readHeader(QNIOStreamReader<true>& reader, int64_t& length) {
    m_locationKnown = true;
    m_headerOffset = reader.getStream().tell();
    if (m_headerOffset < 0) return QN_STS_QG3_READ;

    uint8_t byte0;
    if (reader.read(byte0) != 0) return QN_STS_QG3_READ;
    m_type = static_cast<QG3PacketTypeEnum>(byte0 & 0x0F);
    if (m_type == QG3_PACKET_RAW) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_CORRUPT, "packet header byte 0 0x%02x: type number 0, may be 1 to 15",
            unsigned(byte0));
    }

    uint8_t packageByte;
    if (reader.read(packageByte) != 0) return QN_STS_QG3_READ;
    FieldWidths w;
    parsePackageByte(packageByte, w);

    uint64_t value;
    QNStatus status = readField(reader, w.subType, value);
    if (status != 0) return status;
    // Loses nothing, since the sub-type and image number fields are at most four bytes wide.
    m_subType = uint32_t(value);
    if ((status = readField(reader, w.subSubType, value)) != 0) return status;
    m_subSubType = uint32_t(value);
    if ((status = readField(reader, w.imageNumberHigh, value)) != 0) return status;
    m_imageNumberHigh = uint32_t(value);
    if ((status = readField(reader, w.imageNumber, value)) != 0) return status;
    m_imageNumber = uint32_t(value);
    // Cleared first, so that a reused object does not keep an old version when the header carries
    // none.
    m_major = 0;
    m_minor = 0;
    if ((byte0 & kVersionBit) && (reader.read(m_major) != 0 || reader.read(m_minor) != 0)) {
        return QN_STS_QG3_READ;
    }
    if ((status = readField(reader, w.length, value)) != 0) return status;

    const int64_t end = reader.getStream().tell();
    if (end < 0) return QN_STS_QG3_READ;
    m_headerLength = end - m_headerOffset;

    // An 8-byte length of all ones runs to the end of the stream; any other length beyond the
    // signed range cannot be a body.
    const bool toEnd = w.length == 8 && value == UINT64_MAX;
    // An acceptable length is handed out before the reserved bits are checked, so a caller that
    // gets QN_STS_QG3_BAD_VERSION for them still learns how long the body is. A four-byte length
    // of all ones is an ordinary 4294967295.
    if (toEnd || value <= uint64_t(INT64_MAX)) length = toEnd ? -1 : int64_t(value);
    if (byte0 & kReservedBits) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_VERSION,
                                        "packet header byte 0 0x%02x: reserved bits 0x%02x set",
                                        unsigned(byte0), unsigned(byte0 & kReservedBits));
    }
    if (toEnd || value <= uint64_t(INT64_MAX)) return QN_STS_SUCCESS;
    return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                    "packet header body length %llu, may be at most %lld",
                                    (unsigned long long)value, (long long)INT64_MAX);
}

QNStatus QG3PacketType::writeHeader(QNIOStreamWriter<true>& writer, int64_t& lengthPosition) const {
    FieldWidths w;
    const uint8_t packageByte = computePackageByte(*this, w);
    // Version 0.0 is left out and reads back as zeros; a metadata packet then starts with 0x02,
    // and with another version 0x42.
    const bool hasVersion = m_major != 0 || m_minor != 0;
    const uint8_t byte0 = uint8_t((m_type & 0x0F) | (hasVersion ? kVersionBit : 0));
    if (writer.write(byte0) != 0 || writer.write(packageByte) != 0) return QN_STS_QG3_WRITE;
    QNStatus status = writeField(writer, w.subType, m_subType);
    if (status == 0) status = writeField(writer, w.subSubType, m_subSubType);
    if (status == 0) status = writeField(writer, w.imageNumberHigh, m_imageNumberHigh);
    if (status == 0) status = writeField(writer, w.imageNumber, m_imageNumber);
    if (status != 0) return status;
    if (hasVersion && (writer.write(m_major) != 0 || writer.write(m_minor) != 0)) {
        return QN_STS_QG3_WRITE;
    }
    lengthPosition = writer.getStream().tell();
    if (lengthPosition < 0) return QN_STS_QG3_WRITE;
    // Read as big-endian this is 4294967295, not the all-ones mark for a body running to the end,
    // so a header that is never rewritten claims that many bytes.
    static const uint8_t kPlaceholder[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    return writer.writeBytes(kPlaceholder, sizeof(kPlaceholder)) == 0 ? QN_STS_SUCCESS
                                                                      : QN_STS_QG3_WRITE;
}

QNStatus QG3PacketType::rewriteHeader(QNIOStreamWriter<true>& writer, int64_t lengthPosition,
                                      int64_t length) const {
    QNIOStreamInf& stream = writer.getStream();
    // The position is restored at the end so that writing can go on where it stood; lengthPosition
    // must come from writeHeader on the same stream. A length of -1 is stored as all ones, which
    // readHeader reports as -1 again.
    const int64_t saved = stream.tell();
    if (saved < 0) return QN_STS_QG3_IO;
    QNStatus status = stream.seek(lengthPosition, QN_IO_SEEK_DIR_BEG);
    if (status != 0) return status;
    if (writer.write(uint64_t(length)) != 0) return QN_STS_QG3_WRITE;
    return stream.seek(saved, QN_IO_SEEK_DIR_BEG);
}

}  // namespace Quenlo
