#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "DecodeService.h"
#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"

namespace Quenlo {

// The transcoder job's link to its host: progress becomes "progress" messages, one per whole
// percent, and a "cancel" command read by the command thread interrupts the writer.
class TranscoderDelegate : public DecodeService::Delegate,
                           public QNIProgressDelegate,
                           public QNIInterruptDelegate {
public:
    static constexpr QNStatus kInterrupted = 50031;

    QNIProgressDelegate* getProgressDelegate() override { return this; }
    QNIInterruptDelegate* getInterruptDelegate() override { return this; }
    QNStatus setProgressStatus(float fraction) override;
    QNStatus getInterruptStatus() override;

    // Reads commands until "cancel", or until the input ends (then without cancelling).
    void runMessageLoop(FILE* input = stdin);
    bool isCanceled() const { return m_cancel.load(std::memory_order_relaxed); }

private:
    int32_t m_lastPercentage = -1;
    std::atomic<bool> m_cancel{false};
};

}  // namespace Quenlo
