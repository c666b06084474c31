// Kept apart from the point sources so that a program linking only the readers never pulls in
// its signal handlers.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "PointSource.h"

namespace Quenlo {

namespace {

constexpr int kCancelSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
std::atomic<int32_t> g_instances{0};
volatile sig_atomic_t g_signalCancelled = 0;
struct sigaction g_savedActions[4];

void cancelHandler(int signal, siginfo_t*, void*) {
    if (signal != SIGHUP && signal != SIGINT && signal != SIGQUIT && signal != SIGTERM) return;
    g_signalCancelled = 1;
    static const char kText[] = "\nInterrupt detected.  Shutting down application...\n";
    const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)written;  // nothing more a handler can do
}

}  // namespace

PercentProgressDelegate::PercentProgressDelegate() {
    if (g_instances.fetch_add(1) != 0) return;
    struct sigaction action = {};
    action.sa_sigaction = cancelHandler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns, and the file I/O retries it.
    action.sa_flags = SA_SIGINFO;
    for (int i = 0; i < 4; ++i) sigaction(kCancelSignals[i], &action, &g_savedActions[i]);
}

PercentProgressDelegate::~PercentProgressDelegate() {
    if (g_instances.fetch_sub(1) != 1) return;
    for (int i = 0; i < 4; ++i) sigaction(kCancelSignals[i], &g_savedActions[i], nullptr);
}

namespace {

// ceil(fraction x 10000), kept inside int32 (a cast of a value outside is undefined).
int32_t percentStep(double fraction) {
    const double step = std::ceil(fraction * 10000);
    if (!(step == step)) return INT32_MIN;
    return int32_t(std::clamp(step, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

void PercentProgressDelegate::reportProgress(double fraction, const char* message) {
    const int32_t step = percentStep(fraction);
    if (step == m_lastStep && message == m_lastMessage) return;
    m_lastStep = step;
    m_lastMessage = message;
    std::printf("\r%6.2f%% (%s)", step * 0.01, message ? message : "");
    std::fflush(stdout);
}

bool PercentProgressDelegate::getCancelled() { return m_cancelled || g_signalCancelled; }

void PercentProgressDelegate::displayWarning(const char* message) {
    std::printf("%s\n", message ? message : "");
}

}  // namespace Quenlo
