#pragma once

#include "DBObject.h"
#include "QG3PacketType.h"

namespace Quenlo {

// The base of every packet kind of a QG3/QG4 file; its type is a QG3PacketType.
class QG3Packet : public DBObject {
public:
    explicit QG3Packet(const QG3PacketType& type) : DBObject(type) {}

    // The same type number and equal body values.
    virtual bool operator==(const QG3Packet& other) const = 0;

    const QG3PacketType& getPacketType() const {
        return static_cast<const QG3PacketType&>(getType());
    }
    QG3PacketType& getPacketType() { return static_cast<QG3PacketType&>(getType()); }
    QG3PacketTypeEnum getPacketTypeEnum() const { return getPacketType().getTypeEnum(); }
    uint8_t getVersionMajor() const { return getPacketType().getVersionMajor(); }
    uint8_t getVersionMinor() const { return getPacketType().getVersionMinor(); }
};

}  // namespace Quenlo
