#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "DecodeService.h"
#include "QNICoreStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"

namespace Quenlo {

// The transcoder job's link to its host: progress becomes "progress" messages, one per whole
// percent, and a "cancel" command read by the command thread interrupts the writer.
class TranscoderDelegate : public DecodeService::Delegate,
                           public QNIProgressDelegate,
                           public QNIInterruptDelegate {
public:
    // The writer sees a cancel between strips: a strip this small is read and written well
    // within a second, whatever the size of the output.
    static constexpr uint32_t kJobStripBudget = 16u << 20;

    QNIProgressDelegate* getProgressDelegate() override { return this; }
    QNIInterruptDelegate* getInterruptDelegate() override { return this; }
    uint32_t getStripBudget() const override { return kJobStripBudget; }
    QNStatus setProgressStatus(float fraction) override;
    QNStatus getInterruptStatus() override;
    // Told in the job's success message.
    void notice(const std::string& text) override { m_notice = text; }
    const std::string& getNotice() const { return m_notice; }

    // Reads commands until "cancel", or until the input ends (then without cancelling).
    void runMessageLoop(FILE* input = stdin);
    void cancel() { m_cancel.store(true, std::memory_order_relaxed); }
    bool isCanceled() const { return m_cancel.load(std::memory_order_relaxed); }

private:
    int32_t m_lastPercentage = -1;
    std::atomic<bool> m_cancel{false};
    std::string m_notice;
};

// SIGTERM and SIGINT of the transcoder: while a job runs they cancel it as "cancel" does, so
// its writer stops and its temporary file goes; before and after, they end the worker as usual.
namespace StopSignals {

// Blocks the two signals in the calling thread, so that every thread made later inherits the
// mask, and starts the one thread that takes them. Called before any other thread exists.
void watch();

// The job that the signals cancel from now on, to the end of the process: a signal that comes
// while its final message is written must not end the worker before it.
void cancelThrough(std::shared_ptr<TranscoderDelegate> job);

}  // namespace StopSignals

}  // namespace Quenlo
