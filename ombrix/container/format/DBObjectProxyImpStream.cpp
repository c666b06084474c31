/*
 * Supplies an object from a range of bytes in a stream it does not own. Loading parses the range
 * into a new object, and writing copies the bytes without parsing them. Both open the stream when
 * it is closed and close it again only in that case, so a stream the caller had open stays open.
 */
#include "DBObjectProxyImpStream.h"

#include <memory>
#include <new>

#include "DB.h"
#include "DBObject.h"
#include "DBObjectProxy.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

DBObjectProxyImp* DBObjectProxyImpStream::newCopy(DBObjectProxy& proxy) const {
    return new (std::nothrow) DBObjectProxyImpStream(proxy, m_stream, m_offset, m_length);
}

QNStatus DBObjectProxyImpStream::loadObject(DBObject*& object) {
    // Made before the stream is touched, so a type the database cannot create fails without any
    // reading.
    std::unique_ptr<DBObject> loaded(m_proxy.getDB().createObject(m_proxy.getType()));
    if (!loaded) {
        char what[96];
        m_proxy.getType().describe(what, sizeof what);
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_CONTEXT,
                                        "%s at offset %lld: no packet kind of that type number",
                                        what, (long long)m_offset);
    }
    const bool opened = !m_stream.isOpen();
    if (opened) {
        const QNStatus status = m_stream.open();
        if (status != 0) return status;
    }
    QNStatus status = m_stream.seek(m_offset, QN_IO_SEEK_DIR_BEG);
    if (status == 0) {
        QNIOStreamReader<true> reader(m_stream);
        status = loaded->read(reader, m_length);
    }
    // A body that declares more than its packet holds took bytes of what follows it.
    const int64_t end = status == 0 ? m_stream.tell() : 0;
    // With offset 100 and length 50, an end at 160 means 60 bytes were read and the body is
    // refused, while an end at 140 passes. A negative end, from a failed tell, is below the offset
    // and is refused too. A length of -1 sets no limit to check.
    if (status == 0 && m_length >= 0 && (end < m_offset || end - m_offset > m_length)) {
        status = QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                          "body read %lld bytes, its packet holds %lld",
                                          (long long)(end - m_offset), (long long)m_length);
    }
    if (opened) m_stream.close();
    if (status != 0) {
        char what[96];
        m_proxy.getType().describe(what, sizeof what);
        return QNUtilStatusData::within(status, "%s, body at offset %lld of %lld bytes", what,
                                        (long long)m_offset, (long long)m_length);
    }
    object = loaded.release();
    return QN_STS_SUCCESS;
}

QNStatus DBObjectProxyImpStream::writeData(QNIOStreamWriter<true>& writer) {
    const bool opened = !m_stream.isOpen();
    int64_t saved = 0;
    if (opened) {
        const QNStatus status = m_stream.open();
        // An open stream may be in use by others, so its position is noted here and put back after
        // the copy.
        if (status != 0) return status;
    } else if ((saved = m_stream.tell()) < 0) {
        return QN_STS_QG3_IO;
    }
    QNStatus status = m_stream.seek(m_offset, QN_IO_SEEK_DIR_BEG);
    if (status == 0) {
        // A negative length becomes the largest possible count, which stands for everything up to
        // the end of the stream.
        const uint64_t count = m_length < 0 ? uint64_t(INT64_MAX) : uint64_t(m_length);
        status = QNIOStreamUtils::copyStream(writer.getStream(), m_stream, count);
    }
    if (opened) {
        m_stream.close();
    } else {
        const QNStatus back = m_stream.seek(saved, QN_IO_SEEK_DIR_BEG);
        // A failed copy keeps its own status; the seek's status counts only when the copy
        // succeeded.
        if (status == 0) status = back;
    }
    return status;
}

}  // namespace Quenlo
