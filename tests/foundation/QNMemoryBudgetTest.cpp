#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "QNMemoryBudget.h"

namespace Quenlo::test {
namespace {

// A take gets what it wants, what is free when that is less, or nothing below its least; the
// bytes come back when the grant goes or shrinks.
TEST(QNMemoryBudget, GrantsWhatIsFree) {
    const struct {
        const char* name;
        uint64_t held;  // taken before
        uint64_t wanted, least;
        uint64_t granted;
    } cases[] = {
        {"all wanted", 0, 60, 10, 60},       {"what is free", 70, 60, 10, 30},
        {"free below least", 95, 60, 10, 0}, {"least exactly", 90, 60, 10, 10},
        {"nothing wanted", 0, 0, 0, 0},      {"all taken", 100, 60, 0, 0},
    };
    for (const auto& c : cases) {
        QNMemoryBudget budget(100);
        QNMemoryBudget::Grant before = budget.take(c.held, c.held);
        QNMemoryBudget::Grant grant = budget.take(c.wanted, c.least);
        EXPECT_EQ(grant.bytes(), c.granted) << c.name;
        EXPECT_EQ(budget.getHeld(), c.held + c.granted) << c.name;
        grant.shrinkTo(grant.bytes() / 2);
        EXPECT_EQ(budget.getHeld(), c.held + c.granted / 2) << c.name;
        grant = QNMemoryBudget::Grant();
        EXPECT_EQ(budget.getHeld(), c.held) << c.name;
    }
}

// Concurrent takes never hold more than the limit together.
TEST(QNMemoryBudget, ConcurrentTakesStayWithinTheLimit) {
    QNMemoryBudget budget(1000);
    std::vector<std::thread> threads;
    std::vector<uint64_t> most(8, 0);
    for (size_t t = 0; t < most.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                QNMemoryBudget::Grant grant = budget.take(300, 1);
                most[t] = std::max(most[t], budget.getHeld());
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (uint64_t m : most) EXPECT_LE(m, 1000u);
    EXPECT_EQ(budget.getHeld(), 0u);
}

}  // namespace
}  // namespace Quenlo::test
