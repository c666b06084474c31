/*
 * Passes progress and interrupt queries on to two optional delegates, where a null one counts as
 * success.
 */
#include "QG3StatusDelegate.h"

#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"

namespace Quenlo {

void QG3StatusDelegate::setStepSize(double step) {
    m_step = step;
    m_soFar = 0.0;
}

void QG3StatusDelegate::setProgressChock(uint32_t interval) {
    m_chock = interval;
    // Makes the very next update report; with interval 3, updates 1, 5 and 9 do.
    m_countdown = 1;
}

QNStatus QG3StatusDelegate::checkInterrupt() {
    return m_interrupt ? m_interrupt->getInterruptStatus() : QN_STS_SUCCESS;
}

QNStatus QG3StatusDelegate::updateStatus() {
    if (m_interrupt) {
        // Asked on each update, before progress advances, so an interrupted step is not counted.
        const QNStatus status = m_interrupt->getInterruptStatus();
        if (status != QN_STS_SUCCESS) return status;
    }
    if (!m_progress) return QN_STS_SUCCESS;
    m_soFar += m_step;
    if (--m_countdown <= 0) {
        m_countdown = int64_t(m_chock) + 1;
        return m_progress->setProgressStatus(float(m_soFar));
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3StatusDelegate::done() {
    if (!m_progress) return QN_STS_SUCCESS;
    m_soFar = 1.0;
    return m_progress->setProgressStatus(1.0f);
}

}  // namespace Quenlo
