#pragma once

#include <cstdarg>
#include <cstdint>

namespace Quenlo {

// Log levels; any other number is a numbered debug level.
enum QNIOLogLevel : uint32_t {
    QN_LOG_EMERGENCY = 0,
    QN_LOG_ALERT = 1,
    QN_LOG_CRITICAL = 2,
    QN_LOG_ERROR = 3,
    QN_LOG_WARNING = 4,
    QN_LOG_NOTICE = 5,
    QN_LOG_INFO = 6,
    QN_LOG_DEBUG = 7,
    QN_LOG_TRACE = 40,
};

// A log sink. An entry is written only when its level is at most the priority, so a higher
// priority admits more detail. Logging never reports failures and never throws.
class QNIOLogWriterInf {
public:
    virtual ~QNIOLogWriterInf() = default;

    virtual void setPriority(uint32_t priority) = 0;
    virtual uint32_t getPriority() const = 0;
    virtual void logEntry(uint32_t level, const char* text) const = 0;
    // Formats with vasprintf and passes the text to logEntry; a formatting failure logs nothing.
    virtual void logEntryV(uint32_t level, const char* format, va_list arguments) const
        __attribute__((format(printf, 3, 0)));
};

}  // namespace Quenlo
