/*
 * Passes progress and interrupt queries to the attached delegates and answers success without one,
 * so callers need no null checks.
 */
#include "QG3Tool.h"

#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"

namespace Quenlo {

QNStatus QG3Tool::setProgressStatus(float fraction) const {
    return m_progress ? m_progress->setProgressStatus(fraction) : QN_STS_SUCCESS;
}

QNStatus QG3Tool::getInterruptStatus() const {
    return m_interrupt ? m_interrupt->getInterruptStatus() : QN_STS_SUCCESS;
}

}  // namespace Quenlo
