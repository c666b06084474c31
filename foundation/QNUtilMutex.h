#pragma once

#include <pthread.h>

#include "QNUtilThreadStatus.h"

namespace Quenlo {

// A recursive mutex: the owning thread may lock it again and must unlock it as often.
class QNUtilMutex {
public:
    QNUtilMutex();
    ~QNUtilMutex();
    QNUtilMutex(const QNUtilMutex&) = delete;
    QNUtilMutex& operator=(const QNUtilMutex&) = delete;

    // 0, or QN_STS_UTIL_MUTEX_LOCK_ERROR when the platform call fails.
    QNStatus lock();
    // 0, or QN_STS_UTIL_MUTEX_LOCK_ERROR when the mutex is held by another thread or the call
    // fails.
    QNStatus tryLock();
    // 0, or QN_STS_UTIL_MUTEX_UNLOCK_ERROR when the platform call fails.
    QNStatus unlock();

private:
    pthread_mutex_t m_mutex;
};

}  // namespace Quenlo
