/*
 * Declares the source whose body bytes come from a delegate that writes them to a stream.
 */
#pragma once

#include <memory>

#include "DBIndirectStreamDelegate.h"
#include "DBObjectProxyImp.h"

namespace Quenlo {

// A body that a delegate writes whenever it is needed.
class DBObjectProxyImpIndirectStream : public DBObjectProxyImp {
public:
    DBObjectProxyImpIndirectStream(DBObjectProxy& proxy,
                                   std::shared_ptr<DBIndirectStreamDelegate> delegate)
        : DBObjectProxyImp(proxy), m_delegate(std::move(delegate)) {}

    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    // Runs the delegate into a temporary stream and reads a new object from it, owned by the
    // caller.
    QNStatus loadObject(DBObject*& object) override;
    QNStatus writeData(QNIOStreamWriter<true>& writer) override;

private:
    // Copies made by newCopy call this same delegate.
    std::shared_ptr<DBIndirectStreamDelegate> m_delegate;
};

}  // namespace Quenlo
