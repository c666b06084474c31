#pragma once

#include "QNStatus.h"

namespace Quenlo {

class DBObject;
class DBObjectType;

// Supplies a database object on demand: a new object of the type, owned by the caller.
class DBIndirectObjectDelegate {
public:
    virtual ~DBIndirectObjectDelegate() = default;
    virtual QNStatus invoke(const DBObjectType& type, DBObject*& object) = 0;
};

}  // namespace Quenlo
