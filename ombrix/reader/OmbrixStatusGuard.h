#pragma once

#include <new>
#include <utility>

#include "QNStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

// The status of a step whose callee may throw: a QNUtilException gives its status, memory
// running out gives 8.
template <class Step>
QNStatus ombrixCatchStatus(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const QNUtilException& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
}

}  // namespace Quenlo
