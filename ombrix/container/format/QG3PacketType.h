#pragma once

#include <cstdint>

#include "DBObjectType.h"
#include "QG3FormatTypes.h"

namespace Quenlo {

// The header of one packet of a QG3/QG4 file: type number, body version, sub-type, sub-sub-type
// and image number, and where the header stood when it was read. Lookups match with wildcards.
class QG3PacketType : public DBObjectType {
public:
    static constexpr uint32_t ANY_SUBTYPE = 0xFFFFFFFFu;
    static constexpr uint32_t ANY_SUBSUBTYPE = 0xFFFFFFFFu;
    static constexpr uint32_t ANY_IMAGE_NUMBER = 0xFFFFFFFFu;
    static constexpr uint8_t ANY_MAJOR_VERSION = 255;
    static constexpr uint8_t ANY_MINOR_VERSION = 255;

    // Byte widths of the header's variable fields.
    struct FieldWidths {
        uint8_t subType = 0;
        uint8_t subSubType = 0;
        uint8_t imageNumberHigh = 0;
        uint8_t imageNumber = 0;
        uint8_t length = 0;
    };

    QG3PacketType() = default;
    QG3PacketType(QG3PacketTypeEnum type, uint32_t subType, uint32_t subSubType,
                  uint32_t imageNumber, uint8_t major, uint8_t minor);
    QG3PacketType(const QG3PacketType&) = default;
    QG3PacketType& operator=(const QG3PacketType&) = default;

    // Copies the location only when it is known.
    DBObjectType* createCopy() const override;
    // Type numbers, sub-types, sub-sub-types and image numbers equal or a wildcard on either
    // side; versions, the high half of the image number and the location take no part.
    bool operator==(const DBObjectType& other) const override;
    bool operator==(const QG3PacketType& other) const;

    // QN_STS_QG3_READ for short reads and unreadable positions, QN_STS_QG3_CORRUPT for type
    // number 0 or a length beyond the signed 64-bit range, QN_STS_QG3_BAD_VERSION for reserved
    // bits of byte 0 (after the whole header was read).
    QNStatus readHeader(QNIOStreamReader<true>& reader, int64_t& length) override;
    void describe(char* text, size_t size) const override;
    QNStatus rewriteHeader(QNIOStreamWriter<true>& writer, int64_t lengthPosition,
                           int64_t length) const override;
    QNStatus writeHeader(QNIOStreamWriter<true>& writer, int64_t& lengthPosition) const override;

    // The byte length writeHeader produces.
    int64_t computeHeaderLength() const;
    // The package byte and the field widths writeHeader uses for this type.
    static uint8_t computePackageByte(const QG3PacketType& type, FieldWidths& widths);
    // The field widths a package byte announces.
    static void parsePackageByte(uint8_t packageByte, FieldWidths& widths);

    QG3PacketTypeEnum getTypeEnum() const { return m_type; }
    uint8_t getVersionMajor() const { return m_major; }
    uint8_t getVersionMinor() const { return m_minor; }
    uint32_t getSubType() const { return m_subType; }
    uint32_t getSubSubType() const { return m_subSubType; }
    uint32_t getImageNumber() const { return m_imageNumber; }
    uint32_t getImageNumberHigh() const { return m_imageNumberHigh; }
    bool isLocationKnown() const { return m_locationKnown; }
    int64_t getHeaderOffset() const { return m_headerOffset; }
    int64_t getHeaderLength() const { return m_headerLength; }

    void setTypeEnum(QG3PacketTypeEnum type) { m_type = type; }
    void setVersion(uint8_t major, uint8_t minor) {
        m_major = major;
        m_minor = minor;
    }
    void setSubType(uint32_t subType) { m_subType = subType; }
    void setSubSubType(uint32_t subSubType) { m_subSubType = subSubType; }
    void setImageNumber(uint32_t imageNumber) { m_imageNumber = imageNumber; }
    void setImageNumberHigh(uint32_t high) { m_imageNumberHigh = high; }

private:
    QG3PacketTypeEnum m_type = QG3_PACKET_RAW;
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    uint32_t m_subType = 0;
    uint32_t m_subSubType = 0;
    uint32_t m_imageNumber = 0;
    uint32_t m_imageNumberHigh = 0;
    bool m_locationKnown = false;
    int64_t m_headerOffset = 0;
    int64_t m_headerLength = 0;
};

}  // namespace Quenlo
