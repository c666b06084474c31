/*
 * Starts POSIX threads on a stored routine and joins the one started last.
 */
#include "QNUtilThread.h"

#include <unistd.h>

namespace Quenlo {

QNUtilThread::QNUtilThread(StartRoutine routine, void* argument)
    : m_routine(routine), m_argument(argument), m_thread() {
    initialize();
}

int QNUtilThread::initialize() {
    pthread_t thread;
    const int result = pthread_create(&thread, nullptr, m_routine, m_argument);
    // The handle is stored only on success, since pthread_create leaves it undefined on failure.
    if (result == 0) m_thread = thread;
    return result;
}

bool QNUtilThread::done() {
    // No thread to wait for: never started, or joined already.
    if (m_thread == pthread_t()) return false;
    const bool joined = pthread_join(m_thread, nullptr) == 0;
    if (joined) m_thread = pthread_t();  // a thread is joined only once
    return joined;
}

uint32_t QNUtilThread::getCurrentThreadID() { return static_cast<uint32_t>(gettid()); }

}  // namespace Quenlo
