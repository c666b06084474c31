#pragma once

#include "QG3MetadataModifierDelegate.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

// Rewrites a blob packet: with a replacement stream (owned, used once) its bytes become the
// body, without one the present body is copied unchanged.
class QNIMetadataBlobModifier : public QG3MetadataModifierDelegate {
public:
    QNIMetadataBlobModifier(const QG3MetadataDesc& desc, QNIOStreamInf* replacement);

    QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& in, QNIOStreamInf& out) override;

private:
    QG3MetadataDesc m_desc;
    QNIOStreamPtr m_replacement;
};

}  // namespace Quenlo
