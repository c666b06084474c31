#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "QNStatus.h"

namespace Quenlo {

// No holding could be granted within the budget's wait.
constexpr QNStatus QN_STS_MEMORY_NOT_GRANTED = 3095;
// The line of admit() has no place for a request that stands aside (see Standing): it is set
// aside without a thread and tried again once a place frees.
constexpr QNStatus QN_STS_MEMORY_LINE_FULL = 3096;

// Bytes that concurrent work may hold beyond its strips (a turned scene kept for its strips, a
// reader's working buffers), shared by all of it: each piece takes a grant and gives it back when
// done, so together they never hold more than the limit. take() never waits; whoever gets less
// reads in smaller pieces. admit() waits its turn, first come first served, for what others give
// back; a holding of no more than the light size is granted at once whenever it fits, so small
// work never queues behind large work.
class QNMemoryBudget {
public:
    // A share of a budget, given back when the grant goes.
    class Grant {
    public:
        Grant() = default;
        Grant(Grant&& other) noexcept;
        Grant& operator=(Grant&& other) noexcept;
        ~Grant();
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;

        uint64_t bytes() const { return m_bytes; }
        explicit operator bool() const { return m_bytes != 0; }
        // Gives back all above `bytes`.
        void shrinkTo(uint64_t bytes);

    private:
        friend class QNMemoryBudget;
        Grant(QNMemoryBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        QNMemoryBudget* m_budget = nullptr;
        uint64_t m_bytes = 0;
    };

    static constexpr uint64_t kDefaultLimit = uint64_t(256) << 20;
    static constexpr uint64_t kDefaultLightBytes = uint64_t(16) << 20;
    static constexpr std::chrono::milliseconds kDefaultWait{30000};

    // How admit() waits.
    struct Admission {
        std::chrono::milliseconds wait = kDefaultWait;
        // Granted without queueing when they fit.
        uint64_t lightBytes = kDefaultLightBytes;
        // The most takes that wait at once, so that waiting work cannot occupy every thread; a
        // further one is refused at once, or set aside when it stands aside.
        unsigned mostWaiting = ~0u;
        // A holding beyond the whole limit is granted once nothing else is held (one job that
        // must read its file whatever the budget), instead of refused at once (a server, whose
        // bound it would break).
        bool beyondLimitAlone = true;
        // Every holding belongs to one request (a job): what it holds, waiting cannot free, so
        // a holding that is not free is granted at once beyond the limit instead of waiting for
        // the request itself.
        bool oneRequest = false;
    };

    explicit QNMemoryBudget(uint64_t limit = kDefaultLimit) : m_limit(limit) {}
    QNMemoryBudget(const QNMemoryBudget&) = delete;
    QNMemoryBudget& operator=(const QNMemoryBudget&) = delete;

    // The budget of the process's requests, kDefaultLimit until set.
    static QNMemoryBudget& process();

    // Set at start-up, before other threads run.
    void setLimit(uint64_t bytes) { m_limit.store(bytes, std::memory_order_relaxed); }
    void setAdmission(const Admission& admission);
    Admission getAdmission() const;
    uint64_t getLimit() const { return m_limit.load(std::memory_order_relaxed); }
    uint64_t getHeld() const { return m_held.load(std::memory_order_relaxed); }

    // Up to `wanted` bytes: all that is free when that is less, nothing when less than `least`
    // is free. `least` may not exceed `wanted` (asserted; nothing is granted when it does).
    Grant take(uint64_t wanted, uint64_t least);

    // Exactly `bytes` into `grant`, waiting in line for them up to the admission's wait, polling
    // `stop` (may be empty) meanwhile. QN_STS_MEMORY_NOT_GRANTED, with a report naming the bytes
    // needed, those held and the limit, when they cannot be had in time, when more wait already,
    // or at once when the limit could never hold them and the admission grants none beyond it
    // alone; `what` names the holding in it.
    // `stop` returning true ends the wait with QN_STS_MEMORY_NOT_GRANTED too.
    QNStatus admit(uint64_t bytes, Grant& grant, const char* what,
                   const std::function<bool()>& stop = {});
    // Takes waiting in admit() now.
    size_t getWaiting() const;

