#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ContentsPacket;
class QG3HeaderPacket;
class QG3MetadataPacket;
class QG3Packet;
class QG3PacketType;
class QG3PlaneWriter;
class QG3PlanesetPacket;
class QG3QG2Packet;
class QG3SecurityPacket;
class QG3UnknownPacket;
class QNLock;

// Where packets go when an image is written. The static operations frame one packet on a
// stream: header with a placeholder length, body, final length.
class QG3PacketWriter {
public:
    virtual ~QG3PacketWriter() = default;

    virtual QNStatus writeBegin() = 0;
    virtual QNStatus writeEnd() = 0;
    virtual QNStatus writeUnknownPacket(QG3UnknownPacket& packet) = 0;
    virtual QNStatus writeHeaderPacket(QG3HeaderPacket& packet) = 0;
    virtual QNStatus writeSecurityPacket(QG3SecurityPacket& packet) = 0;
    virtual QNStatus writeMetadataPacket(QG3MetadataPacket& packet) = 0;
    virtual QNStatus writePlanesetPacket(QG3PlanesetPacket& packet) = 0;
    virtual QNStatus writeQG2Packet(QG3QG2Packet& packet) = 0;
    virtual QNStatus writeContentsPacket(QG3ContentsPacket& packet) = 0;
    // The plane writer for a planeset's data on the writer's stream, owned by the caller; null
    // when the style has none.
    virtual QG3PlaneWriter* createPlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style,
                                              bool mseStored, uint8_t keyIdBytes, QNLock* lock) = 0;

    // Header, the packet's body, final length. QN_STS_QG3_WRITE when a position cannot be read.
    static QNStatus writePacket(QNIOStreamWriter<true>& writer, QG3Packet& packet);
    // The header; `bodyStart` gets the position the caller's body starts at.
    static QNStatus writeBeginPacket(QNIOStreamWriter<true>& writer, const QG3PacketType& type,
                                     int64_t& lengthPosition, int64_t& bodyStart);
    // Puts the length of the body written since writeBeginPacket into the header.
    static QNStatus writeEndPacket(QNIOStreamWriter<true>& writer, const QG3PacketType& type,
                                   int64_t lengthPosition, int64_t bodyStart);
};

}  // namespace Quenlo
