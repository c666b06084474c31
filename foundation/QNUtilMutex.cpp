/*
 * Wraps a recursive pthread mutex and folds the platform's error numbers into one status for
 * locking and one for unlocking.
 */
#include "QNUtilMutex.h"

namespace Quenlo {

QNUtilMutex::QNUtilMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With the default type, a second lock by the owning thread could deadlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

QNUtilMutex::~QNUtilMutex() { pthread_mutex_destroy(&m_mutex); }

QNStatus QNUtilMutex::lock() {
    return pthread_mutex_lock(&m_mutex) == 0 ? QN_STS_SUCCESS : QN_STS_UTIL_MUTEX_LOCK_ERROR;
}

QNStatus QNUtilMutex::tryLock() {
    return pthread_mutex_trylock(&m_mutex) == 0 ? QN_STS_SUCCESS : QN_STS_UTIL_MUTEX_LOCK_ERROR;
}

QNStatus QNUtilMutex::unlock() {
    return pthread_mutex_unlock(&m_mutex) == 0 ? QN_STS_SUCCESS : QN_STS_UTIL_MUTEX_UNLOCK_ERROR;
}

}  // namespace Quenlo