    // A request that may stand aside from the line instead of taking a thread to wait in it:
    // while the scope lasts on the calling thread, admit() counts its wait from `since` until
    // one of its takes is granted (each later one waits as long again from its start) and, when
    // the line has no place for it (or others stand aside before it), records it as set aside and
    // answers QN_STS_MEMORY_LINE_FULL. The caller keeps the request without a thread, asks
    // promote() when to try it again, and tries it within a scope made with the promoted ticket,
    // which holds a place in the line for every admit() of that try.
    class Standing {
    public:
        Standing(QNMemoryBudget& budget, std::chrono::steady_clock::time_point since,
                 uint64_t promoted = 0);
        ~Standing();
        Standing(const Standing&) = delete;
        Standing& operator=(const Standing&) = delete;

        // The ticket the request was set aside under, 0 when it was not; the caller then owns
        // it (promote() or leaveAside() end it), else the scope's end takes it back.
        uint64_t claimSetAside();
        // Whether a take of this try has been granted.
        bool admitted() const { return m_admitted; }

    private:
        friend class QNMemoryBudget;
        QNMemoryBudget& m_budget;
        std::chrono::steady_clock::time_point m_since;
        const Standing* m_outer;
        uint64_t m_ticket;
        // A place in the line kept for this try (counted in m_placesKept while not in the line).
        bool m_place;
        uint64_t m_setAside = 0;
        // A take of this try has been granted.
        bool m_admitted = false;
    };
    // Set-aside requests to try again now, in the order they were set aside: one for each place
    // free in the line, or the first alone when nothing waits or is tried and its bytes are free
    // (a line of no places). Each is counted as holding its place until its try's scope ends.
    // The promotion stops at the first whose ticket `known` (may be empty) does not know yet.
    std::vector<uint64_t> promote(const std::function<bool(uint64_t)>& known = {});
    // Ends a set-aside request that will not be tried again.
    void leaveAside(uint64_t ticket);
    // Requests set aside now.
    size_t getSetAside() const;

    // Bytes of a grant that the calling thread already holds for the holdings of an inner stage
    // of the same read: while the scope lasts, admit() on this thread takes them from it without
    // waiting, once, so that a read that holds both never waits for itself.
    class Prepaid {
    public:
        Prepaid(const QNMemoryBudget& budget, uint64_t bytes);
        ~Prepaid();
        Prepaid(const Prepaid&) = delete;
        Prepaid& operator=(const Prepaid&) = delete;

    private:
        const QNMemoryBudget* m_outerBudget;
        uint64_t m_outerBytes;
    };

private:
    void giveBack(uint64_t bytes);
    // Takes `bytes` when they are free, or when nothing is held for a holding beyond the limit.
    bool tryTake(uint64_t bytes);
    QNStatus refuse(uint64_t bytes, const char* what, const char* why,
                    QNStatus status = QN_STS_MEMORY_NOT_GRANTED) const;
    QNStatus refuseWait(uint64_t bytes, const char* what, const char* why,
                        std::chrono::milliseconds wait) const;
    // Whether a take of `bytes` would be granted now; under the line's lock.
    bool fitsNow(uint64_t bytes) const;

    std::atomic<uint64_t> m_limit;
    std::atomic<uint64_t> m_held{0};
    // The line of admit(): tickets in arrival order, the first being the one served next.
    mutable std::mutex m_lineLock;
    std::condition_variable m_lineWake;
    std::deque<uint64_t> m_line;
    uint64_t m_nextTicket = 1;
    std::atomic<size_t> m_waiting{0};
    Admission m_admission;
    // Set-aside requests in their order, with the bytes they asked for.
    struct Aside {
        uint64_t ticket;
        uint64_t bytes;
    };
    std::deque<Aside> m_aside;
    // Places in the line kept by promoted tries that do not wait in it now.
    size_t m_placesKept = 0;
};

}  // namespace Quenlo
