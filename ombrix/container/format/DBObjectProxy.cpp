/*
 * Binds one database object to the source that currently supplies it, and passes loading and
 * writing on to that source. A new proxy has no source, and until setImp installs one, loading and
 * writing answer QN_STS_QG3_BAD_CONTEXT. The first successful loadObject swaps the source for one
 * that holds the object in memory, so later loads, comparisons and writes use that same object.
 * When write answers QN_STS_QG3_NEEDS_REWRITE, rewrite has to follow while the same source is
 * still set.
 */
#include "DBObjectProxy.h"

#include <new>

#include "DB.h"
#include "DBObject.h"
#include "DBObjectProxyImpIndirectObject.h"
#include "DBObjectProxyImpIndirectStream.h"
#include "DBObjectProxyImpObject.h"
#include "DBObjectProxyImpStream.h"
#include "DBObjectType.h"
#include "QG3Status.h"
#include "QNUtilException.h"

namespace Quenlo {

DBObjectProxy::DBObjectProxy(DB& db, const DBObjectType& type)
    : m_db(db), m_type(type.createCopy()) {
    if (!m_type) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
}

DBObjectProxy::DBObjectProxy(DB& db, const DBObjectProxy& other)
    : m_db(db), m_type(other.m_type->createCopy()) {
    if (!m_type) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    if (other.m_imp) {
        m_imp = other.m_imp->newCopy(*this);
        if (!m_imp) {
            // The destructor does not run for a constructor that throws, so the type copied above
            // is freed by hand.
            delete m_type;
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
    }
}

DBObjectProxy::~DBObjectProxy() {
    delete m_imp;
    delete m_type;
}

bool DBObjectProxy::operator==(const DBObjectProxy& other) const {
    // getObject does not load, so a proxy whose object is still stored compares unequal even to
    // itself.
    const DBObject* mine = getObject();
    const DBObject* theirs = other.getObject();
    return mine && theirs && *mine == *theirs;
}

// The result owns `object`; on null it still belongs to the caller.
DBObjectProxyImp* DBObjectProxy::createProxyImpObject(DBObject* object) {
    return new (std::nothrow) DBObjectProxyImpObject(*this, object);
}

DBObjectProxyImp* DBObjectProxy::createProxyImpStream(QNIOStreamInf& stream, int64_t offset,
                                                      int64_t length) {
    return new (std::nothrow) DBObjectProxyImpStream(*this, stream, offset, length);
}

DBObjectProxyImp* DBObjectProxy::createProxyImpIndirectObject(
    std::shared_ptr<DBIndirectObjectDelegate> delegate) {
    return new (std::nothrow) DBObjectProxyImpIndirectObject(*this, std::move(delegate));
}

DBObjectProxyImp* DBObjectProxy::createProxyImpIndirectStream(
    std::shared_ptr<DBIndirectStreamDelegate> delegate) {
    return new (std::nothrow) DBObjectProxyImpIndirectStream(*this, std::move(delegate));
}

void DBObjectProxy::setImp(DBObjectProxyImp* imp) {
    if (imp != m_imp) delete m_imp;
    m_imp = imp;
}

DBObject* DBObjectProxy::getObject() const { return m_imp ? m_imp->getObject() : nullptr; }

QNStatus DBObjectProxy::loadObject(DBObject*& object) {
    object = nullptr;
    if (!m_imp) return QN_STS_QG3_BAD_CONTEXT;
    // An object already in memory must return here: wrapping it in a second implementation would
    // give it two owners, and both would delete it.
    if (DBObject* held = m_imp->getObject()) {
        object = held;
        return QN_STS_SUCCESS;
    }
    DBObject* loaded = nullptr;
    const QNStatus status = m_imp->loadObject(loaded);
    if (status != 0) return status;
    // Made before the old source goes, so that when memory runs out the proxy keeps that source
    // and a later load can try again.
    DBObjectProxyImp* imp = createProxyImpObject(loaded);
    if (!imp) {
        delete loaded;
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    setImp(imp);
    object = loaded;
    return QN_STS_SUCCESS;
}

QNStatus DBObjectProxy::write(QNIOStreamWriter<true>& writer) {
    if (!m_imp) return QN_STS_QG3_BAD_CONTEXT;
    QNIOStreamWriter<true> indexWriter(m_db.getIndexStream());
    return m_imp->write(writer, indexWriter);
}

QNStatus DBObjectProxy::writeData(QNIOStreamWriter<true>& writer) {
    return m_imp ? m_imp->writeData(writer) : QN_STS_QG3_BAD_CONTEXT;
}

QNStatus DBObjectProxy::rewrite(QNIOStreamWriter<true>& writer) {
    return m_imp ? m_imp->rewrite(writer) : QN_STS_QG3_BAD_CONTEXT;
}

}  // namespace Quenlo
