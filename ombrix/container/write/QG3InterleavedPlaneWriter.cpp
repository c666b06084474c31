/*
 * Writes planesets with codes and data on a single stream, headed by a 64-bit record count. The
 * count is unknown until the end, so writeBegin puts a zero there and writeEnd goes back to
 * replace it, which needs a stream that can seek.
 */
#include "QG3InterleavedPlaneWriter.h"

#include <new>

#include "QG3PlanesetPacket.h"
#include "QG3Status.h"

namespace Quenlo {

QG3InterleavedPlaneWriter* QG3InterleavedPlaneWriter::create(QG3PlanesetOrder order,
                                                             QNIOStreamInf& stream, bool mseStored,
                                                             uint8_t keyIdWidth, QNLock* lock) {
    QG3InterleavedPlaneWriter* writer = new (std::nothrow) QG3InterleavedPlaneWriter(
        order, QG3_PLANESET_STYLE_INTERLEAVED, QG3PlanesetPacket::getDefaultMajorVersion(),
        QG3PlanesetPacket::getDefaultMinorVersion(), stream, mseStored, keyIdWidth, lock);
    if (writer == nullptr) return nullptr;
    if (writer->init() != 0) {
        delete writer;
        return nullptr;
    }
    return writer;
}

QNStatus QG3InterleavedPlaneWriter::init() {
    // Null sends the codes to the planeset's own stream, so each lands directly before its data.
    return setStreams(nullptr) ? QN_STS_SUCCESS : QN_STS_QG3_OUT_OF_MEMORY;
}

QNStatus QG3InterleavedPlaneWriter::writeBegin() {
    if (m_minorVersion != 1) return QN_STS_QG3_BAD_ARGUMENT;
    if (QNStatus status = QG3FilePlaneWriter::writeBegin()) return status;
    return m_dataWriter->write(uint64_t(0)) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

QNStatus QG3InterleavedPlaneWriter::writeEnd() {
    // A trailing skip run has to go out before the end is taken, or the final seek would land
    // ahead of it.
    if (QNStatus status = QG3FilePlaneWriter::writeEnd()) return status;
    const int64_t end = m_stream->tell();
    if (end < 0 || m_stream->seek(m_start, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    if (m_dataWriter->write(uint64_t(m_records)) != 0) return QN_STS_QG3_WRITE;
    // Returns behind the last record, so later writes do not overwrite the planeset.
    return m_stream->seek(end, QN_IO_SEEK_DIR_BEG) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

}  // namespace Quenlo
