/*
 * Turns a status code into text, in a buffer each thread has for itself. getLastStatusString()
 * looks the code up in the table, then takes the values and context the thread pushed through
 * QNUtilStatusData, between popBegin() and popEnd(), and fills the placeholders with them. When
 * nothing was pushed for that code, the table text goes out with its placeholders as they are.
 */
#include <cstdio>
#include <cstring>

#include "QNStatus.h"
#include "QNUtilStatusData.h"
#include "QNUtilStatusTable.h"

using Quenlo::QNUtilStatusData;

namespace {

constexpr size_t kBufSize = 4096;
thread_local char s_buf[kBufSize];

const char* lookup(uint32_t code) {
    for (size_t i = 0; i < Quenlo::g_qnStatusStringCount; ++i) {
        if (static_cast<uint32_t>(Quenlo::g_qnStatusStrings[i].code) == code) {
            return Quenlo::g_qnStatusStrings[i].text;
        }
    }
    return "unknown status";
}

// Appends to s_buf, dropping what would pass its last usable byte; the text stays terminated.
class BufWriter {
public:
    BufWriter() { s_buf[0] = '\0'; }
    void put(char c) {
        // At most 4095 characters are kept, at indexes 0 to 4094, which leaves index 4095 for the
        // zero byte.
        if (len_ < kBufSize - 1) {
            s_buf[len_++] = c;
            s_buf[len_] = '\0';
        }
    }
    void put(const char* text) {
        for (; *text && len_ < kBufSize - 1; ++text) put(*text);
    }

private:
    size_t len_ = 0;
};

bool isPlaceholder(char c) { return c == 'F' || c == 'd' || c == 'f' || c == 's' || c == 'u'; }

// Values arrive as text, so the letter after '%' only marks a place and formats nothing. Widths
// are not understood: "%5d" comes out as "5d" and takes no value, while "%%" gives "%".
void renderWithValues(BufWriter& out, const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char marked = *++p;
        if (!marked) break;  // a trailing '%' is dropped
        if (!isPlaceholder(marked)) {
            out.put(marked);
            continue;
        }
        char* value = nullptr;
        if (QNUtilStatusData::popString(value) == QN_STS_SUCCESS && value) {
            out.put(value);
            // popString() hands the array over, so it is released here.
            delete[] value;
        } else {
            // Without a value the placeholder stays visible in the text.
            out.put('%');
            out.put(marked);
        }
    }
}

}  // namespace

extern "C" const char* getRawStatusString(uint32_t code) { return lookup(code); }

extern "C" const char* getLastStatusString(uint32_t code) {
    char suffix[24];
    // Printed as signed, so 0xFFFFFFFF shows as [-1].
    std::snprintf(suffix, sizeof suffix, " [%d]", static_cast<int32_t>(code));
    BufWriter out;
    const char* text = lookup(code);
    uint32_t reported = 0;
    if (QNUtilStatusData::popBegin(reported) != QN_STS_SUCCESS || reported != code) {
        out.put(text);
        out.put(suffix);
        return s_buf;
    }
    renderWithValues(out, text);
    out.put(suffix);
    const char* context = nullptr;
    if (QNUtilStatusData::popContext(context) == QN_STS_SUCCESS && context && *context) {
        out.put(' ');
        out.put('(');
        out.put(context);
        out.put(')');
    }
    QNUtilStatusData::popEnd();
    return s_buf;
}

extern "C" uint32_t initializeStatusStrings() { return QNUtilStatusData::initialize(); }

extern "C" uint32_t terminateStatusStrings() { return QNUtilStatusData::terminate(); }
