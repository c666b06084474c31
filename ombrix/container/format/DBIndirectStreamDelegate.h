#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// Supplies the body of a database object on demand by writing it into a stream.
class DBIndirectStreamDelegate {
public:
    virtual ~DBIndirectStreamDelegate() = default;
    virtual QNStatus invoke(QNIOStreamInf& stream) = 0;
};

}  // namespace Quenlo
