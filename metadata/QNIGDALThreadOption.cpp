/*
 * Overrides a thread-local option until destruction; the key's text must outlive the object, which
 * keeps only the pointer.
 */
#include "QNIGDALThreadOption.h"

#include <cpl_conv.h>

namespace Quenlo {

QNIGDALThreadOption::QNIGDALThreadOption(const char* key, const char* value) : m_key(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    m_had = old != nullptr;
    // Copied, since the set below may free GDAL's string.
    if (m_had) m_old = old;
    CPLSetThreadLocalConfigOption(key, value);
}

QNIGDALThreadOption::~QNIGDALThreadOption() {
    CPLSetThreadLocalConfigOption(m_key, m_had ? m_old.c_str() : nullptr);
}

}  // namespace Quenlo
