#pragma once

#include <cstdarg>
#include <cstdint>

#include "QNIOLogWriterInf.h"
#include "QNStatus.h"

namespace Quenlo {

// A cheap handle on a sink (not owned) with printf-style calls per level and calls that log a
// status, a 32-bit result code or the last system error with their texts. Over a null sink
// every call does nothing. Holds no state of its own, so any thread may use it.
class QNIOLogger {
public:
    explicit QNIOLogger(QNIOLogWriterInf* writer = nullptr) : writer_(writer) {}

    QNIOLogWriterInf* getWriter() const { return writer_; }

    void logEntryF(uint32_t level, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void logEmergencyF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logAlertF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logCriticalF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logErrorF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logWarningF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logNoticeF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logInfoF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logDebugF(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Status 0: the text at trace level; else "[status] text (status text)" at error level.
    void logStatus(QNStatus status, const char* text) const;
    void logStatusF(QNStatus status, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    // A code of 0 or above: the text at trace level; a negative one at error level, with the
    // status text of its lower 16 bits when its upper 16 bits are 0x8004.
    void logHRESULT(int32_t code, const char* text) const;
    void logHRESULTF(int32_t code, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    // "[errno] text (system text)" at error level.
    void logLastOSErr(const char* text) const;
    void logLastOSErrF(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    void logLevelV(uint32_t level, const char* format, va_list arguments) const
        __attribute__((format(printf, 3, 0)));

    QNIOLogWriterInf* writer_;
};

}  // namespace Quenlo
