#pragma once

#include <cstdint>
#include <memory>

#include "DBIndirectObjectDelegate.h"
#include "DBIndirectStreamDelegate.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

class DB;
class DBObject;
class DBObjectProxyImp;
class DBObjectType;
class QNIOStreamInf;

// One object of a database: its type, and where its object can be had. The first successful
// load keeps the object in memory with the proxy.
class DBObjectProxy {
public:
    // Copies the type (throws QNUtilException(8) when it cannot); no implementation yet.
    DBObjectProxy(DB& db, const DBObjectType& type);
    // Copies the other proxy's type and implementation (throws QNUtilException(8)).
    DBObjectProxy(DB& db, const DBObjectProxy& other);
    DBObjectProxy(const DBObjectProxy&) = delete;
    DBObjectProxy& operator=(const DBObjectProxy&) = delete;
    virtual ~DBObjectProxy();

    // Both objects in memory and equal (their types match); never for objects still stored.
    virtual bool operator==(const DBObjectProxy& other) const;
    // The object, loaded on first use and then kept; owned by the proxy.
    virtual QNStatus loadObject(DBObject*& object);

    // New implementations bound to this proxy; null when memory runs out.
    DBObjectProxyImp* createProxyImpObject(DBObject* object);
    DBObjectProxyImp* createProxyImpStream(QNIOStreamInf& stream, int64_t offset, int64_t length);
    DBObjectProxyImp* createProxyImpIndirectObject(
        std::shared_ptr<DBIndirectObjectDelegate> delegate);
    DBObjectProxyImp* createProxyImpIndirectStream(
        std::shared_ptr<DBIndirectStreamDelegate> delegate);
    // Replaces the implementation (taking ownership).
    void setImp(DBObjectProxyImp* imp);
    DBObjectProxyImp* getImp() const { return m_imp; }

    DBObject* getObject() const;
    // The packet to `writer`, its header copy to the database's index stream.
    QNStatus write(QNIOStreamWriter<true>& writer);
    QNStatus writeData(QNIOStreamWriter<true>& writer);
    QNStatus rewrite(QNIOStreamWriter<true>& writer);

    DB& getDB() const { return m_db; }
    const DBObjectType& getType() const { return *m_type; }

private:
    DB& m_db;
    DBObjectType* m_type;
    DBObjectProxyImp* m_imp = nullptr;
};

}  // namespace Quenlo
