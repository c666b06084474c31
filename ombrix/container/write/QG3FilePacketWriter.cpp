/*
 * Sends each packet to one borrowed stream as soon as it is handed over, through the writePacket
 * it shares for all kinds. writeBegin comes first, since the version block belongs ahead of the
 * packets. Plane writers made here use the same stream, so planes land wherever the last packet
 * ended.
 */
#include "QG3FilePacketWriter.h"

#include "QG3ContentsPacket.h"
#include "QG3FilePlaneWriter.h"
#include "QG3HeaderPacket.h"
#include "QG3MetadataPacket.h"
#include "QG3PlanesetPacket.h"
#include "QG3QG2Packet.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QG3UnknownPacket.h"

namespace Quenlo {

QG3FilePacketWriter::QG3FilePacketWriter(QNIOStreamInf& stream, const QG3Version& version,
                                         bool writeVersion)
    : m_writer(stream), m_version(version), m_writeVersion(writeVersion) {}

QNStatus QG3FilePacketWriter::writeBegin() {
    if (!m_writeVersion) return QN_STS_SUCCESS;
    // Uses the writer's own copy of the version, taken at construction.
    return m_version.write(m_writer.getStream()) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

// Nothing is held back between calls, so there is nothing to finish.
QNStatus QG3FilePacketWriter::writeEnd() { return QN_STS_SUCCESS; }

QNStatus QG3FilePacketWriter::writeUnknownPacket(QG3UnknownPacket& packet) {
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writeHeaderPacket(QG3HeaderPacket& packet) {
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writeSecurityPacket(QG3SecurityPacket& packet) {
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writeMetadataPacket(QG3MetadataPacket& packet) {
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writePlanesetPacket(QG3PlanesetPacket& packet) {
    // The plane writers write the current minor version only; the older one counts its code
    // section from the packet header and is read, never written.
    if (packet.getVersionMinor() != QG3PlanesetPacket::getDefaultMinorVersion()) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writeQG2Packet(QG3QG2Packet& packet) {
    return writePacket(m_writer, packet);
}

QNStatus QG3FilePacketWriter::writeContentsPacket(QG3ContentsPacket& packet) {
    return writePacket(m_writer, packet);
}

// Only the data-first style uses m_temp, so setTempStream must be called before this to have an
// effect. The result is null for a style without a writer or when set-up fails, and callers must
// check for it.
QG3PlaneWriter* QG3FilePacketWriter::createPlaneWriter(QG3PlanesetOrder order,
                                                       QG3PlanesetStyle style, bool mseStored,
                                                       uint8_t keyIdBytes, QNLock* lock) {
    return QG3FilePlaneWriter::create(order, style, m_writer.getStream(), m_temp, mseStored,
                                      keyIdBytes, lock);
}

}  // namespace Quenlo
