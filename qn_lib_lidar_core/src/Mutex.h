#pragma once

#include <pthread.h>

namespace Quenlo {

// A plain (non-recursive) POSIX mutex; failures throw OSError. It meets BasicLockable, so
// std::lock_guard holds it.
class Mutex {
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    ~Mutex();

    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

}  // namespace Quenlo
