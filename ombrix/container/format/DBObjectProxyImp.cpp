/*
 * Writes a packet whose body length is known only once the body is out: header with a placeholder,
 * body, then the measured length put into the header. A body may ask for a second pass, and
 * m_rewriteOffset carries its place from write to rewrite, with 0 meaning that none is due.
 */
#include "DBObjectProxyImp.h"

#include "DBObjectProxy.h"
#include "DBObjectType.h"
#include "QG3Status.h"

namespace Quenlo {

QNStatus DBObjectProxyImp::write(QNIOStreamWriter<true>& writer,
                                 QNIOStreamWriter<true>& indexWriter) {
    const DBObjectType& type = m_proxy.getType();
    if (writer.getStream().tell() < 0) return QN_STS_QG3_WRITE;
    int64_t lengthPosition = 0;
    QNStatus status = type.writeHeader(writer, lengthPosition);
    if (status != 0) return status;

    const int64_t bodyStart = writer.getStream().tell();
    if (bodyStart < 0) return QN_STS_QG3_WRITE;
    m_rewriteOffset = 0;
    status = writeData(writer);
    if (status == QN_STS_QG3_NEEDS_REWRITE) {
        m_rewriteOffset = bodyStart;
    } else if (status != 0) {
        return status;
    }

    const int64_t end = writer.getStream().tell();
    if (end < 0) return QN_STS_QG3_WRITE;
    // A body that starts at 40 and ends at 140 gives a length of 100.
    const int64_t length = end - bodyStart;
    if ((status = type.rewriteHeader(writer, lengthPosition, length)) != 0) return status;

    int64_t indexLengthPosition = 0;
    // The index gets its header only after the body succeeded, so a failed body leaves no entry
    // there.
    if ((status = type.writeHeader(indexWriter, indexLengthPosition)) != 0) return status;
    if ((status = type.rewriteHeader(indexWriter, indexLengthPosition, length)) != 0) {
        return status;
    }
    return m_rewriteOffset != 0 ? QN_STS_QG3_NEEDS_REWRITE : QN_STS_SUCCESS;
}

QNStatus DBObjectProxyImp::rewrite(QNIOStreamWriter<true>& writer) {
    if (m_rewriteOffset == 0) return QN_STS_QG3_BAD_CONTEXT;
    QNIOStreamInf& stream = writer.getStream();
    const int64_t saved = stream.tell();
    if (saved < 0 || stream.seek(m_rewriteOffset, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_IO;
    // The header is not touched again, so the second pass must produce as many bytes as the first.
    QNStatus status = writeData(writer);
    // There is no third pass, so a body that asks again has failed.
    if (status == QN_STS_QG3_NEEDS_REWRITE) status = QN_STS_QG3_WRITE;
    m_rewriteOffset = 0;
    // The position goes back even after a failed body, whose status is then the one reported.
    if (stream.seek(saved, QN_IO_SEEK_DIR_BEG) != 0 && status == 0) status = QN_STS_QG3_IO;
    return status;
}

}  // namespace Quenlo
