#include "JpegLibraryErrors.h"

#include "QNUtilStatusData.h"

namespace Quenlo {

void JpegLibraryErrors::attach(jpeg_common_struct& object) {
    object.err = jpeg_std_error(&m_manager);
    m_manager.error_exit = onError;
    m_manager.output_message = onMessage;
    m_manager.emit_message = onTrace;
    m_fired = false;
    m_text[0] = '\0';
}

void JpegLibraryErrors::onError(j_common_ptr object) {
    auto* self = reinterpret_cast<JpegLibraryErrors*>(object->err);
    // The first error names the cause; the object is gone after it.
    if (!self->m_fired) {
        self->m_fired = true;
        (*object->err->format_message)(object, self->m_text);
    }
    jpeg_destroy(object);
    std::longjmp(self->m_jump, 1);
}

void JpegLibraryErrors::fail(j_common_ptr object, const char* text) {
    if (!m_fired) {
        m_fired = true;
        std::snprintf(m_text, sizeof m_text, "%s", text);
    }
    jpeg_destroy(object);
    std::longjmp(m_jump, 1);
}

void JpegLibraryErrors::leave() { std::longjmp(m_jump, 1); }

void JpegLibraryErrors::onMessage(j_common_ptr) {}

void JpegLibraryErrors::onTrace(j_common_ptr, int) {}

QNStatus JpegLibraryErrors::report(QNStatus code, const char* fallback) const {
    return QNUtilStatusData::report(code, m_fired ? static_cast<const char*>(m_text) : fallback);
}

}  // namespace Quenlo
