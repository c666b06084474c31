#pragma once

#include "DBObjectProxyImp.h"

namespace Quenlo {

// An object in memory, owned by the implementation.
class DBObjectProxyImpObject : public DBObjectProxyImp {
public:
    DBObjectProxyImpObject(DBObjectProxy& proxy, DBObject* object)
        : DBObjectProxyImp(proxy), m_object(object) {}
    ~DBObjectProxyImpObject() override;

    // A copy of the object (null when it cannot be copied).
    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    QNStatus loadObject(DBObject*& object) override;
    DBObject* getObject() const override { return m_object; }
    QNStatus writeData(QNIOStreamWriter<true>& writer) override;

private:
    DBObject* m_object;
};

}  // namespace Quenlo
