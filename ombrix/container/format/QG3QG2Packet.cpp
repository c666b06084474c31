/*
 * Records where an embedded QG2 body starts and ends in the stream, without reading its bytes.
 * Those two positions are the packet's whole content, so they are what copying carries over and
 * equality compares, and write has nothing to offer.
 */
#include "QG3QG2Packet.h"

#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNUtilException.h"

namespace Quenlo {

DBObject* QG3QG2Packet::createCopy() const {
    try {
        QG3QG2Packet* copy = new (std::nothrow) QG3QG2Packet(getPacketType());
        if (copy) {
            copy->m_start = m_start;
            copy->m_end = m_end;
        }
        return copy;
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

QNStatus QG3QG2Packet::read(QNIOStreamReader<true>& reader, int64_t length) {
    m_start = reader.getStream().tell();
    if (m_start < 0) return QN_STS_QG3_READ;
    // A negative length means the body runs to the stream's end, so the remaining byte count
    // replaces it: start 40 with 60 bytes left gives end 100.
    if (length < 0 && !QG3StreamSpan::remaining(reader.getStream(), length)) {
        return QN_STS_QG3_READ;
    }
    m_end = m_start + length;
    return QN_STS_SUCCESS;
}

QNStatus QG3QG2Packet::write(QNIOStreamWriter<true>& /*writer*/) { return QN_STS_QG3_NOTREACHED; }

bool QG3QG2Packet::operator==(const QG3Packet& other) const {
    const QG3QG2Packet* packet = dynamic_cast<const QG3QG2Packet*>(&other);
    return packet && other.getPacketTypeEnum() == QG3_PACKET_QG2 && m_start == packet->m_start &&
           m_end == packet->m_end;
}

}  // namespace Quenlo
