#include "TranscoderDelegate.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "HostMessages.h"

namespace Quenlo {

QNStatus TranscoderDelegate::setProgressStatus(float fraction) {
    const float scaled = 100.0f * fraction;
    const int32_t percentage = static_cast<int32_t>(scaled);
    if (percentage == m_lastPercentage) return QN_STS_SUCCESS;
    sendMessage("progress", {{"complete", static_cast<double>(fraction)}}, false);
    m_lastPercentage = percentage;
    return QN_STS_SUCCESS;
}

QNStatus TranscoderDelegate::getInterruptStatus() {
    return m_cancel.load(std::memory_order_relaxed) ? QN_STS_APPLICATION_INTERRUPT : QN_STS_SUCCESS;
}

void TranscoderDelegate::runMessageLoop(FILE* input) {
    FrameReader reader(input);
    std::string command, payload;
    for (;;) {
        const FrameReader::Result got = reader.read(command);
        if (got == FrameReader::END) return;  // nothing more can arrive: no spinning
        if (got == FrameReader::DROPPED) continue;
        // Names compare as NUL-terminated text.
        if (std::strcmp(command.c_str(), "cancel") == 0) {
            cancel();
            return;
        }
        const FrameReader::Result body = reader.read(payload);
        if (body == FrameReader::END) return;
        if (body == FrameReader::FRAME) reportUnknownCommand(command);
    }
}

namespace StopSignals {

namespace {

struct Watch {
    std::mutex lock;
    std::shared_ptr<TranscoderDelegate> job;
};

// Never destroyed: the signal thread may still wait while the process exits.
Watch& watched() {
    static Watch* const w = new Watch;
    return *w;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Ends the process by the signal's own action, as if it had never been blocked.
[[noreturn]] void endBy(int signal) {
    ::signal(signal, SIG_DFL);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// Signals are taken here, by a plain thread, so nothing runs in a signal handler.
void takeSignals() {
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        std::shared_ptr<TranscoderDelegate> job;
        {
            const std::lock_guard<std::mutex> hold(watched().lock);
            job = watched().job;
        }
        if (!job) endBy(signal);
        job->cancel();
    }
}

}  // namespace

void watch() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    (void)watched();
    std::thread(takeSignals).detach();
}

void cancelThrough(std::shared_ptr<TranscoderDelegate> job) {
    const std::lock_guard<std::mutex> hold(watched().lock);
    watched().job = std::move(job);
}

}  // namespace StopSignals

}  // namespace Quenlo
