#pragma once

#include "QG3MetadataDesc.h"
#include "QNIOStreamInf.h"
#include "QNStatus.h"

namespace Quenlo {

// Writes the body of a metadata packet that a writer adds.
class QG3MetadataAdderDelegate {
public:
    virtual ~QG3MetadataAdderDelegate() = default;
    virtual QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& out) = 0;
    // Whether a body that goes through a database is preceded by its 4-byte length.
    virtual bool useLength() { return true; }
};

}  // namespace Quenlo
