#pragma once

#include <memory>

#include "DBIndirectStreamDelegate.h"
#include "QG3MetadataAdderDelegate.h"
#include "QG3MetadataDesc.h"

namespace Quenlo {

// Produces a metadata packet's body for the database when it is written: the caller's body,
// preceded by its 4-byte length unless the delegate says otherwise.
class QG3MetadataInternalAdderDelegate : public DBIndirectStreamDelegate {
public:
    QG3MetadataInternalAdderDelegate(const QG3MetadataDesc& desc,
                                     QG3MetadataAdderDelegate* delegate, bool owns)
        : m_desc(desc), m_delegate(delegate), m_owned(owns ? delegate : nullptr) {}
    QG3MetadataInternalAdderDelegate(const QG3MetadataInternalAdderDelegate&) = delete;
    QG3MetadataInternalAdderDelegate& operator=(const QG3MetadataInternalAdderDelegate&) = delete;

    // QN_STS_QG3_WRITE without a temporary stream or for a body of 2^32 bytes or more.
    QNStatus invoke(QNIOStreamInf& out) override;

private:
    QG3MetadataDesc m_desc;
    QG3MetadataAdderDelegate* m_delegate;
    std::unique_ptr<QG3MetadataAdderDelegate> m_owned;  // m_delegate when given to keep
};

}  // namespace Quenlo
