#pragma once

#include <cstdint>

namespace Quenlo {

// A millisecond sleep and the atomic operations on which reference counts and the file spec's
// caches rest. Never instantiated.
class QNUtilSync {
public:
    QNUtilSync() = delete;

    // Blocks the calling thread for ms milliseconds; an interruption ends the wait early.
    static void sleep(uint32_t ms);

    // One sequentially consistent read-modify-write; return the new value.
    static int atomicIncrementAndReturn(int& value);
    static int atomicDecrementAndReturn(int& value);

    // Replaces *target by desired when it holds expected; true when it did.
    static bool doAtomicCompareAndSwap(void** target, void* expected, void* desired);
};

}  // namespace Quenlo
