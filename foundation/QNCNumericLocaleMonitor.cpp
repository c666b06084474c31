#include "QNCNumericLocaleMonitor.h"

#include <clocale>
#include <cstring>
#include <new>

namespace Quenlo {

QNCNumericLocaleMonitor::QNCNumericLocaleMonitor() : m_savedLocale(nullptr) {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    if (!current || std::strcmp(current, "C") == 0) return;
    const size_t n = std::strlen(current);
    m_savedLocale = new (std::nothrow) char[n + 1];
    if (!m_savedLocale) return;
    std::memcpy(m_savedLocale, current, n + 1);
    std::setlocale(LC_NUMERIC, "C");
}

QNCNumericLocaleMonitor::~QNCNumericLocaleMonitor() {
    if (!m_savedLocale) return;
    std::setlocale(LC_NUMERIC, m_savedLocale);
    delete[] m_savedLocale;
}

}  // namespace Quenlo
