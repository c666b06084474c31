#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Polled after each step of a read or write; a non-zero status ends the operation with it.
// Never owned by the stages that hold it.
class QNIInterruptDelegate {
public:
    virtual ~QNIInterruptDelegate() = default;
    virtual QNStatus getInterruptStatus() = 0;
};

}  // namespace Quenlo
