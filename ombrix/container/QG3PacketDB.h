#pragma once

#include <cstdint>
#include <vector>

#include "DB.h"
#include "QG3PacketType.h"
#include "QG3Version.h"

namespace Quenlo {

class QG3Packet;

// The object database of one QG3/QG4 file: its version block, a packet object for each known
// type number and lookups by packet type. One thread at a time; the container serialises its
// lookups.
class QG3PacketDB : public DB {
public:
    QG3PacketDB() = default;

    // The version block, then an index of the rest of the stream.
    QNStatus loadImage(QNIOStreamReader<true>& reader) override;
    // The version block, then the database.
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    QNStatus writeExcludingVersion(QNIOStreamWriter<true>& writer);
    // Appends copies of the other database's proxies and, when that works, takes its version.
    QNStatus copyDatabase(const QG3PacketDB& other);

    DBObjectType* createObjectType() override;
    QG3PacketType* createPacketType(QG3PacketTypeEnum type, uint32_t subType, uint32_t subSubType,
                                    uint32_t imageNumber, uint8_t major, uint8_t minor);
    DBObject* createObject(const DBObjectType& type) override;
    QG3Packet* createPacket(const QG3PacketType& type);
    bool isContents(const DBObjectType& type) override;

    // The one matching packet, loaded; null with status 0 when none or several match. The
    // packet stays owned by its proxy.
    QNStatus findSinglePacket(const QG3PacketType& wanted, QG3Packet*& packet);
    QNStatus findSinglePacket(const QG3PacketType& wanted, MatchFn match, QG3Packet*& packet);
    // Every matching packet in database order; the first load failure ends the walk.
    QNStatus findMultiplePackets(const QG3PacketType& wanted, std::vector<QG3Packet*>& list);
    QNStatus findMultiplePackets(const QG3PacketType& wanted, MatchFn match,
                                 std::vector<QG3Packet*>& list);
    // Contents first, then each image's header, metadata (georeferencing first) and other
    // packets by image number, then every planeset.
    QNStatus sortForIndexedComposite();

    const QG3Version& getVersion() const { return m_version; }
    void setVersion(const QG3Version& version) { m_version = version; }

private:
    QG3Version m_version;
};

}  // namespace Quenlo
