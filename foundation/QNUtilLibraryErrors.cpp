/*
 * Records what a C library says through printf-like callbacks and turns the first error into a
 * status report. The variadic functions only wrap the va_list ones, which do the work. Nothing
 * reaches the thread's report until report() is called, and clear() has to run before the next
 * call on the handle, or the old error would hide a new one.
 */
#include "QNUtilLibraryErrors.h"

#include <cstdio>

#include "QNIOLogWriterInf.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

std::atomic<QNIOLogWriterInf*> QNUtilLibraryErrors::s_warningLog{nullptr};

void QNUtilLibraryErrors::noteError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    noteErrorV(format, arguments);
    va_end(arguments);
}

void QNUtilLibraryErrors::noteErrorV(const char* format, va_list arguments) {
    if (m_fired) return;
    m_fired = true;
    m_text[0] = '\0';
    if (format != nullptr && std::vsnprintf(m_text, kMaxText, format, arguments) < 0)
        m_text[0] = '\0';
}

void QNUtilLibraryErrors::noteWarning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    noteWarningV(format, arguments);
    va_end(arguments);
}

void QNUtilLibraryErrors::noteWarningV(const char* format, va_list arguments) {
    char text[kMaxText] = {};
    if (format != nullptr && std::vsnprintf(text, kMaxText, format, arguments) < 0)
        text[0] = '\0';
    // The count goes up before the limit is tested, so warnings 1 to 8 are logged and the ninth is
    // only counted.
    if (m_warnings++ == 0) std::snprintf(m_warning, kMaxText, "%s", text);
    if (m_warnings > kMaxLoggedWarnings) return;
    if (QNIOLogWriterInf* log = s_warningLog.load()) {
        // The extra 64 bytes hold the library name and the fixed words.
        char entry[kMaxText + 64];
        std::snprintf(entry, sizeof entry, "%s warning: %s", m_library, text);
        log->logEntry(QN_LOG_WARNING, entry);
    }
}

QNStatus QNUtilLibraryErrors::report(QNStatus code, const char* fallback) const {
    const char* text = m_fired ? m_text : fallback != nullptr ? fallback : "";
    return QNUtilStatusData::report(code, text);
}

void QNUtilLibraryErrors::clear() {
    m_fired = false;
    m_warnings = 0;
    m_text[0] = '\0';
    m_warning[0] = '\0';
}

}  // namespace Quenlo
