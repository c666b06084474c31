/*
 * Formats printf arguments into a heap text that lives only for the logEntry call, so a sink must
 * copy what it keeps.
 */
#include "QNIOLogWriterInf.h"

#include <cstdio>
#include <cstdlib>

namespace Quenlo {

void QNIOLogWriterInf::logEntryV(uint32_t level, const char* format, va_list arguments) const {
    if (format == nullptr) return;
    char* text = nullptr;
    if (vasprintf(&text, format, arguments) < 0) return;
    logEntry(level, text);
    free(text);
}

}  // namespace Quenlo
