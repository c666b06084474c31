/*
 * Supplies an object that is already in memory and deletes it with itself. Loading only lends the
 * pointer, so callers must not delete it.
 */
#include "DBObjectProxyImpObject.h"

#include <new>

#include "DBObject.h"
#include "DBObjectProxy.h"
#include "QG3Status.h"

namespace Quenlo {

DBObjectProxyImpObject::~DBObjectProxyImpObject() { delete m_object; }

DBObjectProxyImp* DBObjectProxyImpObject::newCopy(DBObjectProxy& proxy) const {
    DBObject* copy = m_object ? m_object->createCopyFor(proxy.getDB()) : nullptr;
    // Tells a failed copy from an implementation that holds no object, whose copy is simply empty
    // too.
    if (m_object && !copy) return nullptr;
    DBObjectProxyImp* imp = new (std::nothrow) DBObjectProxyImpObject(proxy, copy);
    // Nothing has taken over the copied object yet, so it is freed here.
    if (!imp) delete copy;
    return imp;
}

QNStatus DBObjectProxyImpObject::loadObject(DBObject*& object) {
    object = m_object;
    return m_object ? QN_STS_SUCCESS : QN_STS_QG3_BAD_CONTEXT;
}

QNStatus DBObjectProxyImpObject::writeData(QNIOStreamWriter<true>& writer) {
    return m_object ? m_object->write(writer) : QN_STS_QG3_BAD_CONTEXT;
}

}  // namespace Quenlo
