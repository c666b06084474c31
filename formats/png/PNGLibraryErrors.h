#pragma once

#include <png.h>

#include "QNUtilLibraryErrors.h"

namespace Quenlo {

// The errors libpng reports for one read or write structure, as its error pointer, shared by
// the PNG reader's look at a file's header and the PNG writer. Every library call runs under
// `execute`, as libpng's own png_safe_execute runs a step, and the steps given to it hold no
// object with a destructor, so nothing unwinds through libpng.
class PNGLibraryErrors : public QNUtilLibraryErrors {
public:
    PNGLibraryErrors() : QNUtilLibraryErrors("libpng") {}

    // The error and warning callbacks of png_create_read_struct and png_create_write_struct,
    // with this record as their error pointer.
    static void onError(png_structp png, png_const_charp message);
    static void onWarning(png_structp png, png_const_charp message);

    // Runs `step` with the structure's jump buffer armed; false when the library reported an
    // error in it.
    template <typename Step>
    static bool execute(png_structp png, Step&& step) {
        if (setjmp(png_jmpbuf(png)) != 0) return false;
        step();
        return true;
    }
};

}  // namespace Quenlo
