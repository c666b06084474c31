/*
 * Writes a planeset whose data and length codes travel apart and are joined only at the end. After
 * create, writeBegin reserves room for two 64-bit numbers; the inherited writePlane then sends
 * data to the planeset's stream and codes to the temporary one. writeEnd appends the codes behind
 * the data and goes back to fill in the reserved numbers. Both streams must therefore be able to
 * seek and tell.
 */
#include "QG3DataFirstPlaneWriter.h"

#include <new>

#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QG3DataFirstPlaneWriter::QG3DataFirstPlaneWriter(QG3PlanesetOrder order, QNIOStreamInf& stream,
                                                 bool mseStored, uint8_t keyIdWidth, QNLock* lock)
    : QG3FilePlaneWriter(
          order, QG3_PLANESET_STYLE_DATA_FIRST, QG3PlanesetPacket::getDefaultMajorVersion(),
          QG3PlanesetPacket::getDefaultMinorVersion(), stream, mseStored, keyIdWidth, lock) {}

QG3DataFirstPlaneWriter* QG3DataFirstPlaneWriter::create(QG3PlanesetOrder order,
                                                         QNIOStreamInf& stream,
                                                         QNIOStreamInf* tempStream, bool mseStored,
                                                         uint8_t keyIdWidth, QNLock* lock) {
    QG3DataFirstPlaneWriter* writer =
        new (std::nothrow) QG3DataFirstPlaneWriter(order, stream, mseStored, keyIdWidth, lock);
    if (writer == nullptr) return nullptr;
    if (tempStream != nullptr) {
        writer->m_temp = tempStream;
    } else {
        writer->m_ownedTemp.reset(QNIOStreamUtils::openTempStream());
        writer->m_temp = writer->m_ownedTemp.get();
    }
    // The destructor copes with a writer that got no temporary stream, so every failure can end in
    // a plain delete.
    if (writer->m_temp == nullptr || writer->init() != 0) {
        delete writer;
        return nullptr;
    }
    return writer;
}

QG3DataFirstPlaneWriter::~QG3DataFirstPlaneWriter() {
    // A caller's stream is left where the writer found it.
    if (m_temp != nullptr && !m_ownedTemp && m_tempStart >= 0) {
        // Rewinding lets the next planeset reuse the same space for its codes.
        m_temp->seek(m_tempStart, QN_IO_SEEK_DIR_BEG);
    }
}

QNStatus QG3DataFirstPlaneWriter::init() {
    if (m_temp == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    // A borrowed stream may already hold other content, so the codes are counted from here and not
    // from zero.
    m_tempStart = m_temp->tell();
    if (m_tempStart < 0) return QN_STS_QG3_OUT_OF_MEMORY;
    return setStreams(m_temp) ? QN_STS_SUCCESS : QN_STS_QG3_OUT_OF_MEMORY;
}

QNStatus QG3DataFirstPlaneWriter::writeBegin() {
    if (m_minorVersion != 1) return QN_STS_QG3_BAD_ARGUMENT;
    if (QNStatus status = QG3FilePlaneWriter::writeBegin()) return status;
    // Holds the place of the record count and the code section offset, 8 bytes each; writeEnd
    // overwrites exactly these 16 bytes.
    static const uint8_t kPlaceholder[16] = {0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE,
                                             0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE};
    return m_stream->write(kPlaceholder, 16) == 16 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

QNStatus QG3DataFirstPlaneWriter::writeEnd() {
    // The last skip run must reach the temporary stream before its end is measured below.
    if (QNStatus status = QG3FilePlaneWriter::writeEnd()) return status;
    const int64_t dataEnd = m_stream->tell();
    if (dataEnd < 0) return QN_STS_QG3_WRITE;
    // The offset counts from the order byte, two bytes before m_start. With 100 bytes of data,
    // dataEnd is m_start + 116 and the offset is 118.
    const int64_t codeSection = dataEnd + 2 - m_start;
    const int64_t tempEnd = m_temp->tell();
    if (tempEnd < m_tempStart) return QN_STS_QG3_WRITE;
    if (m_temp->seek(m_tempStart, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    if (QNStatus status =
            QNIOStreamUtils::copyStream(*m_stream, *m_temp, uint64_t(tempEnd - m_tempStart))) {
        return status;
    }
    // Puts the temporary stream back behind its codes, as it stood before the copy.
    if (m_temp->seek(tempEnd, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    const int64_t bodyEnd = m_stream->tell();
    if (bodyEnd < 0 || m_stream->seek(m_start, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_WRITE;
    if (m_dataWriter->write(uint64_t(m_records)) != 0 ||
        m_dataWriter->write(uint64_t(codeSection)) != 0) {
        return QN_STS_QG3_WRITE;
    }
    // Leaves the stream behind the code section, so that whatever is written next follows the
    // planeset.
    return m_stream->seek(bodyEnd, QN_IO_SEEK_DIR_BEG) == 0 ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
}

}  // namespace Quenlo
