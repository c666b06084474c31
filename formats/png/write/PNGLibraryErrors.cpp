/*
 * Keeps the text of the first libpng error and turns it into a status once control is back outside
 * the library.
 */
#include "PNGLibraryErrors.h"

#include <cstdio>

#include "QNUtilStatusData.h"

namespace Quenlo {

void PNGLibraryErrors::onError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PNGLibraryErrors*>(png_get_error_ptr(png));
    // The first error names the cause; later ones are its consequences.
    if (self != nullptr && !self->m_fired) {
        self->m_fired = true;
        std::snprintf(self->m_text, kMaxText, "%s",
                      message != nullptr ? message : "unknown libpng error");
    }
    // libpng forbids this callback to return; the jump makes execute return false.
    png_longjmp(png, 1);
}

void PNGLibraryErrors::onWarning(png_structp, png_const_charp) {}

QNStatus PNGLibraryErrors::report(QNStatus code) const {
    return QNUtilStatusData::report(code, static_cast<const char*>(m_text));
}

void PNGLibraryErrors::clear() {
    // Left set, the flag would keep the next error's text out.
    m_fired = false;
    m_text[0] = '\0';
}

}  // namespace Quenlo
