#include "QNUtilCriticalSectionMonitor.h"

namespace Quenlo {

// enter() and exit() themselves do nothing on a section that is not initialised.
QNUtilCriticalSectionMonitor::QNUtilCriticalSectionMonitor(QNUtilCriticalSection& section)
    : m_section(section) {
    m_section.enter();
}

QNUtilCriticalSectionMonitor::~QNUtilCriticalSectionMonitor() { m_section.exit(); }

}  // namespace Quenlo
