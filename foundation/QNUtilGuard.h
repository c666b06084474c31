#pragma once

#include <new>

#include "QNStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

// Runs a step that returns a status so that no exception leaves it: a QNUtilException gives its
// own status, running out of memory gives `outOfMemory` and anything else `other`. An exception
// never comes out as success: one that carries no status gives `unset`, or `other` when `unset`
// is left at success.
template <typename Step>
QNStatus qnUtilGuarded(Step&& step, QNStatus other, QNStatus outOfMemory = QN_STS_OUT_OF_MEMORY,
                       QNStatus unset = QN_STS_SUCCESS) noexcept {
    try {
        return step();
    } catch (const QNUtilException& e) {
        if (e.status != QN_STS_SUCCESS) return e.status;
        return unset != QN_STS_SUCCESS ? unset : other;
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    } catch (...) {
        return other;
    }
}

}  // namespace Quenlo
