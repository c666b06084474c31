/*
 * Supplies an object by asking a delegate for a new one at each load or write. Nothing is kept
 * here: a loaded object goes to the caller, and one made for writing is deleted right after.
 */
#include "DBObjectProxyImpIndirectObject.h"

#include <new>

#include "DBObject.h"
#include "DBObjectProxy.h"
#include "QG3Status.h"

namespace Quenlo {

DBObjectProxyImp* DBObjectProxyImpIndirectObject::newCopy(DBObjectProxy& proxy) const {
    return new (std::nothrow) DBObjectProxyImpIndirectObject(proxy, m_delegate);
}

QNStatus DBObjectProxyImpIndirectObject::loadObject(DBObject*& object) {
    DBObject* made = nullptr;
    const QNStatus status = m_delegate->invoke(m_proxy.getType(), made);
    if (status != 0) {
        // A delegate may fail after it has made an object, which nobody else would free.
        delete made;
        return status;
    }
    // Success without an object counts as a failure, so callers can use the result unchecked.
    if (!made) return QN_STS_QG3_BAD_CONTEXT;
    object = made;
    return QN_STS_SUCCESS;
}

QNStatus DBObjectProxyImpIndirectObject::writeData(QNIOStreamWriter<true>& writer) {
    DBObject* made = nullptr;
    QNStatus status = loadObject(made);
    if (status != 0) return status;
    status = made->write(writer);
    delete made;
    return status;
}

}  // namespace Quenlo
