#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class QNIInterruptDelegate;
class QNIProgressDelegate;

// Stepped progress: each update adds one step and reports every (interval + 1)th update, so a
// long loop tells its progress delegate only now and then. Neither delegate is owned.
class QG3StatusDelegate {
public:
    QG3StatusDelegate(QNIProgressDelegate* progress, QNIInterruptDelegate* interrupt)
        : m_progress(progress), m_interrupt(interrupt) {}

    void setStepSize(double step);
    void setProgressChock(uint32_t interval);
    QNStatus checkInterrupt();
    QNStatus updateStatus();
    QNStatus done();

    double getProgress() const { return m_soFar; }

private:
    QNIProgressDelegate* m_progress;
    QNIInterruptDelegate* m_interrupt;
    double m_step = 0.0;
    double m_soFar = 0.0;
    uint32_t m_chock = 0;
    int64_t m_countdown = 1;
};

}  // namespace Quenlo
