/*
 * Reads, writes, copies and compares the body of a metadata packet, a length followed by that many
 * bytes. The packet owns the bytes: read and createCopy fill a new array and hand it over through
 * setMetadata, which frees the old one. A negative length passed to read means that the packet's
 * size is not known, the value QG3PacketType::readHeader reports for a body running to the end of
 * the stream.
 */
#include "QG3MetadataPacket.h"

#include <cstring>
#include <memory>
#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QG3MetadataPacket::~QG3MetadataPacket() { delete[] m_bytes; }

QG3PacketType QG3MetadataPacket::makePacketType(const QG3MetadataDesc& desc) {
    return QG3PacketType(QG3_PACKET_METADATA, desc.getSubType(), getDefaultSubSubType(),
                         desc.getImageNumber(), getDefaultMajorVersion(), getDefaultMinorVersion());
}

DBObject* QG3MetadataPacket::createCopy() const {
    try {
        // The smart pointer frees the new packet when the byte allocation fails; callers get null
        // then.
        std::unique_ptr<QG3MetadataPacket> copy(new (std::nothrow)
                                                    QG3MetadataPacket(getPacketType()));
        if (!copy) return nullptr;
        if (m_length > 0) {
            uint8_t* bytes = new (std::nothrow) uint8_t[m_length];
            if (!bytes) return nullptr;
            std::memcpy(bytes, m_bytes, m_length);
            copy->setMetadata(bytes, m_length);
        }
        return copy.release();
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

QNStatus QG3MetadataPacket::read(QNIOStreamReader<true>& reader, int64_t length) {
    QNIOStreamInf& stream = reader.getStream();
    const int64_t offset = stream.tell();
    if (offset < 0) return QN_STS_QG3_READ;
    // Recorded before the body is checked, so the location is known even after a failed read,
    // which leaves the old bytes in place.
    setDiskOffset(offset, length);

    uint32_t declared;
    if (reader.read(declared) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                        "metadata packet body ends inside its block length");
    }
    // The block fills the body: a length that disagrees with the packet's is a damaged one.
    int64_t available = 0;
    // In a packet of 104 bytes a declared 120 is refused here and a declared 80 further down, as
    // 100 is the one value that fits.
    if (!QG3StreamSpan::remaining(stream, available) || declared > available ||
        (length >= 0 && int64_t(declared) > length - 4)) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                        "metadata block of %u bytes, its packet holds %lld",
                                        declared, (long long)(length < 0 ? available : length - 4));
    }
    if (length >= 0 && int64_t(declared) != length - 4) {
        return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                        "metadata block of %u bytes in a packet of %lld", declared,
                                        (long long)(length - 4));
    }
    uint8_t* bytes = nullptr;
    if (declared > 0) {
        bytes = new (std::nothrow) uint8_t[declared];
        if (!bytes) return QN_STS_QG3_OUT_OF_MEMORY;
        if (reader.readBytes(bytes, declared) != 0) {
            delete[] bytes;
            return QN_STS_QG3_READ;
        }
    }
    setMetadata(bytes, declared);
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataPacket::write(QNIOStreamWriter<true>& writer) {
    if (writer.write(m_length) != 0) return QN_STS_QG3_WRITE;
    if (m_length > 0 && writer.writeBytes(m_bytes, m_length) != 0) return QN_STS_QG3_WRITE;
    return QN_STS_SUCCESS;
}

// Sub-type, image number, version and disk location are ignored. memcmp is skipped for empty
// blocks, whose pointers may be null.
bool QG3MetadataPacket::operator==(const QG3Packet& other) const {
    const QG3MetadataPacket* packet = dynamic_cast<const QG3MetadataPacket*>(&other);
    return packet && other.getPacketTypeEnum() == QG3_PACKET_METADATA &&
           m_length == packet->m_length &&
           (m_length == 0 || std::memcmp(m_bytes, packet->m_bytes, m_length) == 0);
}

// Passing the current pointer again changes just the length. A null array forces the length to 0,
// so a nonzero m_length implies bytes, which write and createCopy rely on.
void QG3MetadataPacket::setMetadata(uint8_t* bytes, uint32_t length) {
    if (bytes != m_bytes) delete[] m_bytes;
    m_bytes = bytes;
    m_length = bytes ? length : 0;
}

void QG3MetadataPacket::setDiskOffset(int64_t offset, int64_t length) {
    m_locationKnown = true;
    m_diskOffset = offset;
    m_diskLength = length;
}

bool QG3MetadataPacket::getDiskOffset(int64_t& offset, int64_t& length) const {
    if (!m_locationKnown) return false;
    offset = m_diskOffset;
    length = m_diskLength;
    return true;
}

}  // namespace Quenlo
