#pragma once

#include "DBIndirectStreamDelegate.h"
#include "QG3MetadataDesc.h"
#include "QG3MetadataModifierDelegate.h"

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
          m_owns(owns),
          m_old(oldBody),
          m_ownsOld(ownsOldBody) {}
    ~QG3MetadataInternalModifierDelegate() override;
    QG3MetadataInternalModifierDelegate(const QG3MetadataInternalModifierDelegate&) = delete;
    QG3MetadataInternalModifierDelegate& operator=(const QG3MetadataInternalModifierDelegate&) =
        delete;

    QNStatus invoke(QNIOStreamInf& out) override;

private:
    QG3MetadataDesc m_desc;
    QG3MetadataModifierDelegate* m_delegate;
    bool m_owns;
    QNIOStreamInf* m_old;
    bool m_ownsOld;
};

}  // namespace Quenlo
