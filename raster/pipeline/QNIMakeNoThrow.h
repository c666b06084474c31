#pragma once

#include <new>
#include <utility>

#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

// A new T, or null when memory runs out: covers both the allocation of the object and the
// QNUtilException(8) that value types throw when their own parts cannot be had.
template <class T, class... Args>
T* qniMakeNoThrow(Args&&... args) {
    T* made = nullptr;
    qnUtilGuarded(
        [&] {
            made = new (std::nothrow) T(std::forward<Args>(args)...);
            return QN_STS_SUCCESS;
        },
        QN_STS_OUT_OF_MEMORY);
    return made;
}

}  // namespace Quenlo
