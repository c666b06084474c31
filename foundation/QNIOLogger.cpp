/*
 * Turns printf-style calls, status codes and system errors into entries for a log sink. Plain
 * level calls check the sink's priority and let the sink do the formatting. The status and
 * result-code calls with a format first compose their text in a Message, then hand it to the
 * variant that takes finished text, which picks the level and adds the code. A message that cannot
 * be composed is dropped without a report.
 */
#include "QNIOLogger.h"

#include <cerrno>
#include <cstdio>

#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNUtilOSError.h"

namespace Quenlo {

namespace {

// A message composed piece by piece in a growable stream; the text exists only when the
// formatted part gave at least one byte.
class Message {
public:
    // When the stream cannot be set up, ok_ stays false and the later calls do nothing.
    Message() { ok_ = stream_.initialize(4096, 2.0f) == QN_STS_SUCCESS && stream_.open() == 0; }

    void print(const char* text) {
        // Printing through "%s" keeps percent signs in the text from being read as conversions.
        if (ok_) ok_ = QNIOStreamUtils::print(stream_, "%s", text) >= 0;
    }
    void printV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0))) {
        if (!ok_) return;
        // Unlike print(), this needs more than 0 bytes, so an empty formatted part drops the whole
        // message, prefix included.
        ok_ = format != nullptr && QNIOStreamUtils::vprint(stream_, format, arguments) > 0;
    }
    // The zero-terminated text, or null when composing failed.
    const char* text() {
        if (!ok_) return nullptr;
        const char zero = 0;
        if (stream_.write(&zero, 1) != 1) return nullptr;
        // The returned pointer leads into the stream's buffer, so it must be used while this
        // object lives; a second call returns null.
        ok_ = false;  // terminated once
        return reinterpret_cast<const char*>(stream_.getBuffer());
    }

private:
    QNIODynamicMemStream stream_;
    bool ok_ = false;
};

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void QNIOLogger::logLevelV(uint32_t level, const char* format, va_list arguments) const {
    // A smaller number is more severe: at priority 4 an error (3) passes and an info entry (6)
    // stops here before any formatting.
    if (writer_ == nullptr || level > writer_->getPriority()) return;
    writer_->logEntryV(level, format, arguments);
}

void QNIOLogger::logEntryF(uint32_t level, const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    logLevelV(level, format, arguments);
    va_end(arguments);
}

// A variadic method cannot pass its "..." on to another, so each level needs its own va_start and
// va_end around logLevelV.
#define QN_LOGGER_LEVEL_CALL(name, level)                  \
    void QNIOLogger::name(const char* format, ...) const { \
        va_list arguments;                                 \
        va_start(arguments, format);                       \
        logLevelV(level, format, arguments);               \
        va_end(arguments);                                 \
    }

QN_LOGGER_LEVEL_CALL(logEmergencyF, QN_LOG_EMERGENCY)
QN_LOGGER_LEVEL_CALL(logAlertF, QN_LOG_ALERT)
QN_LOGGER_LEVEL_CALL(logCriticalF, QN_LOG_CRITICAL)
QN_LOGGER_LEVEL_CALL(logErrorF, QN_LOG_ERROR)
QN_LOGGER_LEVEL_CALL(logWarningF, QN_LOG_WARNING)
QN_LOGGER_LEVEL_CALL(logNoticeF, QN_LOG_NOTICE)
QN_LOGGER_LEVEL_CALL(logInfoF, QN_LOG_INFO)
QN_LOGGER_LEVEL_CALL(logDebugF, QN_LOG_DEBUG)

#undef QN_LOGGER_LEVEL_CALL

void QNIOLogger::logStatus(QNStatus status, const char* text) const {
    if (writer_ == nullptr) return;
    if (status == QN_STS_SUCCESS) {
        writer_->logEntry(QN_LOG_TRACE, text);
        return;
    }
    logErrorF("[%d] %s (%s)", static_cast<int>(status), orEmpty(text), getLastStatusString(status));
}

void QNIOLogger::logStatusF(QNStatus status, const char* format, ...) const {
    if (writer_ == nullptr) return;
    // Saves composing a success text that would not be logged: trace is level 40, so priority 7
    // returns here. Failures go on to the priority check in logErrorF.
    if (status == QN_STS_SUCCESS && writer_->getPriority() < QN_LOG_TRACE) return;
    Message message;
    va_list arguments;
    va_start(arguments, format);
    message.printV(format, arguments);
    va_end(arguments);
    const char* text = message.text();
    if (text != nullptr) logStatus(status, text);
}

void QNIOLogger::logHRESULT(int32_t code, const char* text) const {
    if (writer_ == nullptr) return;
    if (code >= 0) {
        writer_->logEntry(QN_LOG_TRACE, text);
        return;
    }
    // Unsigned, so that the shift brings in zeros. For 0x80040005 the upper half is 0x8004 and the
    // status looked up is 5.
    const uint32_t bits = static_cast<uint32_t>(code);
    if ((bits >> 16) == 0x8004) {
        logErrorF("[%x] %s (%s)", bits, orEmpty(text), getLastStatusString(bits & 0xFFFF));
    } else {
        logErrorF("[%x] %s", bits, orEmpty(text));
    }
}

void QNIOLogger::logHRESULTF(int32_t code, const char* format, ...) const {
    // Level 20 here, although a non-negative code logs at the trace level.
    if (writer_ == nullptr) return;
    if (code >= 0 && writer_->getPriority() < 20) return;
    Message message;
    va_list arguments;
    va_start(arguments, format);
    message.printV(format, arguments);
    va_end(arguments);
    const char* text = message.text();
    if (text != nullptr) logHRESULT(code, text);
}

void QNIOLogger::logLastOSErr(const char* text) const {
    // Read before anything else, since later calls may overwrite the thread's last error.
    const int error = QNUtilOSError::getLastError();
    if (writer_ == nullptr) return;
    char message[2048];
    size_t length = sizeof(message);
    QNUtilOSError::getErrMsg(error, message, length);
    logErrorF("[%d] %s (%s)", error, orEmpty(text), message);
}

void QNIOLogger::logLastOSErrF(const char* format, ...) const {
    const int error = QNUtilOSError::getLastError();
    if (writer_ == nullptr) return;
    char errorText[2048];
    size_t length = sizeof(errorText);
    QNUtilOSError::getErrMsg(error, errorText, length);
    Message message;
    char prefix[32];
    // The longest prefix, "[-2147483648] ", takes 14 characters and a zero, which fits in 32
    // bytes.
    snprintf(prefix, sizeof(prefix), "[%d] ", error);
    message.print(prefix);
    va_list arguments;
    va_start(arguments, format);
    message.printV(format, arguments);
    va_end(arguments);
    // If an earlier piece failed, these add nothing and text() returns null, so no partial message
    // is logged.
    message.print(" (");
    message.print(errorText);
    message.print(")");
    const char* text = message.text();
    // The text is complete and goes to the sink without another format pass; the level check is
    // left to the sink.
    if (text != nullptr) writer_->logEntry(QN_LOG_ERROR, text);
}

}  // namespace Quenlo
