/*
 * Provides a sleep built on select and atomic operations on plain variables.
 */
#include "QNUtilSync.h"

#include <sys/select.h>

#include <atomic>

namespace Quenlo {

void QNUtilSync::sleep(uint32_t ms) {
    timeval timeout;
    timeout.tv_sec = ms / 1000;
    // The remainder goes into microseconds: 1500 ms gives 1 s and 500000.
    timeout.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &timeout);
}

int QNUtilSync::atomicIncrementAndReturn(int& value) {
    return std::atomic_ref<int>(value).fetch_add(1) + 1;
}

int QNUtilSync::atomicDecrementAndReturn(int& value) {
    return std::atomic_ref<int>(value).fetch_sub(1) - 1;
}

bool QNUtilSync::doAtomicCompareAndSwap(void** target, void* expected, void* desired) {
    // On failure the value found is written only to the local copy of expected.
    return std::atomic_ref<void*>(*target).compare_exchange_strong(expected, desired);
}

}  // namespace Quenlo
