/*
 * Guards a pthread mutex with a flag: until initialize() succeeds, enter() and exit() return an
 * error without touching the mutex, and the destructor has nothing to destroy.
 */
#include "QNUtilCriticalSection.h"

namespace Quenlo {

QNUtilCriticalSection::QNUtilCriticalSection() : m_initialized(false), m_mutex() {}

QNUtilCriticalSection::~QNUtilCriticalSection() {
    if (m_initialized) pthread_mutex_destroy(&m_mutex);
}

QNStatus QNUtilCriticalSection::initialize() {
    // POSIX leaves initialising a live mutex again undefined, so a second call is refused.
    if (m_initialized) return QN_STS_UTIL_CRITSEC_INIT_FAILURE;
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) return QN_STS_FAILURE;
    m_initialized = true;
    return QN_STS_SUCCESS;
}

QNStatus QNUtilCriticalSection::enter() {
    if (!m_initialized) return QN_STS_UTIL_CRITSEC_INIT_FAILURE;
    return pthread_mutex_lock(&m_mutex) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

QNStatus QNUtilCriticalSection::exit() {
    if (!m_initialized) return QN_STS_UTIL_CRITSEC_INIT_FAILURE;
    return pthread_mutex_unlock(&m_mutex) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

}  // namespace Quenlo
