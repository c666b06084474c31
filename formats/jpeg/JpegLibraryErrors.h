#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// clang-format off
// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>
// clang-format on

#include "QNUtilLibraryErrors.h"

namespace Quenlo {

// The errors libjpeg reports for one compression or decompression object: the library's error
// manager, the jump buffer its error exit returns to and the first error's text, with the
// library's warnings (corrupt data it decoded past) kept apart. The error exit destroys the
// object before it jumps, so nothing touches it afterwards. Every library call runs under
// `execute`, and the steps given to it hold no object with a destructor, so nothing unwinds
// through libjpeg.
class JpegLibraryErrors : public QNUtilLibraryErrors {
public:
    JpegLibraryErrors() : QNUtilLibraryErrors("libjpeg") {}
    JpegLibraryErrors(const JpegLibraryErrors&) = delete;
    JpegLibraryErrors& operator=(const JpegLibraryErrors&) = delete;

    // Installs this record as the object's error manager; call before creating the object.
    void attach(jpeg_common_struct& object);

    // Runs `step` with the jump buffer armed; false when the library reported an error in it.
    template <typename Step>
    bool execute(Step&& step) {
        if (setjmp(m_jump) != 0) return false;
        step();
        return true;
    }

    // Ends the library call under way from inside one of the library's callbacks: `fail` as an
    // error with `text` (the object is destroyed as on a library error), `leave` without one
    // (the object stays and must be aborted before its next use).
    [[noreturn]] void fail(j_common_ptr object, const char* text);
    [[noreturn]] void leave();

private:
    // The library's error manager first, so the object's `err` leads back to its record.
    struct Manager {
        jpeg_error_mgr library{};
        JpegLibraryErrors* record = nullptr;
    };

    static JpegLibraryErrors& of(j_common_ptr object);
    static void onError(j_common_ptr object);
    static void onMessage(j_common_ptr object);
    static void onTrace(j_common_ptr object, int level);

    Manager m_manager;
    std::jmp_buf m_jump{};
};

}  // namespace Quenlo
