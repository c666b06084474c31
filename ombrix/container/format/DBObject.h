#pragma once

#include <cstdint>

#include "DBObjectType.h"

namespace Quenlo {

class DB;

// An object of an object database: a body behind a header. It holds its own copy of its type.
class DBObject {
public:
    // Copies the type; throws QNUtilException(8) when the copy cannot be made.
    explicit DBObject(const DBObjectType& type);
    DBObject(const DBObject&) = delete;
    DBObject& operator=(const DBObject&) = delete;
    virtual ~DBObject();

    // The two objects' types match.
    virtual bool operator==(const DBObject& other) const;
    // A new copy owned by the caller; null when memory runs out.
    virtual DBObject* createCopy() const = 0;
    // A copy for a proxy of `db`; objects tied to their database bind the copy to that one.
    virtual DBObject* createCopyFor(DB& db) const;
    // Reads the body that follows the header; `length` -1 runs to the end of the stream.
    virtual QNStatus read(QNIOStreamReader<true>& reader, int64_t length) = 0;
    virtual QNStatus write(QNIOStreamWriter<true>& writer) = 0;

    const DBObjectType& getType() const { return *m_type; }
    DBObjectType& getType() { return *m_type; }

private:
    DBObjectType* m_type;
};

}  // namespace Quenlo
