/*
 * Stores a file's overview image number and, in version 1, an index made of copies of the packet
 * headers. Since the copies are complete only after the other packets are written, the body is
 * written twice: the first pass fills its place with zeros, and the second puts in the number and
 * the copies. The header copies gather in the index stream, which the constructor hands to the
 * database. The set of packets must not change between the two passes, because the first one fixes
 * the size.
 */
#include "QG3ContentsPacket.h"

#include <cstring>
#include <memory>
#include <new>

#include "DB.h"
#include "DBObjectProxy.h"
#include "QG3PacketType.h"
#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

QG3ContentsPacket::QG3ContentsPacket(const QG3PacketType& type, DB* db)
    : QG3Packet(type), m_index(QNIOStreamUtils::openTempStream()), m_db(db) {
    if (!m_index) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    if (m_db) m_db->setIndexStream(m_index.get());
}

QG3ContentsPacket::~QG3ContentsPacket() {
    // A later packet, such as a copy bound to the same database, may have put its own stream
    // there, and that one must stay.
    if (m_db && m_db->getBoundIndexStream() == m_index.get()) m_db->setIndexStream(nullptr);
}

DBObject* QG3ContentsPacket::createCopy() const { return copyBoundTo(m_db); }

DBObject* QG3ContentsPacket::createCopyFor(DB& db) const { return copyBoundTo(&db); }

DBObject* QG3ContentsPacket::copyBoundTo(DB* db) const {
    try {
        // The copy takes the overview number but starts with an empty index of its own.
        QG3ContentsPacket* copy = new (std::nothrow) QG3ContentsPacket(getPacketType(), db);
        if (copy) copy->m_overview = m_overview;
        return copy;
    } catch (const QNUtilException&) {
        // The constructor throws when it gets no stream, whereas callers of the copy methods
        // expect null.
        return nullptr;
    }
}

QNStatus QG3ContentsPacket::read(QNIOStreamReader<true>& reader, int64_t length) {
    QNIOStreamInf& stream = reader.getStream();
    int64_t available = 0;
    if (!QG3StreamSpan::remaining(stream, available)) return QN_STS_QG3_READ;
    if (length < 0) length = available;
    // A version 1.0 body shorter than the overview number cannot hold an index.
    if (getVersionMajor() == 1 && length < 4) return QN_STS_QG3_CORRUPT;
    // A version 0 body is the four-byte number and nothing else.
    if (getVersionMajor() == 0 && length != 4) return QN_STS_QG3_READ;
    if (reader.read(m_overview) != 0) return QN_STS_QG3_READ;
    switch (getVersionMajor()) {
        case 0:
            return QN_STS_SUCCESS;
        case 1:
            // Checked before copying, so a length beyond the end of the stream adds nothing to the
            // index.
            if (length > available) return QN_STS_QG3_READ;
            return QNIOStreamUtils::copyStream(*m_index, stream, uint64_t(length - 4)) == 0
                       ? QN_STS_SUCCESS
                       : QN_STS_QG3_READ;
        default:
            return QN_STS_QG3_BAD_VERSION;
    }
}

QNStatus QG3ContentsPacket::write(QNIOStreamWriter<true>& writer) {
    if (getVersionMajor() == 0) {
        return writer.write(m_overview) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
    }
    if (!m_db) return QN_STS_QG3_BAD_CONTEXT;
    // A nonzero m_reserved means the first pass is done and this call is the second.
    return m_reserved == 0 ? reserve(writer) : fill(writer);
}

QNStatus QG3ContentsPacket::reserve(QNIOStreamWriter<true>& writer) {
    // Four bytes for the overview number, then the header of each packet: two headers of 20 and 30
    // bytes give 54.
    int64_t size = 4;
    for (const DBObjectProxy* proxy : m_db->getProxies()) {
        const QG3PacketType* type = dynamic_cast<const QG3PacketType*>(&proxy->getType());
        if (!type) return QN_STS_QG3_BAD_CONTEXT;
        size += type->computeHeaderLength();
    }
    // Zeros hold the place of the body until the second pass fills it.
    static const uint8_t kZeros[4096] = {};
    for (int64_t left = size; left > 0;) {
        // A size of 5000 goes out as 4096 and then 904 bytes.
        const uint32_t chunk = uint32_t(left < int64_t(sizeof(kZeros)) ? left : sizeof(kZeros));
        if (writer.writeBytes(kZeros, chunk) != 0) return QN_STS_QG3_WRITE;
        left -= chunk;
    }
    m_reserved = size;
    return QN_STS_QG3_NEEDS_REWRITE;
}

QNStatus QG3ContentsPacket::fill(QNIOStreamWriter<true>& writer) {
    const int64_t copies = m_reserved - 4;
    // Cleared before anything can fail, so the next write starts again with a first pass.
    m_reserved = 0;
    if (writer.write(m_overview) != 0) return QN_STS_QG3_WRITE;
    // The copies of the write just made are the last ones in the index stream; any before them
    // were read with the packet or come from an earlier write.
    const int64_t end = m_index->tell();
    if (end < copies) return QN_STS_QG3_WRITE;
    // With 50 bytes of copies and an end at 130, copying starts at 80.
    if (m_index->seek(end - copies, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    const QNStatus status =
        QNIOStreamUtils::copyStream(writer.getStream(), *m_index, uint64_t(copies));
    // Back to the end, so that headers of a later write are appended and do not overwrite these.
    const QNStatus back = m_index->seek(end, QN_IO_SEEK_DIR_BEG);
    return status == 0 && back == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

bool QG3ContentsPacket::operator==(const QG3Packet& other) const {
    const QG3ContentsPacket* packet = dynamic_cast<const QG3ContentsPacket*>(&other);
    // Only the overview number is compared; the header copies do not count.
    return packet && other.getPacketTypeEnum() == QG3_PACKET_CONTENTS &&
           m_overview == packet->m_overview;
}

}  // namespace Quenlo
