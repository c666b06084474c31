#pragma once

#include <new>
#include <utility>

#include "QNUtilException.h"

namespace Quenlo {

// A new T, or null when memory runs out: covers both the allocation of the object and the
// QNUtilException(8) that value types throw when their own parts cannot be had.
template <class T, class... Args>
T* qniMakeNoThrow(Args&&... args) {
    try {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (const QNUtilException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Quenlo
