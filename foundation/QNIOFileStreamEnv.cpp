/*
 * Backs the file streams' retries with the real clock, sleep and opener, and lets a thread cut its
 * waits short. Interrupt scopes form a stack for each thread, linked through m_outer with its top
 * in a thread-local pointer, and sleeping asks that top scope between slices.
 */
#include "QNIOFileStreamEnv.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "QNFileUtils.h"
#include "QNUtilSync.h"

namespace Quenlo {

namespace {

// How soon a waiting retry sees its interrupt.
constexpr uint32_t kSleepSliceMs = 100;

thread_local QNIOFileStreamEnv::InterruptScope* innermostScope = nullptr;

}  // namespace

int64_t QNIOFileStreamEnv::nowSeconds() { return static_cast<int64_t>(time(nullptr)); }

void QNIOFileStreamEnv::sleepMilliseconds(uint32_t ms) {
    while (ms > 0 && !interrupted()) {
        // 250 ms are slept as 100, 100 and 50, with the interrupt asked before each slice.
        const uint32_t slice = std::min(ms, kSleepSliceMs);
        QNUtilSync::sleep(slice);
        ms -= slice;
    }
}

FILE* QNIOFileStreamEnv::openFile(const QNFileSpec& spec, const char* mode) {
    return QNFileUtils::open(spec, mode);
}

bool QNIOFileStreamEnv::interrupted() { return InterruptScope::current(); }

QNIOFileStreamEnv& QNIOFileStreamEnv::system() {
    static QNIOFileStreamEnv env;
    return env;
}

QNIOFileStreamEnv::InterruptScope::InterruptScope(std::function<bool()> stop)
    : m_stop(std::move(stop)), m_outer(innermostScope) {
    innermostScope = this;
}

// Puts back the scope saved at construction, so scopes must end in reverse order on the thread
// that made them.
QNIOFileStreamEnv::InterruptScope::~InterruptScope() { innermostScope = m_outer; }

bool QNIOFileStreamEnv::InterruptScope::current() {
    return innermostScope != nullptr && innermostScope->m_stop && innermostScope->m_stop();
}

}  // namespace Quenlo
