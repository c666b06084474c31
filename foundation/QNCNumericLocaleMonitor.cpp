#include "QNCNumericLocaleMonitor.h"

#include <locale.h>

namespace Quenlo {

namespace {

// The thread's own locale with a "C" numeric category, made on first use from a copy of the
// thread's locale and freed when the thread ends.
class ThreadCNumeric {
public:
    ~ThreadCNumeric() {
        if (m_locale) freelocale(m_locale);
    }
    locale_t get(locale_t current) {
        if (!m_locale) {
            locale_t copy = duplocale(current);
            if (!copy) return static_cast<locale_t>(0);
            m_locale = newlocale(LC_NUMERIC_MASK, "C", copy);
            if (!m_locale) freelocale(copy);  // newlocale frees its base only on success
        }
        return m_locale;
    }

private:
    locale_t m_locale = static_cast<locale_t>(0);
};

thread_local ThreadCNumeric t_cNumeric;

}  // namespace

QNCNumericLocaleMonitor::QNCNumericLocaleMonitor() : m_previous(nullptr) {
    const locale_t current = uselocale(static_cast<locale_t>(0));
    const locale_t cNumeric = t_cNumeric.get(current);
    if (!cNumeric || cNumeric == current) return;
    uselocale(cNumeric);
    m_previous = current;
}

QNCNumericLocaleMonitor::~QNCNumericLocaleMonitor() {
    if (m_previous) uselocale(static_cast<locale_t>(m_previous));
}

}  // namespace Quenlo
