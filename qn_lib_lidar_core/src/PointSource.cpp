#include "PointSource.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Quenlo {

// ---- PointSource ----

namespace {

[[noreturn]] void throwCancelled() {
    throw Error(__FILE__, "read", __LINE__, LIDAR_CANCELLED)("operation cancelled.");
}

}  // namespace

size_t PointSource::read(const Bounds& bounds, PointData& data, ProgressDelegate* delegate) const {
    const size_t capacity = data.getNumSamples();
    double fraction = 1;
    if (getNumPoints() != kUnknownCount) {
        const double expected =
            Bounds::overlapFraction(getBounds(), bounds) * double(getNumPoints());
        fraction = double(capacity) / expected;
    }
    if (delegate) delegate->setTotal(getTotalWork(bounds, fraction));

    PointInfo layout;
    layout.init(data);
    ObjectPtr<PointIterator> iterator(createIterator(bounds, fraction, layout, delegate));
    size_t total = iterator->getNextPoints(data);
    if (delegate && delegate->getCancelled()) throwCancelled();

    PointData batch;
    batch.init(layout, capacity);
    for (;;) {
        const size_t count = iterator->getNextPoints(batch);
        if (count == 0) break;
        if (delegate && delegate->getCancelled()) throwCancelled();
        PointData::merge(data, total, batch, count);
        total += count;
    }
    return std::min(capacity, total);
}

// ---- ProgressDelegate ----

void ProgressDelegate::updateCompleted(double amount, const char* message) {
    m_completed += amount;
    reportProgress(m_completed / m_total, message);
}

void ProgressDelegate::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    const int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0) {
        displayWarning(format);
        return;
    }
    displayWarning(text);
    std::free(text);
}

// ---- PercentProgressDelegate ----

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
