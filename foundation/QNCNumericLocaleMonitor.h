#pragma once

namespace Quenlo {

// Makes the calling thread print and parse numbers with '.' for the lifetime of a scope: the
// thread runs on a locale whose numeric category is "C" and gets its previous locale back at
// the end. Only this thread sees the change, so monitors may live on several threads at once
// while others print in their own locale. Monitors nest.
class QNCNumericLocaleMonitor {
public:
    QNCNumericLocaleMonitor();
    ~QNCNumericLocaleMonitor();
    QNCNumericLocaleMonitor(const QNCNumericLocaleMonitor&) = delete;
    QNCNumericLocaleMonitor& operator=(const QNCNumericLocaleMonitor&) = delete;

private:
    void* m_previous;  // the thread's locale to restore (a locale_t), or none
};

}  // namespace Quenlo
