#pragma once

#include <cstdint>
#include <cstdio>

#include "QNUtilThreadStatus.h"

namespace Quenlo {

// Measures wall-clock, system and user time over repeated start/stop runs. System and user
// times are those of the whole process. A timer belongs to one thread at a time.
class QNUtilTimer {
public:
    enum Status : uint32_t { STOPPED = 0, RUNNING = 1, ERROR = 2 };

    explicit QNUtilTimer(const char* name = nullptr);
    ~QNUtilTimer();
    QNUtilTimer(const QNUtilTimer&) = delete;
    QNUtilTimer& operator=(const QNUtilTimer&) = delete;

    // 4 unless stopped; QN_STS_UTIL_TIME_UNKNOWN when a clock cannot be read, leaving the error
    // state.
    QNStatus start();
    // 4 unless running; QN_STS_UTIL_TIME_UNKNOWN when a clock cannot be read, leaving the error
    // state.
    QNStatus stop();
    // Back to stopped, with count and times 0; the name stays.
    QNStatus reset();

    uint32_t getStatus() const { return m_status; }
    uint32_t getCount() const { return m_count; }
    const char* getName() const { return m_name; }

    // The accumulated times of the completed runs, in seconds.
    double getElapsedRealTime() const;
    double getElapsedSystemTime() const;
    double getElapsedUserTime() const;
    // 0 in the error state; when running, includes the time since the start.
    double getSeconds() const;

    // "stopped", "running", "ERROR", or none for any other value.
    static const char* getString(uint32_t status);

    // One line: "Timer[ name]: <seconds> seconds [<count>]".
    void dump() const;
    void dump(FILE* file) const;
    // The line of dump(), then the status and the three accumulated times.
    void dumpFull() const;
    void dumpFull(FILE* file) const;

private:
    uint32_t m_status;
    uint32_t m_count;
    char* m_name;
    uint64_t m_startReal;
    uint64_t m_startSystem;
    uint64_t m_startUser;
    uint64_t m_real;
    uint64_t m_system;
    uint64_t m_user;
};

}  // namespace Quenlo
