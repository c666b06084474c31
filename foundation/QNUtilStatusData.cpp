/*
 * Keeps one failure report for each thread. pushBegin wipes the old record and opens it, then the
 * context and the values are added; the pop functions read the same record and return
 * QN_STS_STATUS_DATA_INIT while it is closed. Values come back in the order they were pushed, one
 * for each popString, and popBegin rewinds to the first. When the record cannot be allocated, the
 * writers drop the data without an error.
 */
#include "QNUtilStatusData.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Quenlo {

struct QNUtilStatusData::ErrorState {
    bool closed = true;
    // Marks a record without a report; pushContext compares it with its own code and opens a new
    // report when they differ.
    QNStatus code = 0xFFFFFFFFu;
    std::string context;
    std::vector<std::string> values;
    size_t readPos = 0;

    void reset() {
        closed = true;
        code = 0xFFFFFFFFu;
        context.clear();
        values.clear();
        readPos = 0;
    }
};

namespace {

// Released when its thread ends.
thread_local std::unique_ptr<QNUtilStatusData::ErrorState> state;

// The thread's record, made on first use; null only when it cannot be allocated.
QNUtilStatusData::ErrorState* getErrorState() {
    if (!state) state.reset(new (std::nothrow) QNUtilStatusData::ErrorState());
    return state.get();
}

// The report when one is open, else null.
QNUtilStatusData::ErrorState* openState() {
    QNUtilStatusData::ErrorState* s = getErrorState();
    return (s && !s->closed) ? s : nullptr;
}

void appendValue(std::string text) {
    if (QNUtilStatusData::ErrorState* s = getErrorState()) s->values.push_back(std::move(text));
}

// Formats with the "C" conventions whatever the process locale: the integer conversions never
// group digits, and a real number's decimal point is forced to '.'.
std::string formatDouble(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    for (char* p = buf; *p; ++p) {
        if (*p == ',') *p = '.';
    }
    return buf;
}

std::string formatText(const char* format, va_list args) {
    char buf[512];
    // A text longer than 511 characters is cut, not refused.
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    return n < 0 ? std::string() : std::string(buf);
}

}  // namespace

QNStatus QNUtilStatusData::refuse(QNStatus code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vrefuse(code, format, args);
    va_end(args);
    return code;
}

QNStatus QNUtilStatusData::vrefuse(QNStatus code, const char* format, va_list args) {
    // The text is formatted before pushBegin, which clears the record: an argument may still point
    // into the old context, as handed out by popContext.
    const std::string text = formatText(format, args);
    pushBegin(code);
    pushContext(code, text.c_str());
    return code;
}

QNStatus QNUtilStatusData::within(QNStatus status, const char* format, ...) {
    if (status == QN_STS_SUCCESS) return status;
    ErrorState* s = getErrorState();
    if (!s) return status;
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    // A closed report, or one left by a different code, is replaced, so that its context is not
    // joined to this failure.
    if (s->closed || s->code != status) {
        pushBegin(status);
    } else if (s->context.compare(0, text.size(), text) == 0) {
        return status;  // the place is named already, by an enclosing step of the same source
    } else if (!s->context.empty()) {
        // The outer place goes in front: context "plane 2" and text "file a" give "file a: plane
        // 2". A second call with "file a" then finds it at the start and changes nothing.
        text += ": " + s->context;
    }
    s->context = std::move(text);
    return status;
}

void QNUtilStatusData::pushBegin(QNStatus code) {
    ErrorState* s = getErrorState();
    if (!s) return;
    s->reset();
    s->closed = false;
    s->code = code;
}

void QNUtilStatusData::pushContext(QNStatus code, const char* text) {
    ErrorState* s = getErrorState();
    if (!s) return;
    if (s->code != code) pushBegin(code);
    // An empty text leaves the present context in place.
    if (text && *text) s->context = text;
}

void QNUtilStatusData::pushUint32(uint32_t value) { appendValue(std::to_string(value)); }

void QNUtilStatusData::pushInt32(int32_t value) { appendValue(std::to_string(value)); }

void QNUtilStatusData::pushDouble(double value) { appendValue(formatDouble(value)); }

void QNUtilStatusData::pushString(const char* text) { appendValue(text ? text : ""); }

// The report is readable from pushBegin on, so nothing is left to do here.
void QNUtilStatusData::pushEnd() {}

QNStatus QNUtilStatusData::popBegin(QNStatus& code) {
    ErrorState* s = openState();
    if (!s) return QN_STS_STATUS_DATA_INIT;
    s->readPos = 0;
    code = s->code;
    return QN_STS_SUCCESS;
}

QNStatus QNUtilStatusData::popContext(const char*& text) {
    ErrorState* s = openState();
    if (!s) return QN_STS_STATUS_DATA_INIT;
    // Points into the record, so it holds only until the context is next changed or cleared on
    // this thread.
    text = s->context.empty() ? nullptr : s->context.c_str();
    return QN_STS_SUCCESS;
}

QNStatus QNUtilStatusData::popString(char*& text) {
    ErrorState* s = openState();
    if (!s) return QN_STS_STATUS_DATA_INIT;
    // Past the last value the position stays put, and further calls fail the same way until
    // popBegin rewinds.
    if (s->readPos >= s->values.size()) return QN_STS_FAILURE;
    const std::string& value = s->values[s->readPos++];
    text = new (std::nothrow) char[value.size() + 1];
    if (!text) return QN_STS_OUT_OF_MEMORY;
    std::memcpy(text, value.c_str(), value.size() + 1);
    return QN_STS_SUCCESS;
}

QNStatus QNUtilStatusData::popEnd() {
    return openState() ? QN_STS_SUCCESS : QN_STS_STATUS_DATA_INIT;
}

QNStatus QNUtilStatusData::initialize() {
    return getErrorState() ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

QNStatus QNUtilStatusData::terminate() {
    // Empties the record but does not free it; the thread's end does that.
    clear();
    return QN_STS_SUCCESS;
}

void QNUtilStatusData::clear() {
    if (ErrorState* s = getErrorState()) s->reset();
}

bool QNUtilStatusData::isActive() { return getErrorState() != nullptr; }

}  // namespace Quenlo
