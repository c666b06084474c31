#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIProgressDelegate;

// Holds the interrupt and progress delegates of a coding operation (borrowed, null at first).
class QG3Tool {
public:
    QNIProgressDelegate* getProgressDelegate() const { return m_progress; }
    void setProgressDelegate(QNIProgressDelegate* delegate) { m_progress = delegate; }
    QNIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
    void setInterruptDelegate(QNIInterruptDelegate* delegate) { m_interrupt = delegate; }
    // The delegate's answers; 0 without one.
    QNStatus setProgressStatus(float fraction) const;
    QNStatus getInterruptStatus() const;

private:
    QNIInterruptDelegate* m_interrupt = nullptr;
    QNIProgressDelegate* m_progress = nullptr;
};

}  // namespace Quenlo
