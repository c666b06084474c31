#pragma once

#include <cstdint>

#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

class DBObject;
class DBObjectProxy;

// Where a proxy's object can be had: in memory, in a stream, or through a delegate.
class DBObjectProxyImp {
public:
    explicit DBObjectProxyImp(DBObjectProxy& proxy) : m_proxy(proxy) {}
    DBObjectProxyImp(const DBObjectProxyImp&) = delete;
    DBObjectProxyImp& operator=(const DBObjectProxyImp&) = delete;
    virtual ~DBObjectProxyImp() = default;

    // An equivalent implementation for another proxy; null when memory runs out.
    virtual DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const = 0;
    // A new object owned by the caller, except for the in-memory kind, which lends its own.
    virtual QNStatus loadObject(DBObject*& object) = 0;
    // The object when it is in memory, else null.
    virtual DBObject* getObject() const { return nullptr; }
    // Writes the body.
    virtual QNStatus writeData(QNIOStreamWriter<true>& writer) = 0;

    // Header, body and final length to `writer`, the same header to `indexWriter`.
    // QN_STS_QG3_NEEDS_REWRITE when the body asks for a second pass.
    QNStatus write(QNIOStreamWriter<true>& writer, QNIOStreamWriter<true>& indexWriter);
    // The second pass: the body again at the place the first pass left for it.
    QNStatus rewrite(QNIOStreamWriter<true>& writer);

    DBObjectProxy& getProxy() const { return m_proxy; }
    int64_t getRewriteOffset() const { return m_rewriteOffset; }

protected:
    DBObjectProxy& m_proxy;
    int64_t m_rewriteOffset = 0;
};

}  // namespace Quenlo
