#pragma once

#include <png.h>

#include "QNStatus.h"

namespace Quenlo {

// The errors libpng reports for one write structure, as its error pointer: the first error's
// text. Every library call runs under `execute`, as libpng's own png_safe_execute runs a step,
// and the steps given to it hold no object with a destructor, so nothing unwinds through
// libpng. Warnings are dropped.
class PNGLibraryErrors {
public:
    static constexpr unsigned kMaxText = 256;

    // The error and warning callbacks of png_create_write_struct, with this record as their
    // error pointer.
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

    // Pushes `code` with the first error's text as its argument and returns the code.
    QNStatus report(QNStatus code) const;
    void clear();

private:
    bool m_fired = false;
    char m_text[kMaxText] = {};
};

}  // namespace Quenlo
