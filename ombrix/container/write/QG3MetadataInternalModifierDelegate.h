#pragma once

#include <memory>

#include "DBIndirectStreamDelegate.h"
#include "QG3MetadataDesc.h"
#include "QG3MetadataModifierDelegate.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

// Produces a modified metadata body for the database when it is written, from the old body it
// holds.
class QG3MetadataInternalModifierDelegate : public DBIndirectStreamDelegate {
public:
    QG3MetadataInternalModifierDelegate(const QG3MetadataDesc& desc,
                                        QG3MetadataModifierDelegate* delegate, bool owns,
                                        QNIOStreamInf* oldBody, bool ownsOldBody)
        : m_desc(desc),
          m_delegate(delegate),
          m_owned(owns ? delegate : nullptr),
          m_old(oldBody),
          m_ownedOld(ownsOldBody ? oldBody : nullptr) {}
    QG3MetadataInternalModifierDelegate(const QG3MetadataInternalModifierDelegate&) = delete;
    QG3MetadataInternalModifierDelegate& operator=(const QG3MetadataInternalModifierDelegate&) =
        delete;

    QNStatus invoke(QNIOStreamInf& out) override;

private:
    QG3MetadataDesc m_desc;
    QG3MetadataModifierDelegate* m_delegate;
    std::unique_ptr<QG3MetadataModifierDelegate> m_owned;  // m_delegate when given to keep
    QNIOStreamInf* m_old;
    QNIOStreamPtr m_ownedOld;  // m_old when given to keep
};

}  // namespace Quenlo
