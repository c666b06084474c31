#pragma once

#include <cstdarg>
#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class QNFileSpec;

// The calling thread's failure report: the code that failed, the values for the placeholders of
// its text and a context (the source that failed). Each thread has its own report, so a failure
// must be rendered on the thread that pushed it.
class QNUtilStatusData {
public:
    struct ErrorState;

    QNUtilStatusData() = delete;

    // Writing a report.
    static void pushBegin(QNStatus code);
    static void pushContext(QNStatus code, const char* text);
    static void pushUint32(uint32_t value);
    static void pushInt32(int32_t value);
    static void pushDouble(double value);
    static void pushString(const char* text);
    static void pushFileSpec(const QNFileSpec& fileSpec);
    static void pushEnd();

    // Reading it back; a read rewinds and never closes the report.
    static QNStatus popBegin(QNStatus& code);
    static QNStatus popContext(const char*& text);
    // Hands out a copy owned by the caller, freed with delete[].
    static QNStatus popString(char*& text);
    static QNStatus popEnd();

    static QNStatus initialize();
    static QNStatus terminate();
    static void clear();
    static bool isActive();

    // Convenience for the usual failure path: opens a report for `code` with the given text values.
    template <typename... Texts>
    static QNStatus report(QNStatus code, const Texts&... values) {
        pushBegin(code);
        (pushValue(values), ...);
        pushEnd();
        return code;
    }

    // Opens a report for `code` whose context is the text (the source, offset or record that
    // failed) and returns the code.
    static QNStatus reportContext(QNStatus code, const char* text) {
        pushBegin(code);
        pushContext(code, text);
        pushEnd();
        return code;
    }

    // Refuses outside data: opens a report for `code` whose context says where it went wrong
    // (what was being read, the packet, plane or offset, the value found and what it may be),
    // formatted as printf does, and returns the code.
    static QNStatus refuse(QNStatus code, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // refuse with the arguments of a caller's own printf-like refusal.
    static QNStatus vrefuse(QNStatus code, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // Puts the enclosing place (the file, packet or plane) in front of the context of a failing
    // status, so that "planeset packet at 58: code at 1234" names both; a status without an
    // open report of its own gets the place alone. 0 passes through untouched.
    static QNStatus within(QNStatus status, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

private:
    static void pushValue(const char* text) { pushString(text); }
    static void pushValue(uint32_t value) { pushUint32(value); }
    static void pushValue(int32_t value) { pushInt32(value); }
    static void pushValue(double value) { pushDouble(value); }
    static void pushValue(const QNFileSpec& value) { pushFileSpec(value); }
};

}  // namespace Quenlo
