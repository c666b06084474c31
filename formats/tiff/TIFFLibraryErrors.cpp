/*
 * Turns libtiff's error and warning callbacks into notes on the record passed as user data,
 * formatting each message in a fixed stack buffer; a null record drops it.
 */
#include "TIFFLibraryErrors.h"

#include <cstdio>

namespace Quenlo {

namespace {

// "module: text", as libtiff's own handlers print it.
void format(char (&text)[QNUtilLibraryErrors::kMaxText], const char* module, const char* format,
            va_list arguments) {
    int used = std::snprintf(text, sizeof text, "%s: ", module ? module : "");
    // snprintf returns the length it wanted, so a prefix that failed or filled the buffer is
    // dropped, leaving the message the whole buffer.
    if (used < 0 || unsigned(used) >= sizeof text) used = 0;
    text[used] = '\0';
    if (format) std::vsnprintf(text + used, sizeof text - used, format, arguments);
}

}  // namespace

int TIFFLibraryErrors::onError(struct tiff*, void* self, const char* module, const char* format,
                               va_list arguments) {
    auto* errors = static_cast<TIFFLibraryErrors*>(self);
    // The first error is kept, as later ones often only follow from it.
    if (errors && !errors->fired()) {
        char text[kMaxText];
        Quenlo::format(text, module, format, arguments);
        // Passed through "%s" because the finished text may itself contain percent signs.
        errors->noteError("%s", text);
    }
    return 1;  // handled: libtiff's process-wide handler stays silent
}

int TIFFLibraryErrors::onWarning(struct tiff*, void* self, const char* module, const char* format,
                                 va_list arguments) {
    if (auto* errors = static_cast<TIFFLibraryErrors*>(self)) {
        char text[kMaxText];
        Quenlo::format(text, module, format, arguments);
        errors->noteWarning("%s", text);
    }
    return 1;
}

}  // namespace Quenlo
