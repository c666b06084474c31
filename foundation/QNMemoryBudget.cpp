/*
 * Counts the bytes held against a limit and lets work queue when there is no room. The total is an
 * atomic counter, raised by take, which never waits, and by admit, which may; a Grant lowers it
 * when it shrinks or dies, and giveBack then wakes the waiters. The line, the set-aside queue and
 * the kept places change under m_lineLock. With a Standing scope on the thread, admit can set a
 * request aside; promote later keeps a place for its ticket, which a new Standing takes over.
 */
#include "QNMemoryBudget.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "QNUtilStatusData.h"

namespace Quenlo {

// The moved-from grant is left with no budget and no bytes, so its destructor cannot give the same
// bytes back twice.
QNMemoryBudget::Grant::Grant(Grant&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

QNMemoryBudget::Grant& QNMemoryBudget::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back before the new ones are adopted; the check above keeps a
        // self-assignment from losing its own.
        shrinkTo(0);
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

QNMemoryBudget::Grant::~Grant() { shrinkTo(0); }

// Shrinks but never grows: from 100 to 60 gives back 40, and a size at or above the present one
// changes nothing. A grant without a budget has nothing to give back.
void QNMemoryBudget::Grant::shrinkTo(uint64_t bytes) {
    if (m_budget == nullptr || bytes >= m_bytes) return;
    m_budget->giveBack(m_bytes - bytes);
    m_bytes = bytes;
}

QNMemoryBudget& QNMemoryBudget::process() {
    static QNMemoryBudget budget;
    return budget;
}

// Grants what is free, down to least, and otherwise an empty grant. With a limit of 100 and 70
// held, wanting 50 gives 30 if least is 20, and nothing if least is 40. The waiting line is not
// consulted.
QNMemoryBudget::Grant QNMemoryBudget::take(uint64_t wanted, uint64_t least) {
    assert(least <= wanted && "a take's least above what it wants");
    if (wanted == 0 || least > wanted) return {};
    uint64_t held = m_held.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = getLimit();
        // The total can stand above the limit, as admit allows in some cases; a plain unsigned
        // subtraction would then wrap to a huge free amount.
        const uint64_t free = limit > held ? limit - held : 0;
        const uint64_t bytes = std::min(wanted, free);
        if (bytes == 0 || bytes < least) return {};
        // A failed exchange reloads held, so the next round works out the free bytes anew.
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
    // Wakes every waiter because just the front of the line may take; waking a single one could
    // pick another, which would go back to sleep.
    m_lineWake.notify_all();
}

// All or nothing. A request above the limit passes when nothing at all is held: with a limit of
// 100, 150 bytes pass at 0 held and fail at 1. admit turns such requests away beforehand unless
// beyondLimitAlone is set.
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

QNStatus QNMemoryBudget::refuse(uint64_t bytes, const char* what, const char* why,
                                QNStatus status) const {
    return QNUtilStatusData::refuse(status,
                                    "%s: %" PRIu64 " bytes needed; %" PRIu64 " of the %" PRIu64
                                    " bytes of the memory budget are held: %s",
                                    what ? what : "a holding", bytes, getHeld(), getLimit(), why);
}

namespace {
// The calling thread's prepaid bytes and their budget.
thread_local const QNMemoryBudget* t_prepaidBudget = nullptr;
thread_local uint64_t t_prepaidBytes = 0;
}  // namespace

// Scopes nest by saving the outer values, so they must end on the same thread, in reverse order of
// their making.
QNMemoryBudget::Prepaid::Prepaid(const QNMemoryBudget& budget, uint64_t bytes)
    : m_outerBudget(t_prepaidBudget), m_outerBytes(t_prepaidBytes) {
    t_prepaidBudget = &budget;
    t_prepaidBytes = bytes;
}

QNMemoryBudget::Prepaid::~Prepaid() {
    t_prepaidBudget = m_outerBudget;
    t_prepaidBytes = m_outerBytes;
}

namespace {
// The calling thread's standing-aside scope, of any budget.
thread_local QNMemoryBudget::Standing* t_standing = nullptr;
}  // namespace

// A ticket other than 0 comes with a place that promote has already counted in m_placesKept, so it
// is not counted again here; the destructor gives it back.
QNMemoryBudget::Standing::Standing(QNMemoryBudget& budget,
                                   std::chrono::steady_clock::time_point since, uint64_t promoted)
    : m_budget(budget),
      m_since(since),
      m_outer(t_standing),
      m_ticket(promoted),
      m_place(promoted != 0) {
    t_standing = this;
}

QNMemoryBudget::Standing::~Standing() {
    t_standing = const_cast<Standing*>(m_outer);
    std::lock_guard<std::mutex> hold(m_budget.m_lineLock);
    if (m_place) --m_budget.m_placesKept;
    // Set aside by a refusal that nobody took up: nobody would ever try it again.
    if (m_setAside) {
        auto& aside = m_budget.m_aside;
        aside.erase(std::remove_if(aside.begin(), aside.end(),
                                   [&](const Aside& a) { return a.ticket == m_setAside; }),
                    aside.end());
    }
}

// Clears the ticket, so the destructor leaves the entry in the queue. Whoever takes the ticket
// then has to see it through, by promote or leaveAside.
uint64_t QNMemoryBudget::Standing::claimSetAside() { return std::exchange(m_setAside, 0); }

// A look without taking anything, so the room may be gone a moment later. It reads m_admission,
// which needs m_lineLock held.
bool QNMemoryBudget::fitsNow(uint64_t bytes) const {
    const uint64_t held = getHeld(), limit = getLimit();
    if (bytes > limit) return held == 0 && m_admission.beyondLimitAlone;
    return held <= limit && limit - held >= bytes;
}

// Goes strictly from the front and stops at the first ticket that is not known or has no place.
// With mostWaiting 3, one in line and one place kept, a single ticket is promoted. The callback
// known runs under m_lineLock and must not call back into functions that lock it.
std::vector<uint64_t> QNMemoryBudget::promote(const std::function<bool(uint64_t)>& known) {
    std::lock_guard<std::mutex> hold(m_lineLock);
    std::vector<uint64_t> promoted;
    while (!m_aside.empty() && (!known || known(m_aside.front().ticket))) {
        const bool place = m_line.size() + m_placesKept < m_admission.mostWaiting;
        const bool alone = m_line.empty() && m_placesKept == 0 && fitsNow(m_aside.front().bytes);
        if (!place && !alone) break;
        promoted.push_back(m_aside.front().ticket);
        m_aside.pop_front();
        ++m_placesKept;
    }
    return promoted;
}

void QNMemoryBudget::leaveAside(uint64_t ticket) {
    std::lock_guard<std::mutex> hold(m_lineLock);
    m_aside.erase(std::remove_if(m_aside.begin(), m_aside.end(),
                                 [&](const Aside& a) { return a.ticket == ticket; }),
                  m_aside.end());
}

size_t QNMemoryBudget::getSetAside() const {
    std::lock_guard<std::mutex> hold(m_lineLock);
    return m_aside.size();
}

QNStatus QNMemoryBudget::refuseWait(uint64_t bytes, const char* what, const char* why,
                                    std::chrono::milliseconds wait) const {
    char text[128];
    std::snprintf(text, sizeof text, "%s of %.3g s", why, double(wait.count()) / 1000);
    return refuse(bytes, what, text);
}

QNStatus QNMemoryBudget::admit(uint64_t bytes, Grant& grant, const char* what,
                               const std::function<bool()>& stop) {
    // Gives back what the caller's grant held. This must precede the lock below, since giveBack
    // may lock the same mutex.
    grant = Grant();
    if (bytes == 0) return QN_STS_SUCCESS;
    // Counted in a grant the thread holds already: given without accounting it again.
    if (t_prepaidBudget == this && t_prepaidBytes >= bytes) {
        // The prepaid amount serves one call, whatever its size: 60 taken out of 100 leaves
        // nothing prepaid for the next. A larger request leaves it untouched and goes the normal
        // way.
        t_prepaidBytes = 0;
        // No budget in this grant, as the bytes belong to the grant that prepaid them and will be
        // given back there.
        grant = Grant(nullptr, bytes);
        return QN_STS_SUCCESS;
    }
    std::unique_lock<std::mutex> lock(m_lineLock);
    // A copy, because the wait below releases the lock and setAdmission may then change the
    // settings.
    const Admission admission = m_admission;
    Standing* standing = t_standing && &t_standing->m_budget == this ? t_standing : nullptr;
    if (bytes > getLimit() && !admission.beyondLimitAlone)
        return refuse(bytes, what, "more than the budget can ever grant");
    // Light work passes the line whenever it fits; other work only when nobody waits before it,
    // in the line or set aside.
    const bool first = m_line.empty() && (m_aside.empty() || (standing && standing->m_place));
    if ((bytes <= admission.lightBytes || first) && tryTake(bytes)) {
        grant = Grant(this, bytes);
        if (standing) standing->m_admitted = true;
        return QN_STS_SUCCESS;
    }
    if (admission.oneRequest) {
        // Added without asking for room, so the total may pass the limit.
        m_held.fetch_add(bytes, std::memory_order_relaxed);
        grant = Grant(this, bytes);
        return QN_STS_SUCCESS;
    }
    // A request waits `wait` to be admitted, from its first try on; once it has a grant its
    // further holdings wait as long each.
    const auto now = std::chrono::steady_clock::now();
    // With a wait of 30 s and a first try 10 s ago, 20 s remain, so repeated tries do not extend
    // the wait.
    const auto end = (standing && !standing->m_admitted ? standing->m_since : now) + admission.wait;
    // A place kept where the line has none (a line of no places) cannot be waited in.
    if (standing && standing->m_place && m_line.size() + m_placesKept > admission.mostWaiting) {
        standing->m_place = false;
        --m_placesKept;
        // Back to the front under its old ticket, so it does not lose its turn.
        m_aside.push_front({standing->m_ticket, bytes});
        standing->m_setAside = standing->m_ticket;
        return refuse(bytes, what, "set aside until the memory is free", QN_STS_MEMORY_LINE_FULL);
    }
    if (standing && !standing->m_place) {
        if (now >= end)
            return refuseWait(bytes, what, "not given back by other work within the wait",
                              admission.wait);
        // A non-empty set-aside queue also bars the way, or newcomers would overtake the requests
        // in it.
        if (m_line.size() + m_placesKept >= admission.mostWaiting || !m_aside.empty()) {
            // One ticket per scope, however often it tries.
            if (!standing->m_setAside) {
                standing->m_setAside = m_nextTicket++;
                m_aside.push_back({standing->m_setAside, bytes});
            }
            return refuse(bytes, what, "set aside until a place in the line frees",
                          QN_STS_MEMORY_LINE_FULL);
        }
    } else if (!standing && m_line.size() + m_placesKept >= admission.mostWaiting) {
        return refuse(bytes, what, "as many requests as may wait for memory wait already");
    }
    const bool kept = standing && standing->m_place;
    // The kept place turns into the entry in the line; left counted, the request would fill two
    // places. It is kept again after the wait, for the scope's further holdings.
    if (kept) --m_placesKept;
    const uint64_t ticket = m_nextTicket++;
    m_line.push_back(ticket);
    m_waiting.fetch_add(1, std::memory_order_relaxed);
    const char* why = nullptr;
    // Polls `stop` this often while waiting.
    constexpr std::chrono::milliseconds kPoll{100};
    for (;;) {
        // Just the front may take, so a large request is not starved by smaller ones queued behind
        // it.
        if (m_line.front() == ticket && tryTake(bytes)) break;
        // Called with m_lineLock held, so stop must not call back into functions of the budget
        // that lock it.
        if (stop && stop()) {
            why = "the request was stopped while it waited";
            break;
        }
        const auto at = std::chrono::steady_clock::now();
        if (at >= end) {
            why = "not given back by other work within the wait";
            break;
        }
        // Releases the lock while sleeping. It ends on a notification, after 100 ms to ask stop
        // again, or at the deadline if that is nearer.
        m_lineWake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - at, kPoll));
    }
    // Searched for, since a request that gives up may stand anywhere in the line.
    m_line.erase(std::find(m_line.begin(), m_line.end(), ticket));
    m_waiting.fetch_sub(1, std::memory_order_relaxed);
    if (kept) ++m_placesKept;
    // The next in line may find room now that this one is gone or served.
    m_lineWake.notify_all();
    if (why) return refuseWait(bytes, what, why, admission.wait);
    grant = Grant(this, bytes);
    if (standing) standing->m_admitted = true;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
