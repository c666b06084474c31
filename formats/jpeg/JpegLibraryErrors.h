#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// clang-format off
// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>
// clang-format on

#include "QNStatus.h"

namespace Quenlo {

// The errors libjpeg reports for one compression or decompression object: the library's error
// manager, the jump buffer its error exit returns to and the first error's text. The error exit
// destroys the object before it jumps, so nothing touches it afterwards; warnings are dropped.
// Every library call runs under `execute`, and the steps given to it hold no object with a
// destructor, so nothing unwinds through libjpeg.
class JpegLibraryErrors {
public:
    // Room for a library message and for a failure's own text, which may carry a long path.
    static constexpr size_t kTextBytes = JMSG_LENGTH_MAX > 1024 ? JMSG_LENGTH_MAX : 1024;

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

    bool fired() const { return m_fired; }
    const char* text() const { return m_text; }
    // Pushes `code` with the first error's text as its argument (or `fallback` when none fired)
    // and returns the code.
    QNStatus report(QNStatus code, const char* fallback = "") const;

private:
    static void onError(j_common_ptr object);
    static void onMessage(j_common_ptr object);
    static void onTrace(j_common_ptr object, int level);

    // First member, so the library's error manager pointer is this record.
    jpeg_error_mgr m_manager{};
    std::jmp_buf m_jump{};
    bool m_fired = false;
    char m_text[kTextBytes] = {};
};

}  // namespace Quenlo
