#pragma once

#include <cstdarg>

#include "QNUtilLibraryErrors.h"

struct tiff;

namespace Quenlo {

// The errors libtiff reports for one handle. Each handle gets its own object as the user data of
// its error and warning handlers, so readers and writers on any thread see only their own
// errors. The handlers never throw; an error's text starts with the module that reported it.
class TIFFLibraryErrors : public QNUtilLibraryErrors {
public:
    TIFFLibraryErrors() : QNUtilLibraryErrors("libtiff") {}

    // Handlers in libtiff's per-handle form.
    static int onError(struct tiff* handle, void* self, const char* module, const char* format,
                       va_list arguments);
    static int onWarning(struct tiff* handle, void* self, const char* module, const char* format,
                         va_list arguments);
};

}  // namespace Quenlo
