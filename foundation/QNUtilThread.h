#pragma once

#include <pthread.h>

#include <cstdint>

namespace Quenlo {

// Starts a thread on a routine. The destructor does nothing to the thread (no join, no detach).
class QNUtilThread {
public:
    typedef void* (*StartRoutine)(void*);

    // Stores the routine and its argument and starts routine(argument) at once; a failure to
    // start is not reported.
    QNUtilThread(StartRoutine routine, void* argument);
    ~QNUtilThread() = default;
    QNUtilThread(const QNUtilThread&) = delete;
    QNUtilThread& operator=(const QNUtilThread&) = delete;

    // Starts routine(argument) on a further new thread, which replaces the stored one; 0 on
    // success, else the platform's error number.
    int initialize();
    // Waits for the stored thread to end; true when the wait succeeded.
    bool done();

    // The calling thread's identifier (the kernel's thread id).
    static uint32_t getCurrentThreadID();

private:
    StartRoutine m_routine;
    void* m_argument;
    pthread_t m_thread;  // zero while no thread was started
};

}  // namespace Quenlo
