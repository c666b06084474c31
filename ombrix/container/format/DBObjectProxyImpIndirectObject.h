/*
 * Declares the source whose objects come from a delegate, called anew for each load and each body
 * write.
 */
#pragma once

#include <memory>

#include "DBIndirectObjectDelegate.h"
#include "DBObjectProxyImp.h"

namespace Quenlo {

// An object that a delegate makes whenever it is needed.
class DBObjectProxyImpIndirectObject : public DBObjectProxyImp {
public:
    DBObjectProxyImpIndirectObject(DBObjectProxy& proxy,
                                   std::shared_ptr<DBIndirectObjectDelegate> delegate)
        : DBObjectProxyImp(proxy), m_delegate(std::move(delegate)) {}

    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    // `object` is set only on success.
    QNStatus loadObject(DBObject*& object) override;
    QNStatus writeData(QNIOStreamWriter<true>& writer) override;

private:
    // Shared with the copies that newCopy makes, so the delegate lives until the last of them is
    // gone.
    std::shared_ptr<DBIndirectObjectDelegate> m_delegate;
};

}  // namespace Quenlo
