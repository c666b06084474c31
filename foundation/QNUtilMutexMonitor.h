#pragma once

#include "QNUtilMutex.h"

namespace Quenlo {

// Holds a mutex locked for the length of a scope; given null it holds nothing.
class QNUtilMutexMonitor {
public:
    explicit QNUtilMutexMonitor(QNUtilMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->lock();
    }
    ~QNUtilMutexMonitor() {
        if (m_mutex) m_mutex->unlock();
    }
    QNUtilMutexMonitor(const QNUtilMutexMonitor&) = delete;
    QNUtilMutexMonitor& operator=(const QNUtilMutexMonitor&) = delete;

private:
    QNUtilMutex* m_mutex;
};

}  // namespace Quenlo
