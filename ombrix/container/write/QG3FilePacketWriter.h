#pragma once

#include <cstdint>

#include "QG3PacketWriter.h"
#include "QG3Version.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

// Writes the packets of a QG3/QG4 file straight to a stream, with the version block first on
// request, and makes the plane writers of planeset data on that stream.
class QG3FilePacketWriter : public QG3PacketWriter {
public:
    // The stream is borrowed and must outlive the writer.
    QG3FilePacketWriter(QNIOStreamInf& stream, const QG3Version& version, bool writeVersion);

    // The version block when asked for (QN_STS_QG3_WRITE on a short write).
    QNStatus writeBegin() override;
    QNStatus writeEnd() override;
    QNStatus writeUnknownPacket(QG3UnknownPacket& packet) override;
    QNStatus writeHeaderPacket(QG3HeaderPacket& packet) override;
    QNStatus writeSecurityPacket(QG3SecurityPacket& packet) override;
    QNStatus writeMetadataPacket(QG3MetadataPacket& packet) override;
    // QN_STS_QG3_BAD_ARGUMENT for a planeset of another minor version than the current one.
    QNStatus writePlanesetPacket(QG3PlanesetPacket& packet) override;
    QNStatus writeQG2Packet(QG3QG2Packet& packet) override;
    // A contents packet that lists the file's headers answers QN_STS_QG3_NEEDS_REWRITE: only a
    // database write can complete it.
    QNStatus writeContentsPacket(QG3ContentsPacket& packet) override;
    QG3PlaneWriter* createPlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style,
                                      bool mseStored, uint8_t keyIdBytes, QNLock* lock) override;

    // Where data-first planesets keep their codes until the planeset ends (borrowed); null lets
    // each plane writer open its own.
    void setTempStream(QNIOStreamInf* stream) { m_temp = stream; }
    QNIOStreamWriter<true>& getWriter() { return m_writer; }

private:
    QNIOStreamWriter<true> m_writer;
    QG3Version m_version;
    bool m_writeVersion;
    QNIOStreamInf* m_temp = nullptr;
};

}  // namespace Quenlo
