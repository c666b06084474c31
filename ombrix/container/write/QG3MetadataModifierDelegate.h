#pragma once

#include "QG3MetadataDesc.h"
#include "QNIOStreamInf.h"
#include "QNStatus.h"

namespace Quenlo {

// Writes the new body of a metadata packet from its old one.
class QG3MetadataModifierDelegate {
public:
    virtual ~QG3MetadataModifierDelegate() = default;
    virtual QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& oldBody,
                            QNIOStreamInf& newBody) = 0;
    // Whether a body that goes through a database is preceded by its 4-byte length.
    virtual bool useLength() { return true; }
};

}  // namespace Quenlo
