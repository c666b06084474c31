/*
 * Frames one packet on a stream in three steps: the header goes out first, the body follows, and
 * the length is then filled in from the distance between two stream positions. The positions
 * handed back by the first step must reach the last one unchanged, with only the body written in
 * between.
 */
#include "QG3PacketWriter.h"

#include "QG3Packet.h"
#include "QG3Status.h"

namespace Quenlo {

QNStatus QG3PacketWriter::writeBeginPacket(QNIOStreamWriter<true>& writer,
                                           const QG3PacketType& type, int64_t& lengthPosition,
                                           int64_t& bodyStart) {
    const QNStatus status = type.writeHeader(writer, lengthPosition);
    if (status != 0) return status;
    bodyStart = writer.getStream().tell();
    return bodyStart < 0 ? QN_STS_QG3_WRITE : QN_STS_SUCCESS;
}

QNStatus QG3PacketWriter::writeEndPacket(QNIOStreamWriter<true>& writer, const QG3PacketType& type,
                                         int64_t lengthPosition, int64_t bodyStart) {
    const int64_t end = writer.getStream().tell();
    if (end < 0) return QN_STS_QG3_WRITE;
    return type.rewriteHeader(writer, lengthPosition, end - bodyStart);
}

QNStatus QG3PacketWriter::writePacket(QNIOStreamWriter<true>& writer, QG3Packet& packet) {
    int64_t lengthPosition = 0;
    int64_t bodyStart = 0;
    const QG3PacketType& type = packet.getPacketType();
    QNStatus status = writeBeginPacket(writer, type, lengthPosition, bodyStart);
    if (status != 0) return status;
    // A failed body returns before the length is rewritten, so the header keeps its placeholder.
    status = packet.write(writer);
    if (status != 0) return status;
    return writeEndPacket(writer, type, lengthPosition, bodyStart);
}

}  // namespace Quenlo
