/*
 * Measures runs between start() and stop() and adds them up in microseconds. start() takes a
 * reading of three clocks, and stop() takes another, adds the differences to the totals and counts
 * the run. The status decides which call is allowed next, and once a clock has failed only reset()
 * leads out of the error state. Seconds are worked out only when a getter or a dump asks for them.
 */
#include "QNUtilTimer.h"

#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace Quenlo {

namespace {

// Ticks per second of the process-times clock, read once; concurrent first reads store the
// same value.
std::atomic<long> tickRate{0};

uint64_t ticksPerSecond() {
    long rate = tickRate.load(std::memory_order_relaxed);
    if (rate <= 0) {
        rate = sysconf(_SC_CLK_TCK);
        tickRate.store(rate, std::memory_order_relaxed);
    }
    // A failed sysconf gives 0 here, which makes readClocks fail instead of dividing by it. The
    // stored rate is then not above 0, so the next call asks again.
    return rate > 0 ? static_cast<uint64_t>(rate) : 0;
}

struct ClockReading {
    uint64_t real;    // microseconds since the epoch
    uint64_t system;  // microseconds of process system time
    uint64_t user;    // microseconds of process user time
};

bool readWallClock(uint64_t& real) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return false;
    real = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    return true;
}

bool readClocks(ClockReading& reading) {
    if (!readWallClock(reading.real)) return false;
    tms times_;
    if (times(&times_) == static_cast<clock_t>(-1)) return false;
    const uint64_t rate = ticksPerSecond();
    if (rate == 0) return false;
    // Multiplying before dividing keeps the fractions of a second: 250 ticks at a rate of 100 give
    // 2500000, while dividing first would give 2000000.
    reading.system = static_cast<uint64_t>(times_.tms_stime) * 1000000u / rate;
    reading.user = static_cast<uint64_t>(times_.tms_utime) * 1000000u / rate;
    return true;
}

}  // namespace

QNUtilTimer::QNUtilTimer(const char* name)
    : m_status(STOPPED),
      m_count(0),
      m_name(nullptr),
      m_startReal(0),
      m_startSystem(0),
      m_startUser(0),
      m_real(0),
      m_system(0),
      m_user(0) {
    if (name) {
        const size_t n = std::strlen(name);
        m_name = new (std::nothrow) char[n + 1];
        // Without memory the timer simply has no name, and dump() leaves it out.
        if (m_name) std::memcpy(m_name, name, n + 1);
    }
}

QNUtilTimer::~QNUtilTimer() { delete[] m_name; }

QNStatus QNUtilTimer::start() {
    if (m_status != STOPPED) return QN_STS_BAD_CONTEXT;
    // Set in advance, so that the early return below leaves the error state; RUNNING is set only
    // when all three start values are stored.
    m_status = ERROR;
    ClockReading now;
    if (!readClocks(now)) return QN_STS_UTIL_TIME_UNKNOWN;
    m_startReal = now.real;
    m_startSystem = now.system;
    m_startUser = now.user;
    m_status = RUNNING;
    return QN_STS_SUCCESS;
}

QNStatus QNUtilTimer::stop() {
    if (m_status != RUNNING) return QN_STS_BAD_CONTEXT;
    // As in start(), a failed reading leaves the error state, and the totals and the count stay as
    // they were.
    m_status = ERROR;
    ClockReading now;
    if (!readClocks(now)) return QN_STS_UTIL_TIME_UNKNOWN;
    m_real += now.real - m_startReal;
    m_system += now.system - m_startSystem;
    m_user += now.user - m_startUser;
    ++m_count;
    m_status = STOPPED;
    return QN_STS_SUCCESS;
}

QNStatus QNUtilTimer::reset() {
    // Also drops a run in progress, whose time is then not added.
    m_status = STOPPED;
    m_count = 0;
    m_startReal = m_startSystem = m_startUser = 0;
    m_real = m_system = m_user = 0;
    return QN_STS_SUCCESS;
}

double QNUtilTimer::getElapsedRealTime() const { return m_real * 1e-6; }

double QNUtilTimer::getElapsedSystemTime() const { return m_system * 1e-6; }

double QNUtilTimer::getElapsedUserTime() const { return m_user * 1e-6; }

double QNUtilTimer::getSeconds() const {
    switch (m_status) {
        case STOPPED:
            return m_real * 1e-6;
        case RUNNING: {
            uint64_t now;
            if (!readWallClock(now)) return 0.0;
            // Adds the open run without storing it: 1.5 s from earlier runs and 0.5 s since the
            // start give 2.0.
            return (m_real + (now - m_startReal)) * 1e-6;
        }
        default:
            return 0.0;
    }
}

const char* QNUtilTimer::getString(uint32_t status) {
    switch (status) {
        case STOPPED:
            return "stopped";
        case RUNNING:
            return "running";
        case ERROR:
            return "ERROR";
        default:
            return nullptr;
    }
}

void QNUtilTimer::dump() const { dump(stdout); }

void QNUtilTimer::dump(FILE* file) const {
    std::fputs("Timer", file);
    if (m_name) std::fprintf(file, " %s", m_name);
    std::fprintf(file, ": %.2f seconds [%d]\n", getSeconds(), static_cast<int>(m_count));
}

void QNUtilTimer::dumpFull() const { dumpFull(stdout); }

void QNUtilTimer::dumpFull(FILE* file) const {
    dump(file);
    const char* status = getString(m_status);
    std::fprintf(file, "  status: %s\n", status ? status : "");
    // These are completed runs only, so while the timer runs, real can be less than the seconds in
    // the first line.
    std::fprintf(file, "  real=%.2f  sys=%.2f  user=%.2f\n", getElapsedRealTime(),
                 getElapsedSystemTime(), getElapsedUserTime());
}

}  // namespace Quenlo
