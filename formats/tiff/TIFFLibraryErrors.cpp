#include "TIFFLibraryErrors.h"

#include <cstdio>

#include "QNUtilStatusData.h"

namespace Quenlo {

int TIFFLibraryErrors::onError(struct tiff*, void* self, const char* module, const char* format,
                               va_list arguments) {
    auto* errors = static_cast<TIFFLibraryErrors*>(self);
    // The first error names the cause; later ones are its consequences.
    if (errors && !errors->m_fired) {
        errors->m_fired = true;
        int used = std::snprintf(errors->m_text, kMaxText, "%s: ", module ? module : "");
        if (used < 0 || unsigned(used) >= kMaxText) used = 0;
        if (format) std::vsnprintf(errors->m_text + used, kMaxText - used, format, arguments);
    }
    return 1;  // handled: libtiff's process-wide handler stays silent
}

int TIFFLibraryErrors::onWarning(struct tiff*, void*, const char*, const char*, va_list) {
    return 1;
}

QNStatus TIFFLibraryErrors::report(QNStatus code, const char* fallback) {
    QNUtilStatusData::report(code, m_fired ? static_cast<const char*>(m_text) : fallback);
    clear();
    return code;
}

void TIFFLibraryErrors::clear() {
    m_fired = false;
    m_text[0] = '\0';
}

}  // namespace Quenlo
