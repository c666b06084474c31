/*
 * Brackets stream accesses with tempOpen and tempClose, which carry the position across the closed
 * period in m_savedPos. Opens are not counted: without m_keepOpen, the first tempClose closes the
 * stream however many tempOpen calls preceded it.
 */
#include "Jpeg2000CompressedSourceControl.h"

#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QNStatus Jpeg2000CompressedSourceControl::tempOpen() {
    if (m_stream->isOpen()) return QN_STS_SUCCESS;
    const QNStatus status = m_stream->open();
    if (status != QN_STS_SUCCESS) return status;
    return m_stream->seek(int64_t(m_savedPos), QN_IO_SEEK_DIR_BEG);
}

QNStatus Jpeg2000CompressedSourceControl::tempClose() {
    if (m_keepOpen || !m_stream->isOpen()) return QN_STS_SUCCESS;
    const int64_t pos = m_stream->tell();
    // A negative tell would wrap to a huge position, so it is saved as 0.
    m_savedPos = pos > 0 ? uint64_t(pos) : 0;
    return m_stream->close();
}

int64_t Jpeg2000CompressedSourceControl::getLength() {
    if (m_length >= 0) return m_length;
    // Inside another access the stream stays open, at the position that access left it.
    const bool wasOpen = m_stream->isOpen();
    const int64_t pos = wasOpen ? m_stream->tell() : 0;
    if (tempOpen() != QN_STS_SUCCESS) return -1;
    const int64_t length = QNIOStreamUtils::getEndPos(*m_stream);
    if (wasOpen) {
        m_stream->seek(pos, QN_IO_SEEK_DIR_BEG);
    } else {
        tempClose();
    }
    // A negative length does not pass the check at the top, so the next call asks again.
    m_length = length;
    return length;
}

}  // namespace Quenlo
