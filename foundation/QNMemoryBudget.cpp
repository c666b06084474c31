#include "QNMemoryBudget.h"

#include <algorithm>
#include <utility>

namespace Quenlo {

QNMemoryBudget::Grant::Grant(Grant&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

QNMemoryBudget::Grant& QNMemoryBudget::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        shrinkTo(0);
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

QNMemoryBudget::Grant::~Grant() { shrinkTo(0); }

void QNMemoryBudget::Grant::shrinkTo(uint64_t bytes) {
    if (m_budget == nullptr || bytes >= m_bytes) return;
    m_budget->giveBack(m_bytes - bytes);
    m_bytes = bytes;
}

QNMemoryBudget& QNMemoryBudget::process() {
    static QNMemoryBudget budget;
    return budget;
}

QNMemoryBudget::Grant QNMemoryBudget::take(uint64_t wanted, uint64_t least) {
    if (wanted == 0) return {};
    uint64_t held = m_held.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = getLimit();
        const uint64_t free = limit > held ? limit - held : 0;
        const uint64_t bytes = std::min(wanted, free);
        if (bytes == 0 || bytes < least) return {};
        if (m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed))
            return Grant(this, bytes);
    }
}

}  // namespace Quenlo
