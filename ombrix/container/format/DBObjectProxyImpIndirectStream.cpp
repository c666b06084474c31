/*
 * Supplies an object whose body a delegate writes as bytes. Writing lets the delegate write
 * directly to the target, while loading sends its bytes through a temporary stream and parses them
 * from there.
 */
#include "DBObjectProxyImpIndirectStream.h"

#include <memory>
#include <new>

#include "DB.h"
#include "DBObject.h"
#include "DBObjectProxy.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

DBObjectProxyImp* DBObjectProxyImpIndirectStream::newCopy(DBObjectProxy& proxy) const {
    return new (std::nothrow) DBObjectProxyImpIndirectStream(proxy, m_delegate);
}

QNStatus DBObjectProxyImpIndirectStream::loadObject(DBObject*& object) {
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_QG3_OUT_OF_MEMORY;
    QNStatus status = m_delegate->invoke(*temp);
    int64_t size = 0;
    if (status == 0) {
        // The position after the delegate returns is taken as the body's size, so the delegate
        // must finish at the end of its output: 300 bytes written from 0 give a size of 300.
        size = temp->tell();
        if (size < 0 || temp->seek(0, QN_IO_SEEK_DIR_BEG) != 0) status = QN_STS_QG3_WRITE;
    }
    std::unique_ptr<DBObject> made;
    if (status == 0) {
        made.reset(m_proxy.getDB().createObject(m_proxy.getType()));
        if (!made) status = QN_STS_QG3_BAD_CONTEXT;
    }
    if (status == 0) {
        QNIOStreamReader<true> reader(*temp);
        status = made->read(reader, size);
    }
    if (status != 0) return status;
    // Ownership passes to the caller only here; on the earlier returns the smart pointer frees the
    // object.
    object = made.release();
    return QN_STS_SUCCESS;
}

QNStatus DBObjectProxyImpIndirectStream::writeData(QNIOStreamWriter<true>& writer) {
    return m_delegate->invoke(writer.getStream());
}

}  // namespace Quenlo
