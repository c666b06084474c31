/*
 * Reads the fixed fields at the front of a planeset body and notes where the plane data lies,
 * without reading that data. Writing runs the plane writer's begin, then writePlanes, then the
 * plane writer's end, and stops at the first failure. A derived class has to supply writePlanes,
 * and a plane writer has to be set before write is called.
 */
#include "QG3PlanesetPacket.h"

#include <new>

#include "QG3PlaneWriter.h"
#include "QG3Status.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

DBObject* QG3PlanesetPacket::createCopy() const {
    try {
        QG3PlanesetPacket* copy = new (std::nothrow) QG3PlanesetPacket(getPacketType());
        if (!copy) return nullptr;
        // The stream positions and the plane writer keep their defaults, so a copy needs a plane
        // writer set before it can write.
        copy->m_order = m_order;
        copy->m_style = m_style;
        copy->m_numRecords = m_numRecords;
        return copy;
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

QNStatus QG3PlanesetPacket::read(QNIOStreamReader<true>& reader, int64_t length) {
    if (getVersionMajor() != 0 || getVersionMinor() > 1) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_VERSION,
                                        "planeset packet version %u.%u, may be 0.0 or 0.1",
                                        unsigned(getVersionMajor()), unsigned(getVersionMinor()));
    }
    const int64_t bodyStart = reader.getStream().tell();
    uint8_t order, style;
    if (reader.read(order) != 0 || reader.read(style) != 0 || reader.read(m_numRecords) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                        "planeset packet body ends inside its order, style and "
                                        "record count");
    }
    m_order = static_cast<QG3PlanesetOrder>(order);
    m_style = static_cast<QG3PlanesetStyle>(style);
    m_dataStart = reader.getStream().tell();
    if (bodyStart < 0 || m_dataStart < 0) return QN_STS_QG3_READ;
    // The length counts from the order byte, not from the plane data: a body at 100 with length 30
    // has its data at 110, after 1 + 1 + 8 bytes, and ends at 130.
    m_dataEnd = length < 0 ? -1 : bodyStart + length;
    return QN_STS_SUCCESS;
}

QNStatus QG3PlanesetPacket::write(QNIOStreamWriter<true>& writer) {
    if (!m_planeWriter) return QN_STS_QG3_BAD_CONTEXT;
    QNStatus status = m_planeWriter->writeBegin();
    if (status != 0) return status;
    const int64_t dataStart = writer.getStream().tell();
    if (dataStart < 0) return QN_STS_QG3_WRITE;
    if ((status = writePlanes(dataStart)) != 0) return status;
    return m_planeWriter->writeEnd();
}

QNStatus QG3PlanesetPacket::writePlanes(int64_t /*dataStart*/) { return QN_STS_QG3_NOTREACHED; }

bool QG3PlanesetPacket::operator==(const QG3Packet& other) const {
    // Stream positions and the plane writer take no part, so equal fields read from different
    // places match.
    const QG3PlanesetPacket* packet = dynamic_cast<const QG3PlanesetPacket*>(&other);
    return packet && other.getPacketTypeEnum() == QG3_PACKET_PLANESET &&
           m_order == packet->m_order && m_style == packet->m_style &&
           m_numRecords == packet->m_numRecords;
}

}  // namespace Quenlo
