#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Thrown where a constructor or a typed inner loop cannot return a status; carries only the code.
class QNUtilException {
public:
    explicit QNUtilException(QNStatus s) : status(s) {}
    virtual ~QNUtilException() = default;

    QNStatus status;
};

}  // namespace Quenlo
