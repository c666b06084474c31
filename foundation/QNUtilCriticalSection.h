#pragma once

#include <pthread.h>

#include "QNUtilThreadStatus.h"

namespace Quenlo {

// A plain (non-recursive) mutex with an explicit initialisation step. initialize() and
// destruction must not overlap any other use.
class QNUtilCriticalSection {
public:
    QNUtilCriticalSection();
    ~QNUtilCriticalSection();
    QNUtilCriticalSection(const QNUtilCriticalSection&) = delete;
    QNUtilCriticalSection& operator=(const QNUtilCriticalSection&) = delete;

    // Creates the mutex: QN_STS_UTIL_CRITSEC_INIT_FAILURE when already initialised, 1 when it
    // cannot be created, else 0.
    QNStatus initialize();

    // QN_STS_UTIL_CRITSEC_INIT_FAILURE when not initialised; else 0, or 1 when the platform call
    // fails.
    QNStatus enter();
    QNStatus exit();

private:
    bool m_initialized;
    pthread_mutex_t m_mutex;  // exists only while initialised
};

}  // namespace Quenlo
