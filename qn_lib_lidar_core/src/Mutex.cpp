#include "Mutex.h"

#include <cerrno>

#include "OSError.h"

namespace Quenlo {

namespace {

// pthread calls return their error instead of setting errno; OSError reads errno.
[[noreturn]] void throwFor(int error, const char* function) {
    errno = error;
    throw OSError(__FILE__, function, __LINE__);
}

}  // namespace

Mutex::Mutex() {
    if (int error = pthread_mutex_init(&m_mutex, nullptr)) throwFor(error, "Mutex");
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

void Mutex::lock() {
    if (int error = pthread_mutex_lock(&m_mutex)) throwFor(error, "lock");
}

void Mutex::unlock() {
    if (int error = pthread_mutex_unlock(&m_mutex)) throwFor(error, "unlock");
}

}  // namespace Quenlo
