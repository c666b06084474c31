/*
 * Holds the three numbers that identify a metadata packet as a copyable value, with constants for
 * kinds of metadata; QG3MetadataPacket::makePacketType builds a packet type from its sub-type and
 * image number.
 */
#pragma once

#include <cstdint>

namespace Quenlo {

// Names one metadata packet: its sub-type (the kind of block), sub-sub-type and image number.
class QG3MetadataDesc {
public:
    // Metadata kinds, the sub-types of metadata packets.
    static constexpr uint32_t CLASSICAL = 1;
    static constexpr uint32_t GEOREFERENCING = 3;
    static constexpr uint32_t XMP = 4;
    static constexpr uint32_t EXIF = 5;
    static constexpr uint32_t ICC_PROFILE = 6;
    static constexpr uint32_t PHOTOSHOP = 7;

    QG3MetadataDesc() = default;
    QG3MetadataDesc(uint32_t subType, uint32_t subSubType, uint32_t imageNumber)
        : m_subType(subType), m_subSubType(subSubType), m_imageNumber(imageNumber) {}
    QG3MetadataDesc(const QG3MetadataDesc&) = default;
    QG3MetadataDesc& operator=(const QG3MetadataDesc&) = default;

    // Compares exactly: all ones is no wildcard here, unlike in QG3PacketType::operator==.
    bool operator==(const QG3MetadataDesc& other) const {
        return m_subType == other.m_subType && m_subSubType == other.m_subSubType &&
               m_imageNumber == other.m_imageNumber;
    }

    uint32_t getSubType() const { return m_subType; }
    uint32_t getSubSubType() const { return m_subSubType; }
    uint32_t getImageNumber() const { return m_imageNumber; }

private:
    // Left at all ones, the sub-type and image number act as wildcards once makePacketType has
    // passed them on.
    uint32_t m_subType = 0xFFFFFFFFu;
    uint32_t m_subSubType = 0xFFFFFFFFu;
    uint32_t m_imageNumber = 0xFFFFFFFFu;
};

}  // namespace Quenlo
