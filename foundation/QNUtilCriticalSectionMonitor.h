#pragma once

#include "QNUtilCriticalSection.h"

namespace Quenlo {

// Holds a critical section for the lifetime of a scope; an uninitialised section makes both
// steps do nothing.
class QNUtilCriticalSectionMonitor {
public:
    explicit QNUtilCriticalSectionMonitor(QNUtilCriticalSection& section);
    ~QNUtilCriticalSectionMonitor();
    QNUtilCriticalSectionMonitor(const QNUtilCriticalSectionMonitor&) = delete;
    QNUtilCriticalSectionMonitor& operator=(const QNUtilCriticalSectionMonitor&) = delete;

private:
    QNUtilCriticalSection& m_section;
};

}  // namespace Quenlo
