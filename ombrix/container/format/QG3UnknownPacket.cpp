/*
 * Carries a packet body through reading, copying and writing without interpreting it, in one array
 * that the packet owns. The length is nonzero only while the array exists, so the methods test the
 * length alone before touching the bytes.
 */
#include "QG3UnknownPacket.h"

#include <cstring>
#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNUtilException.h"

namespace Quenlo {

QG3UnknownPacket::~QG3UnknownPacket() { delete[] m_bytes; }

DBObject* QG3UnknownPacket::createCopy() const {
    try {
        QG3UnknownPacket* copy = new (std::nothrow) QG3UnknownPacket(getPacketType());
        if (!copy || m_length == 0) return copy;
        copy->m_bytes = new (std::nothrow) uint8_t[m_length];
        if (!copy->m_bytes) {
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->m_bytes, m_bytes, m_length);
        // Set only once the array exists, which keeps the copy consistent if it is deleted on the
        // failure path above.
        copy->m_length = m_length;
        return copy;
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

QNStatus QG3UnknownPacket::read(QNIOStreamReader<true>& reader, int64_t length) {
    int64_t available = 0;
    if (!QG3StreamSpan::remaining(reader.getStream(), available)) return QN_STS_QG3_READ;
    // A negative length takes everything up to the end of the stream.
    if (length < 0) length = available;
    if (length > int64_t(UINT32_MAX)) return QN_STS_QG3_CORRUPT;
    if (length > available) return QN_STS_QG3_READ;

    uint8_t* bytes = nullptr;
    if (length > 0) {
        bytes = new (std::nothrow) uint8_t[length];
        if (!bytes) return QN_STS_QG3_OUT_OF_MEMORY;
        if (reader.readBytes(bytes, uint32_t(length)) != 0) {
            delete[] bytes;
            return QN_STS_QG3_READ;
        }
    }
    // Reached only after the whole body has arrived, so a failed read leaves the earlier bytes in
    // place.
    setRawData(bytes, uint32_t(length));
    return QN_STS_SUCCESS;
}

QNStatus QG3UnknownPacket::write(QNIOStreamWriter<true>& writer) {
    if (m_length == 0) return QN_STS_SUCCESS;
    return writer.writeBytes(m_bytes, m_length) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

bool QG3UnknownPacket::operator==(const QG3Packet& other) const {
    const QG3UnknownPacket* packet = dynamic_cast<const QG3UnknownPacket*>(&other);
    // The cast also admits packets of this class with another type, so the type is tested too.
    return packet && other.getPacketTypeEnum() == QG3_PACKET_RAW && *this == *packet;
}

bool QG3UnknownPacket::operator==(const QG3UnknownPacket& other) const {
    return m_length == other.m_length &&
           (m_length == 0 || std::memcmp(m_bytes, other.m_bytes, m_length) == 0);
}

void QG3UnknownPacket::setRawData(uint8_t* bytes, uint32_t length) {
    // Passing the current array back changes only its length; freeing it would leave m_bytes
    // dangling.
    if (bytes != m_bytes) delete[] m_bytes;
    m_bytes = bytes;
    m_length = bytes ? length : 0;
}

}  // namespace Quenlo
