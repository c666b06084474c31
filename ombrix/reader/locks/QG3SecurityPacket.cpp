/*
 * Reads, keeps and writes back the body of a security packet. read first copies the body into a
 * temporary stream held in m_raw, then builds the lock from that copy. write prefers the raw body
 * and turns to m_lockWriter only without one, so a change to the lock or the codes does not reach
 * the output while m_raw is set. The position of m_raw is shared by parsing, writing and copying,
 * so each of them rewinds it when done, and even the const createCopy moves it.
 */
#include "QG3SecurityPacket.h"

#include <memory>
#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNLockRegistry.h"
#include "QNUtilException.h"

namespace Quenlo {

QG3SecurityPacket::QG3SecurityPacket(const QG3PacketType& type) : QG3Packet(type) {}

QG3SecurityPacket::~QG3SecurityPacket() = default;

// Frees only a lock the packet owns; a borrowed one is merely forgotten. The writer goes too, so
// it cannot be applied to a lock parsed later.
void QG3SecurityPacket::dropLock() {
    m_ownedLock.reset();
    m_lock = nullptr;
    m_lockWriter = nullptr;
}

void QG3SecurityPacket::setRawDataStream(QNIOStreamInf* stream) {
    // Handing back the stream already held must not release it.
    if (stream != m_raw.get()) m_raw.reset(stream);
}

QNStatus QG3SecurityPacket::read(QNIOStreamReader<true>& reader, int64_t bodyLength) {
    const QNStatus status = keepBody(reader, bodyLength);
    return status != QN_STS_SUCCESS ? status : parseLock();
}

QNStatus QG3SecurityPacket::keepBody(QNIOStreamReader<true>& reader, int64_t bodyLength) {
    int64_t available = 0;
    if (!QG3StreamSpan::remaining(reader.getStream(), available)) return QN_STS_QG3_READ;
    if (bodyLength == -1) bodyLength = available;
    // A length the stream cannot hold is refused before anything of that size is allocated.
    if (bodyLength < 0 || bodyLength > available) return QN_STS_QG3_READ;
    if (bodyLength > int64_t(QNIODynamicMemStream::kMaxLength)) return QN_STS_QG3_OUT_OF_MEMORY;
    const uint32_t length = static_cast<uint32_t>(bodyLength);

    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!bytes) return QN_STS_QG3_OUT_OF_MEMORY;
    if (reader.readBytes(bytes.get(), length) != QN_STS_SUCCESS) return QN_STS_QG3_READ;

    QNIOStreamPtr body(QNIOStreamUtils::openTempStream());
    if (!body) return QN_STS_QG3_OUT_OF_MEMORY;
    QNStatus status = QN_STS_SUCCESS;
    if (body->write(bytes.get(), length) != length) {
        status = body->getLastError() != QN_STS_SUCCESS ? body->getLastError()
                                                        : QN_STS_QG3_OUT_OF_MEMORY;
    } else {
        status = body->seek(0, QN_IO_SEEK_DIR_BEG);
    }
    if (status != QN_STS_SUCCESS) return status;
    // Up to here m_raw is untouched, so a failed read leaves the earlier raw body and its lock in
    // place.
    setRawDataStream(body.release());
    return QN_STS_SUCCESS;
}

// Parsed from the kept body, so a lock never reads past its packet.
QNStatus QG3SecurityPacket::parseLock() {
    // The old lock goes before parsing, so a failed parse leaves the new raw body with no lock
    // beside it.
    dropLock();
    QNIOStreamReader<true> body(*m_raw);
    uint8_t codes[3];  // cipher, digest, lock kind
    QNStatus status = QN_STS_SUCCESS;
    for (uint8_t& code : codes) {
        if (status == QN_STS_SUCCESS && body.read(code) != QN_STS_SUCCESS) status = QN_STS_QG3_READ;
    }
    if (status == QN_STS_SUCCESS && (codes[0] != CIPHER_BLOWFISH_CFB64 || codes[1] != SHA_SHA1 ||
                                     codes[2] < QG3_LOCK_IMAGE || codes[2] > QG3_LOCK_SCENE)) {
        status = QN_STS_QG3_CORRUPT;
    }
    if (status == QN_STS_SUCCESS) {
        std::unique_ptr<QNLock> lock(QNLockRegistry::create(static_cast<QG3LockType>(codes[2])));
        const bool newFormat = getVersionMajor() == 0;
        // The order matters: the first init creates the cipher, loadFrom replaces the key array
        // with fresh keys, and the second init hands those new keys the cipher.
        if (!lock || !lock->init(KeyProvider::DIR_LOCK) || !lock->loadFrom(body, newFormat) ||
            !lock->init(KeyProvider::DIR_UNLOCK)) {
            status = QN_STS_QG3_FORMAT;
        } else {
            m_ownedLock = std::move(lock);
            m_lock = m_ownedLock.get();
        }
    }
    // Rewound after a failed parse as well, because the raw body can still be written; the parse
    // error outranks a rewind error.
    const QNStatus rewind = m_raw->seek(0, QN_IO_SEEK_DIR_BEG);
    return status != QN_STS_SUCCESS ? status : rewind;
}

QNStatus QG3SecurityPacket::write(QNIOStreamWriter<true>& writer) {
    if (m_raw) {
        // From the start whatever an earlier write left, so every write is the whole body.
        QNStatus status = m_raw->seek(0, QN_IO_SEEK_DIR_BEG);
        if (status == QN_STS_SUCCESS)
            status = QNIOStreamUtils::copyStream(writer.getStream(), *m_raw);
        const QNStatus rewind = m_raw->seek(0, QN_IO_SEEK_DIR_BEG);
        if (status == QN_STS_SUCCESS) status = rewind;
        return status == QN_STS_SUCCESS ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
    }
    // parseLock leaves the writer null, so a parsed packet whose raw body has been taken away ends
    // here.
    if (!m_lock || !m_lockWriter) return QN_STS_QG3_BAD_CONTEXT;
    return m_lockWriter(*this, writer);
}

DBObject* QG3SecurityPacket::createCopy() const {
    if (!m_raw) return nullptr;
    try {
        std::unique_ptr<QG3SecurityPacket> copy(new (std::nothrow)
                                                    QG3SecurityPacket(getPacketType()));
        const int64_t length = QNIOStreamUtils::getEndPos(*m_raw);
        if (!copy || length < 0 || m_raw->seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) {
            return nullptr;
        }
        QNIOStreamReader<true> body(*m_raw);
        // Going through read gives the copy its own stream and its own lock, sharing nothing with
        // this packet's; a body that does not parse therefore yields no copy.
        const QNStatus status = copy->read(body, length);
        const QNStatus rewind = m_raw->seek(0, QN_IO_SEEK_DIR_BEG);
        return status == QN_STS_SUCCESS && rewind == QN_STS_SUCCESS ? copy.release() : nullptr;
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

bool QG3SecurityPacket::operator==(const QG3Packet& other) const {
    const auto* packet = dynamic_cast<const QG3SecurityPacket*>(&other);
    return packet && other.getPacketTypeEnum() == QG3_PACKET_SECURITY && *this == *packet;
}

bool QG3SecurityPacket::operator==(const QG3SecurityPacket& other) const {
    return m_cipher == other.m_cipher && m_sha == other.m_sha;
}

}  // namespace Quenlo
