/*
 * Runs the packet-level reads of a container on a borrowed stream and hands out independent
 * streams over the same source. openStream and closeStream bracket each use, and with m_keepOpen
 * set the close does nothing. Embedded QG2 data is located through the packet database, then
 * exposed as a bounded window on a clone.
 */
#include "QG3FileSimpleContainer.h"

#include <new>

#include "QG3QG2Packet.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"
#include "QNIOSubStream.h"

namespace Quenlo {

QNStatus QG3FileSimpleContainer::initialize() {
    if (QNStatus status = openStream()) return status;
    if (QNStatus status = QG3Container::initialize()) return status;
    // The position has to be taken before closeStream, while the stream is still open.
    m_position = m_stream.tell();
    if (m_position < 0) return QN_STS_QG3_READ;
    return closeStream();
}

QNStatus QG3FileSimpleContainer::initializeLoadImage() {
    QNIOStreamReader<true> reader(m_stream);
    return m_db->loadImage(reader);
}

QNStatus QG3FileSimpleContainer::openStream() const {
    return m_stream.isOpen() ? QN_STS_SUCCESS : m_stream.open();
}

// Opens are not counted: without m_keepOpen, two openStream calls followed by one closeStream
// leave the stream closed.
QNStatus QG3FileSimpleContainer::closeStream() const {
    if (m_keepOpen || !m_stream.isOpen()) return QN_STS_SUCCESS;
    return m_stream.close();
}

QNIOStreamInf* QG3FileSimpleContainer::cloneStream() const {
    return QNIOStreamUtils::clone(m_stream);
}

QNStatus QG3FileSimpleContainer::createQG2DataStream(uint32_t imageNumber,
                                                     QNIOStreamInf*& out) const {
    out = nullptr;
    const QG3PacketType type(QG3_PACKET_QG2, QG3QG2Packet::getDefaultSubType(),
                             QG3QG2Packet::getDefaultSubSubType(), imageNumber,
                             QG3QG2Packet::getDefaultMajorVersion(),
                             QG3QG2Packet::getDefaultMinorVersion());
    if (QNStatus status = openStream()) return status;
    QG3Packet* packet = nullptr;
    const QNStatus found = db_findSinglePacket(type, packet);
    // Closing before either status is checked means a failed lookup also closes the stream.
    const QNStatus closed = closeStream();
    if (found != 0) return found;
    if (closed != 0) return closed;
    const QG3QG2Packet* qg2 = dynamic_cast<const QG3QG2Packet*>(packet);
    if (qg2 == nullptr) return QN_STS_QG3_CORRUPT;
    QNIOStreamPtr clone(cloneStream());
    if (clone == nullptr) return QN_STS_FAILURE;
    std::unique_ptr<QNIOSubStream> window(new (std::nothrow) QNIOSubStream);
    if (window == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    // A window that refuses its bounds does not take the clone.
    if (QNStatus status =
            window->initialize(clone.get(), qg2->getStartOffset(), qg2->getEndOffset(), true)) {
        return status;
    }
    // The window now owns the clone, so the holder must let go or the stream would be freed twice.
    clone.release();
    out = window.release();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
