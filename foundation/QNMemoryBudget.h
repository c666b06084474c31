#pragma once

#include <atomic>
#include <cstdint>

namespace Quenlo {

// Bytes that concurrent work may hold beyond its strips (a turned scene kept for its strips),
// shared by all of it: each piece takes a grant and gives it back when done, so together they
// never hold more than the limit. Takes never wait; whoever gets less reads in smaller pieces.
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

    explicit QNMemoryBudget(uint64_t limit = kDefaultLimit) : m_limit(limit) {}
    QNMemoryBudget(const QNMemoryBudget&) = delete;
    QNMemoryBudget& operator=(const QNMemoryBudget&) = delete;

    // The budget of the process's requests, kDefaultLimit until set.
    static QNMemoryBudget& process();

    // Set at start-up, before other threads run.
    void setLimit(uint64_t bytes) { m_limit.store(bytes, std::memory_order_relaxed); }
    uint64_t getLimit() const { return m_limit.load(std::memory_order_relaxed); }
    uint64_t getHeld() const { return m_held.load(std::memory_order_relaxed); }

    // Up to `wanted` bytes: all that is free when that is less, nothing when less than `least`
    // is free.
    Grant take(uint64_t wanted, uint64_t least);

private:
    void giveBack(uint64_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

    std::atomic<uint64_t> m_limit;
    std::atomic<uint64_t> m_held{0};
};

}  // namespace Quenlo
