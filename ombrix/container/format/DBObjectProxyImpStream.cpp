#include "DBObjectProxyImpStream.h"

#include <memory>
#include <new>

#include "DB.h"
#include "DBObject.h"
#include "DBObjectProxy.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

DBObjectProxyImp* DBObjectProxyImpStream::newCopy(DBObjectProxy& proxy) const {
    return new (std::nothrow) DBObjectProxyImpStream(proxy, m_stream, m_offset, m_length);
}

QNStatus DBObjectProxyImpStream::loadObject(DBObject*& object) {
    std::unique_ptr<DBObject> loaded(m_proxy.getDB().createObject(m_proxy.getType()));
    if (!loaded) return QN_STS_QG3_BAD_CONTEXT;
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
    if (opened) m_stream.close();
    if (status != 0) return status;
    object = loaded.release();
    return QN_STS_SUCCESS;
}

QNStatus DBObjectProxyImpStream::writeData(QNIOStreamWriter<true>& writer) {
    const bool opened = !m_stream.isOpen();
    int64_t saved = 0;
    if (opened) {
        const QNStatus status = m_stream.open();
        if (status != 0) return status;
    } else if ((saved = m_stream.tell()) < 0) {
        return QN_STS_QG3_IO;
    }
    QNStatus status = m_stream.seek(m_offset, QN_IO_SEEK_DIR_BEG);
    if (status == 0) {
        const uint64_t count = m_length < 0 ? uint64_t(INT64_MAX) : uint64_t(m_length);
        status = QNIOStreamUtils::copyStream(writer.getStream(), m_stream, count);
    }
    if (opened) {
        m_stream.close();
    } else {
        const QNStatus back = m_stream.seek(saved, QN_IO_SEEK_DIR_BEG);
        if (status == 0) status = back;
    }
    return status;
}

}  // namespace Quenlo
