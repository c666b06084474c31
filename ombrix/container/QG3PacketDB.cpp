/*
 * Turns the stream of one file into packet objects and back, on top of the general database in DB.
 * The create functions supply the type and packet objects, and the find functions go from a wanted
 * type to a proxy, load its object and cast that to QG3Packet. Sorting rearranges the proxy
 * pointers in place, by the types the proxies report.
 */
#include "QG3PacketDB.h"

#include <algorithm>
#include <new>

#include "DBObjectProxy.h"
#include "QG3ContentsPacket.h"
#include "QG3HeaderPacket.h"
#include "QG3MetadataPacket.h"
#include "QG3PlanesetPacket.h"
#include "QG3QG2Packet.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QG3UnknownPacket.h"
#include "QNUtilException.h"

namespace Quenlo {

// The version block stands ahead of the packets, so it has to be read first; indexing starts where
// that read leaves the stream.
QNStatus QG3PacketDB::loadImage(QNIOStreamReader<true>& reader) {
    if (QNStatus status = m_version.read(reader.getStream())) return status;
    return addProxiesByStream(reader, -1);
}

QNStatus QG3PacketDB::write(QNIOStreamWriter<true>& writer) {
    if (QNStatus status = m_version.write(writer.getStream())) return status;
    return DB::write(writer);
}

QNStatus QG3PacketDB::writeExcludingVersion(QNIOStreamWriter<true>& writer) {
    return DB::write(writer);
}

QNStatus QG3PacketDB::copyDatabase(const QG3PacketDB& other) {
    if (QNStatus status = addProxiesByDB(other)) return status;
    m_version = other.m_version;
    return QN_STS_SUCCESS;
}

DBObjectType* QG3PacketDB::createObjectType() {
    return createPacketType(QG3_PACKET_RAW, QG3PacketType::ANY_SUBTYPE,
                            QG3PacketType::ANY_SUBSUBTYPE, QG3PacketType::ANY_IMAGE_NUMBER,
                            QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
}

QG3PacketType* QG3PacketDB::createPacketType(QG3PacketTypeEnum type, uint32_t subType,
                                             uint32_t subSubType, uint32_t imageNumber,
                                             uint8_t major, uint8_t minor) {
    return new (std::nothrow) QG3PacketType(type, subType, subSubType, imageNumber, major, minor);
}

DBObject* QG3PacketDB::createObject(const DBObjectType& type) {
    const QG3PacketType* packetType = dynamic_cast<const QG3PacketType*>(&type);
    return packetType != nullptr ? createPacket(*packetType) : nullptr;
}

// Null has three causes that a caller cannot tell apart: a type number without a case, a failed
// allocation and a constructor that throws QNUtilException. The nothrow form covers only the
// allocation of the object itself, hence the catch.
QG3Packet* QG3PacketDB::createPacket(const QG3PacketType& type) {
    try {
        switch (type.getTypeEnum()) {
            case QG3_PACKET_RAW:
                return new (std::nothrow) QG3UnknownPacket(type);
            case QG3_PACKET_HEADER:
                return new (std::nothrow) QG3HeaderPacket(type);
            case QG3_PACKET_METADATA:
                return new (std::nothrow) QG3MetadataPacket(type);
            case QG3_PACKET_PLANESET:
                return new (std::nothrow) QG3PlanesetPacket(type);
            case QG3_PACKET_SECURITY:
                return new (std::nothrow) QG3SecurityPacket(type);
            case QG3_PACKET_CONTENTS:
                return new (std::nothrow) QG3ContentsPacket(type, this);
            case QG3_PACKET_QG2:
                return new (std::nothrow) QG3QG2Packet(type);
            default:
                return nullptr;
        }
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

// The major version must match too, so a contents packet with a different one is reported as not
// being contents.
bool QG3PacketDB::isContents(const DBObjectType& type) {
    const QG3PacketType* packetType = dynamic_cast<const QG3PacketType*>(&type);
    return packetType != nullptr && packetType->getTypeEnum() == QG3_PACKET_CONTENTS &&
           packetType->getVersionMajor() == QG3ContentsPacket::getDefaultMajorVersion();
}

QNStatus QG3PacketDB::findSinglePacket(const QG3PacketType& wanted, QG3Packet*& packet) {
    return findSinglePacket(wanted, nullptr, packet);
}

// The output is cleared first, so it is null on every error return. A loaded object that is no
// QG3Packet gives QN_STS_QG3_BAD_CONTEXT, which keeps it apart from the no-match result of null
// with success.
QNStatus QG3PacketDB::findSinglePacket(const QG3PacketType& wanted, MatchFn match,
                                       QG3Packet*& packet) {
    packet = nullptr;
    DBObjectProxy* proxy = nullptr;
    if (QNStatus status = findProxy(wanted, proxy, match)) return status;
    if (proxy == nullptr) return QN_STS_SUCCESS;
    DBObject* object = nullptr;
    if (QNStatus status = proxy->loadObject(object)) return status;
    packet = dynamic_cast<QG3Packet*>(object);
    return packet != nullptr ? QN_STS_SUCCESS : QN_STS_QG3_BAD_CONTEXT;
}

QNStatus QG3PacketDB::findMultiplePackets(const QG3PacketType& wanted,
                                          std::vector<QG3Packet*>& list) {
    return findMultiplePackets(wanted, nullptr, list);
}

// Appends to list without clearing it. When a load, a cast or push_back fails, the packets added
// before that stay in it.
QNStatus QG3PacketDB::findMultiplePackets(const QG3PacketType& wanted, MatchFn match,
                                          std::vector<QG3Packet*>& list) {
    std::vector<DBObjectProxy*> proxies;
    if (QNStatus status = findAllProxies(wanted, proxies, match)) return status;
    for (DBObjectProxy* proxy : proxies) {
        DBObject* object = nullptr;
        if (QNStatus status = proxy->loadObject(object)) return status;
        QG3Packet* packet = dynamic_cast<QG3Packet*>(object);
        if (packet == nullptr) return QN_STS_QG3_BAD_CONTEXT;
        try {
            list.push_back(packet);
        } catch (const std::bad_alloc&) {
            return QN_STS_QG3_OUT_OF_MEMORY;
        }
    }
    return QN_STS_SUCCESS;
}

namespace {

// Whether packet a goes before packet b in an indexed composite.
bool comesBefore(const QG3PacketType& a, const QG3PacketType& b) {
    const int32_t ta = a.getTypeEnum(), tb = b.getTypeEnum();
    const uint32_t ia = a.getImageNumber(), ib = b.getImageNumber();
    if (ta == tb) {
        // Within one image's metadata, subtype 3 goes ahead: 3 against 5 gives true, 5 against 3
        // gives false, and 5 against 7 gives false both ways, which leaves those two in their
        // existing order.
        if (ta == QG3_PACKET_METADATA && ia == ib && a.getSubType() != b.getSubType()) {
            return a.getSubType() == 3;
        }
        return ia < ib;
    }
    if (ta == QG3_PACKET_CONTENTS) return true;
    if (tb == QG3_PACKET_CONTENTS) return false;
    // Across images a planeset yields to the other kinds whatever the numbers: the header of image
    // 2 goes before the planeset of image 1. Without a planeset the lower image number wins.
    if (ia != ib) {
        if (ta == QG3_PACKET_PLANESET) return false;
        return ia < ib || tb == QG3_PACKET_PLANESET;
    }
    if (ta == QG3_PACKET_HEADER) return true;
    if (tb == QG3_PACKET_HEADER) return false;
    if (ta == QG3_PACKET_METADATA) return true;
    if (tb == QG3_PACKET_METADATA) return false;
    // Of the kinds left within one image only the planeset has a fixed place, the last; a security
    // and a QG2 packet give false both ways.
    return tb == QG3_PACKET_PLANESET;
}

}  // namespace

QNStatus QG3PacketDB::sortForIndexedComposite() {
    std::vector<DBObjectProxy*>& list = proxies();
    // A plain insertion sort: the rule is not a strict weak order across all packet kinds, so
    // only pairwise decisions are relied on, and equal packets keep their order.
    for (size_t i = 1; i < list.size(); ++i) {
        DBObjectProxy* moving = list[i];
        const QG3PacketType& type = static_cast<const QG3PacketType&>(moving->getType());
        size_t j = i;
        // Starting from planeset 1, header 2, contents: header 2 passes planeset 1, then contents
        // passes both, which gives contents, header 2, planeset 1.
        while (j > 0 &&
               comesBefore(type, static_cast<const QG3PacketType&>(list[j - 1]->getType()))) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = moving;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
