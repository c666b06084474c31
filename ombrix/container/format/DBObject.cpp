/*
 * Base of the database objects: owns a copy of its type, throws when that copy fails, and compares
 * by type alone.
 */
#include "DBObject.h"

#include "QNUtilException.h"

namespace Quenlo {

DBObject::DBObject(const DBObjectType& type) : m_type(type.createCopy()) {
    if (!m_type) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
}

DBObject::~DBObject() { delete m_type; }

// The database is not used here; this is a plain copy.
DBObject* DBObject::createCopyFor(DB& /*db*/) const { return createCopy(); }

bool DBObject::operator==(const DBObject& other) const { return *m_type == *other.m_type; }

}  // namespace Quenlo
