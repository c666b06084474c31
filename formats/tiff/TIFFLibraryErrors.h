#pragma once

#include <cstdarg>

#include "QNStatus.h"

struct tiff;

namespace Quenlo {

// The errors libtiff reports for one handle. Each handle gets its own object as the user data of
// its error and warning handlers, so readers and writers on any thread see only their own
// errors. The handlers never throw and keep at most 4 KiB of text.
class TIFFLibraryErrors {
public:
    static constexpr unsigned kMaxText = 4096;

    // Handlers in libtiff's per-handle form; warnings are dropped.
    static int onError(struct tiff* handle, void* self, const char* module, const char* format,
                       va_list arguments);
    static int onWarning(struct tiff* handle, void* self, const char* module, const char* format,
                         va_list arguments);

    bool fired() const { return m_fired; }
    const char* text() const { return m_text; }
    // Pushes `code` with the first error's text as its argument (or `fallback` when none fired),
    // clears the record and returns the code.
    QNStatus report(QNStatus code, const char* fallback);
    void clear();

private:
    bool m_fired = false;
    char m_text[kMaxText] = {};
};

}  // namespace Quenlo
