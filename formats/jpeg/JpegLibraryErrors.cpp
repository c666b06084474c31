/*
 * Routes libjpeg's error callbacks into a kept message and a jump back to execute(). The callbacks
 * find their record through the object's err pointer, which attach() sets. Errors destroy the
 * object before jumping, leave() jumps with it intact, and warnings are noted while decoding goes
 * on.
 */
#include "JpegLibraryErrors.h"

namespace Quenlo {

void JpegLibraryErrors::attach(jpeg_common_struct& object) {
    // Fills in all the library's default handlers, so the replacements must come after it.
    object.err = jpeg_std_error(&m_manager.library);
    m_manager.record = this;
    m_manager.library.error_exit = onError;
    m_manager.library.output_message = onMessage;
    m_manager.library.emit_message = onTrace;
    clear();
}

JpegLibraryErrors& JpegLibraryErrors::of(j_common_ptr object) {
    return *reinterpret_cast<Manager*>(object->err)->record;
}

void JpegLibraryErrors::onError(j_common_ptr object) {
    JpegLibraryErrors& self = of(object);
    // The first error names the cause; the object is gone after it.
    if (!self.fired()) {
        char text[JMSG_LENGTH_MAX];
        (*object->err->format_message)(object, text);
        self.noteError("%s", text);
    }
    jpeg_destroy(object);
    std::longjmp(self.m_jump, 1);
}

void JpegLibraryErrors::fail(j_common_ptr object, const char* text) {
    noteError("%s", text);
    jpeg_destroy(object);
    std::longjmp(m_jump, 1);
}

void JpegLibraryErrors::leave() { std::longjmp(m_jump, 1); }

void JpegLibraryErrors::onMessage(j_common_ptr) {}

// Level -1 is a warning; the others are trace messages, dropped.
void JpegLibraryErrors::onTrace(j_common_ptr object, int level) {
    if (level >= 0) return;
    // The default emit_message keeps this count, so its replacement has to.
    ++object->err->num_warnings;
    char text[JMSG_LENGTH_MAX];
    (*object->err->format_message)(object, text);
    of(object).noteWarning("%s", text);
}

}  // namespace Quenlo
