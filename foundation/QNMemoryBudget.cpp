#include "QNMemoryBudget.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "QNUtilStatusData.h"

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
    assert(least <= wanted && "a take's least above what it wants");
    if (wanted == 0 || least > wanted) return {};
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

void QNMemoryBudget::setAdmission(const Admission& admission) {
    std::lock_guard<std::mutex> hold(m_lineLock);
    m_admission = admission;
}

QNMemoryBudget::Admission QNMemoryBudget::getAdmission() const {
    std::lock_guard<std::mutex> hold(m_lineLock);
    return m_admission;
}

size_t QNMemoryBudget::getWaiting() const { return m_waiting.load(std::memory_order_relaxed); }

void QNMemoryBudget::giveBack(uint64_t bytes) {
    m_held.fetch_sub(bytes, std::memory_order_relaxed);
    // Taken so that a waiter between its check and its wait does not miss the news.
    if (m_waiting.load(std::memory_order_relaxed) == 0) return;
    { std::lock_guard<std::mutex> hold(m_lineLock); }
    m_lineWake.notify_all();
}

bool QNMemoryBudget::tryTake(uint64_t bytes) {
    uint64_t held = m_held.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = getLimit();
        const bool alone = bytes > limit && held == 0;
        if (!alone && (held > limit || limit - held < bytes)) return false;
        if (m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed))
            return true;
    }
}

QNStatus QNMemoryBudget::refuse(uint64_t bytes, const char* what, const char* why) const {
    return QNUtilStatusData::refuse(QN_STS_MEMORY_NOT_GRANTED,
                                    "%s: %" PRIu64 " bytes needed; %" PRIu64 " of the %" PRIu64
                                    " bytes of the memory budget are held: %s",
                                    what ? what : "a holding", bytes, getHeld(), getLimit(), why);
}

namespace {
// The calling thread's prepaid bytes and their budget.
thread_local const QNMemoryBudget* t_prepaidBudget = nullptr;
thread_local uint64_t t_prepaidBytes = 0;
}  // namespace

QNMemoryBudget::Prepaid::Prepaid(const QNMemoryBudget& budget, uint64_t bytes)
    : m_outerBudget(t_prepaidBudget), m_outerBytes(t_prepaidBytes) {
    t_prepaidBudget = &budget;
    t_prepaidBytes = bytes;
}

QNMemoryBudget::Prepaid::~Prepaid() {
    t_prepaidBudget = m_outerBudget;
    t_prepaidBytes = m_outerBytes;
}

QNStatus QNMemoryBudget::admit(uint64_t bytes, Grant& grant, const char* what,
                               const std::function<bool()>& stop) {
    grant = Grant();
    if (bytes == 0) return QN_STS_SUCCESS;
    // Counted in a grant the thread holds already: given without accounting it again.
    if (t_prepaidBudget == this && t_prepaidBytes >= bytes) {
        t_prepaidBytes = 0;
        grant = Grant(nullptr, bytes);
        return QN_STS_SUCCESS;
    }
    std::unique_lock<std::mutex> lock(m_lineLock);
    const Admission admission = m_admission;
    if (bytes > getLimit() && !admission.beyondLimitAlone)
        return refuse(bytes, what, "more than the budget can ever grant");
    // Light work passes the line whenever it fits; other work only when nobody waits before it.
    if ((bytes <= admission.lightBytes || m_line.empty()) && tryTake(bytes)) {
        grant = Grant(this, bytes);
        return QN_STS_SUCCESS;
    }
    if (m_line.size() >= admission.mostWaiting)
        return refuse(bytes, what, "as many requests as may wait for memory wait already");
    const uint64_t ticket = m_nextTicket++;
    m_line.push_back(ticket);
    m_waiting.fetch_add(1, std::memory_order_relaxed);
    const auto end = std::chrono::steady_clock::now() + admission.wait;
    const char* why = nullptr;
    // Polls `stop` this often while waiting.
    constexpr std::chrono::milliseconds kPoll{100};
    for (;;) {
        if (m_line.front() == ticket && tryTake(bytes)) break;
        if (stop && stop()) {
            why = "the request was stopped while it waited";
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            why = "not given back by other work within the wait";
            break;
        }
        m_lineWake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, kPoll));
    }
    m_line.erase(std::find(m_line.begin(), m_line.end(), ticket));
    m_waiting.fetch_sub(1, std::memory_order_relaxed);
    // The next in line may find room now that this one is gone or served.
    m_lineWake.notify_all();
    if (why) {
        char text[96];
        std::snprintf(text, sizeof text, "%s of %.3g s", why,
                      double(admission.wait.count()) / 1000);
        return refuse(bytes, what, text);
    }
    grant = Grant(this, bytes);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
