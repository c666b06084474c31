#pragma once

#include <cstdint>

#include "QG3MetadataDesc.h"
#include "QG3Packet.h"

namespace Quenlo {

// One block of metadata of one image (packet type 2); the sub-type says which kind
// (QG3MetadataDesc). Body: a big-endian 32-bit length, then that many bytes.
class QG3MetadataPacket : public QG3Packet {
public:
    explicit QG3MetadataPacket(const QG3PacketType& type) : QG3Packet(type) {}
    ~QG3MetadataPacket() override;

    // The packet type of a metadata block: (2, kind, 0, image number), version 0.0.
    static QG3PacketType makePacketType(const QG3MetadataDesc& desc);
    static uint32_t getDefaultSubType() { return 0; }
    static uint32_t getDefaultSubSubType() { return 0; }
    static uint8_t getDefaultMajorVersion() { return 0; }
    static uint8_t getDefaultMinorVersion() { return 0; }

    // Copies type and bytes, not the disk location.
    DBObject* createCopy() const override;
    // QN_STS_QG3_READ when the stream holds fewer bytes than the block declares (checked before
    // anything is allocated).
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    bool operator==(const QG3Packet& other) const override;

    // Takes ownership of the array (new[]).
    void setMetadata(uint8_t* bytes, uint32_t length);
    const uint8_t* getMetadata() const { return m_bytes; }
    uint32_t getMetadataLength() const { return m_length; }

    // Where the body stood in its stream.
    void setDiskOffset(int64_t offset, int64_t length);
    bool getDiskOffset(int64_t& offset, int64_t& length) const;

private:
    uint32_t m_length = 0;
    uint8_t* m_bytes = nullptr;
    bool m_locationKnown = false;
    int64_t m_diskOffset = -1;
    int64_t m_diskLength = -1;
};

}  // namespace Quenlo
