#pragma once

namespace Quenlo {

// Switches the C library's numeric locale to "C" for the lifetime of a scope, so that numbers
// are printed and parsed with '.'. The locale is process-wide: create monitors only where one
// thread at a time runs. Monitors nest (an inner one finds "C" and does nothing).
class QNCNumericLocaleMonitor {
public:
    QNCNumericLocaleMonitor();
    ~QNCNumericLocaleMonitor();
    QNCNumericLocaleMonitor(const QNCNumericLocaleMonitor&) = delete;
    QNCNumericLocaleMonitor& operator=(const QNCNumericLocaleMonitor&) = delete;

private:
    char* m_savedLocale;  // the name to restore, or none when nothing was changed
};

}  // namespace Quenlo
