#pragma once

#include <atomic>
#include <cstdarg>

#include "QNStatus.h"

namespace Quenlo {

class QNIOLogWriterInf;

// What a C library (libtiff, libjpeg, libpng) reports on one of its handles, fed by the
// library's callbacks. The first error is kept, since later ones are its consequences; warnings
// are kept apart from it (counted, the first one's text kept) and logged, so a warning never
// turns a call into a failure. Nothing here throws or allocates, so a callback may call it
// wherever the library stands.
class QNUtilLibraryErrors {
public:
    static constexpr unsigned kMaxText = 4096;
    // Warnings logged per handle; a hostile file can make a library warn at every field.
    static constexpr unsigned kMaxLoggedWarnings = 8;

    // `library` names the library in the log ("libtiff"); a literal, not copied.
    explicit QNUtilLibraryErrors(const char* library) : m_library(library) {}

    // The first call's text is kept, formatted as printf does; later calls are ignored.
    void noteError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void noteErrorV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // Counts the warning, keeps the first one's text and logs it at warning level.
    void noteWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void noteWarningV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

    bool fired() const { return m_fired; }
    const char* text() const { return m_text; }
    unsigned warnings() const { return m_warnings; }
    const char* firstWarning() const { return m_warning; }

    // Pushes `code` with the first error's text as its argument (or `fallback` when none fired)
    // and returns the code; the record stays as it is.
    QNStatus report(QNStatus code, const char* fallback = "") const;
    // Forgets errors and warnings, for the next call on the handle.
    void clear();

    // The sink warnings are logged to, or none; the programs set it with their log writer,
    // which must outlive every thread that may log through it.
    static void setWarningLog(QNIOLogWriterInf* writer) { s_warningLog.store(writer); }

private:
    static std::atomic<QNIOLogWriterInf*> s_warningLog;

    const char* m_library;
    bool m_fired = false;
    unsigned m_warnings = 0;
    char m_text[kMaxText] = {};
    char m_warning[kMaxText] = {};
};

}  // namespace Quenlo
