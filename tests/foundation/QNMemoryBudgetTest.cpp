#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QNMemoryBudget.h"
#include "QNUtilStatusData.h"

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

using std::chrono::milliseconds;

// A take waiting in admit() on its own thread.
struct Waiter {
    Waiter(QNMemoryBudget& budget, uint64_t bytes) {
        const size_t before = budget.getWaiting();
        thread = std::thread([&budget, bytes, this] {
            status = budget.admit(bytes, grant, "a waiter");
            QNUtilStatusData::clear();
        });
        // Only its place in the line is awaited, never a time.
        while (budget.getWaiting() == before) std::this_thread::yield();
    }
    ~Waiter() {
        if (thread.joinable()) thread.join();
    }
    std::thread thread;
    QNStatus status = QN_STS_FAILURE;
    QNMemoryBudget::Grant grant;
};

QNMemoryBudget::Admission admission(milliseconds wait, unsigned mostWaiting = ~0u,
                                    bool beyondLimitAlone = false, bool oneRequest = false) {
    QNMemoryBudget::Admission a;
    a.wait = wait;
    a.lightBytes = 10;
    a.mostWaiting = mostWaiting;
    a.beyondLimitAlone = beyondLimitAlone;
    a.oneRequest = oneRequest;
    return a;
}

// A take that cannot be had waits in line for what others give back and gets it.
TEST(QNMemoryBudget, AdmitWaitsForWhatIsGivenBack) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(600000)));
    QNMemoryBudget::Grant held = budget.take(80, 80);
    Waiter first(budget, 50);
    Waiter second(budget, 40);
    held = QNMemoryBudget::Grant();
    first.thread.join();
    EXPECT_EQ(first.status, QN_STS_SUCCESS);
    EXPECT_EQ(first.grant.bytes(), 50u);
    // The second waits its turn behind the first, then for its bytes.
    first.grant = QNMemoryBudget::Grant();
    second.thread.join();
    EXPECT_EQ(second.status, QN_STS_SUCCESS);
    EXPECT_EQ(second.grant.bytes(), 40u);
    second.grant = QNMemoryBudget::Grant();
    EXPECT_EQ(budget.getHeld(), 0u);
    EXPECT_EQ(budget.getWaiting(), 0u);
}

// What admit() grants or refuses with others holding and waiting: light takes pass the line
// when they fit, others never do; a take is refused once its wait is over, at once when the
// line is full or the limit could never hold it (unless such a holding may be granted alone,
// once nothing else is held), and says what it needed and the budget. A take that stands aside
// is set aside instead when the line is full, and counts its wait from its first try.
TEST(QNMemoryBudget, AdmitGrantsInTurnOrRefuses) {
    const struct {
        const char* name;
        uint64_t held;     // by others
        bool lineWaiting;  // a take of 50 waits in line
        uint64_t bytes;
        milliseconds wait;
        unsigned mostWaiting;
        QNStatus status;
        const char* says;
        bool alone = false;  // a holding beyond the limit may be granted alone
        // Stands aside, its first try this long ago (negative: does not stand aside).
        milliseconds firstTry = milliseconds(-1);
        bool oneRequest = false;  // what is held is the same request's (a job)
    } cases[] = {
        {"free", 0, false, 60, milliseconds(0), ~0u, QN_STS_SUCCESS, ""},
        {"light past the line", 80, true, 10, milliseconds(600000), ~0u, QN_STS_SUCCESS, ""},
        {"heavy behind the line", 80, true, 20, milliseconds(20), ~0u, QN_STS_MEMORY_NOT_GRANTED,
         "20 bytes needed; 80 of the 100 bytes"},
        {"not given back in time", 80, false, 50, milliseconds(20), ~0u, QN_STS_MEMORY_NOT_GRANTED,
         "50 bytes needed; 80 of the 100 bytes"},
        {"line full", 80, true, 20, milliseconds(600000), 1, QN_STS_MEMORY_NOT_GRANTED,
         "wait already"},
        {"more than the limit", 0, false, 101, milliseconds(600000), ~0u, QN_STS_MEMORY_NOT_GRANTED,
         "more than the budget can ever grant"},
        {"beyond the limit alone", 0, false, 101, milliseconds(600000), ~0u, QN_STS_SUCCESS, "",
         true},
        {"beyond the limit while others hold", 80, false, 101, milliseconds(20), ~0u,
         QN_STS_MEMORY_NOT_GRANTED, "101 bytes needed; 80 of the 100 bytes", true},
        {"line full, standing aside", 80, true, 20, milliseconds(600000), 1,
         QN_STS_MEMORY_LINE_FULL, "budget are held: set aside until a place in the line frees",
         false, milliseconds(0)},
        {"light past a full line, standing aside", 80, true, 10, milliseconds(600000), 1,
         QN_STS_SUCCESS, "", false, milliseconds(0)},
        {"wait over since the first try", 80, false, 50, milliseconds(1000), ~0u,
         QN_STS_MEMORY_NOT_GRANTED, "held: not given back by other work within the wait of 1 s",
         false, milliseconds(2000)},
        {"more than the limit, standing aside", 0, false, 101, milliseconds(600000), 1,
         QN_STS_MEMORY_NOT_GRANTED, "more than the budget can ever grant", false, milliseconds(0)},
        // A job's holdings are its own: waiting would wait for itself.
        {"not free, one request", 80, false, 50, milliseconds(20), ~0u, QN_STS_SUCCESS, "", true,
         milliseconds(-1), true},
        {"beyond the limit while one request holds", 80, false, 101, milliseconds(20), ~0u,
         QN_STS_SUCCESS, "", true, milliseconds(-1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QNMemoryBudget budget(100);
        budget.setAdmission(admission(milliseconds(600000)));
        QNMemoryBudget::Grant held = budget.take(c.held, c.held);
        std::unique_ptr<Waiter> waiter;
        if (c.lineWaiting) waiter = std::make_unique<Waiter>(budget, 50);
        budget.setAdmission(admission(c.wait, c.mostWaiting, c.alone, c.oneRequest));
        QNMemoryBudget::Grant grant;
        QNUtilStatusData::clear();
        std::optional<QNMemoryBudget::Standing> standing;
        if (c.firstTry.count() >= 0)
            standing.emplace(budget, std::chrono::steady_clock::now() - c.firstTry);
        const QNStatus status = budget.admit(c.bytes, grant, "a band");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(budget.getSetAside(), status == QN_STS_MEMORY_LINE_FULL ? 1u : 0u);
        // Not taken up, the set-aside take is gone with its scope.
        standing.reset();
        EXPECT_EQ(budget.getSetAside(), 0u);
        EXPECT_EQ(grant.bytes(), status == QN_STS_SUCCESS ? c.bytes : 0u);
        if (status != QN_STS_SUCCESS) {
            const std::string text = getLastStatusString(status);
            EXPECT_NE(text.find("a band: "), std::string::npos) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        }
        QNUtilStatusData::clear();
        grant = QNMemoryBudget::Grant();
        held = QNMemoryBudget::Grant();
        if (waiter) {
            waiter->thread.join();
            EXPECT_EQ(waiter->status, QN_STS_SUCCESS);
        }
    }
}

// Set-aside takes are tried again in their order, one for each place that frees in the line; a
// promoted try keeps its place for all its takes until its scope ends, and while takes are set
// aside a new one that would wait is set aside behind them.
TEST(QNMemoryBudget, SetAsideTakesAreTriedInTheirOrderAsPlacesFree) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(600000), 1));
    QNMemoryBudget::Grant held = budget.take(80, 80);
    const auto now = std::chrono::steady_clock::now();
    // Sets a take of `bytes` aside, returning its ticket.
    const auto setAside = [&](uint64_t bytes) {
        QNMemoryBudget::Standing standing(budget, now);
        QNMemoryBudget::Grant grant;
        EXPECT_EQ(budget.admit(bytes, grant, "aside"), QN_STS_MEMORY_LINE_FULL);
        QNUtilStatusData::clear();
        return standing.claimSetAside();
    };
    auto waiter = std::make_unique<Waiter>(budget, 50);
    const uint64_t first = setAside(50), second = setAside(40);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(budget.promote().empty());
    // The waiter is served and leaves its place to the first set aside, and to it alone.
    held = QNMemoryBudget::Grant();
    waiter->thread.join();
    ASSERT_EQ(waiter->status, QN_STS_SUCCESS);
    // Not promoted before the caller knows of it.
    EXPECT_TRUE(budget.promote([](uint64_t) { return false; }).empty());
    EXPECT_EQ(budget.promote(), std::vector<uint64_t>{first});
    EXPECT_TRUE(budget.promote().empty());
    // Free enough for it, a new take still goes behind those set aside.
    EXPECT_EQ(setAside(20), second + 1);
    budget.leaveAside(second + 1);
    {
        // The promoted try waits in its place for each of its takes, past the full line.
        QNMemoryBudget::Standing promoted(budget, now, first);
        QNMemoryBudget::Grant grant;
        std::thread giver([&] {
            while (budget.getWaiting() == 0) std::this_thread::yield();
            waiter->grant = QNMemoryBudget::Grant();
        });
        EXPECT_EQ(budget.admit(60, grant, "promoted"), QN_STS_SUCCESS);
        giver.join();
        EXPECT_EQ(grant.bytes(), 60u);
        EXPECT_TRUE(budget.promote().empty());
    }
    EXPECT_EQ(budget.promote(), std::vector<uint64_t>{second});
    { const QNMemoryBudget::Standing promoted(budget, now, second); }
    EXPECT_EQ(budget.getSetAside(), 0u);
    EXPECT_EQ(budget.getHeld(), 0u);
}

// A standing request's wait counts from its first try until one of its takes is granted; each
// later take waits as long again from its own start.
TEST(QNMemoryBudget, AStandingWaitCountsFromTheFirstTryUntilAGrant) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(1000)));
    const QNMemoryBudget::Standing standing(budget,
                                            std::chrono::steady_clock::now() - milliseconds(2000));
    QNMemoryBudget::Grant first, second;
    EXPECT_EQ(budget.admit(30, first, "first"), QN_STS_SUCCESS);
    QNMemoryBudget::Grant held = budget.take(70, 70);
    std::thread giver([&] {
        while (budget.getWaiting() == 0) std::this_thread::yield();
        held = QNMemoryBudget::Grant();
    });
    EXPECT_EQ(budget.admit(50, second, "second"), QN_STS_SUCCESS);
    giver.join();
    EXPECT_EQ(second.bytes(), 50u);
}

// In a line of no places a set-aside take is promoted alone once its bytes are free.
TEST(QNMemoryBudget, ALineOfNoPlacesPromotesTheFirstWhenItFits) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(600000), 0));
    QNMemoryBudget::Grant held = budget.take(80, 80);
    uint64_t ticket = 0;
    {
        QNMemoryBudget::Standing standing(budget, std::chrono::steady_clock::now());
        QNMemoryBudget::Grant grant;
        EXPECT_EQ(budget.admit(50, grant, "aside"), QN_STS_MEMORY_LINE_FULL);
        ticket = standing.claimSetAside();
    }
    QNUtilStatusData::clear();
    EXPECT_TRUE(budget.promote().empty());
    held = QNMemoryBudget::Grant();
    EXPECT_EQ(budget.promote(), std::vector<uint64_t>{ticket});
    QNMemoryBudget::Standing promoted(budget, std::chrono::steady_clock::now(), ticket);
    QNMemoryBudget::Grant grant;
    EXPECT_EQ(budget.admit(50, grant, "promoted"), QN_STS_SUCCESS);
}

// Within a prepaid scope the thread's first take of no more than the scope's bytes is given at
// once without being counted again, even with the budget spent; the next one, and any outside
// the scope, is counted as usual.
TEST(QNMemoryBudget, PrepaidBytesAreTakenOnceWithoutWaiting) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(0)));
    QNMemoryBudget::Grant outer = budget.take(100, 100);
    QNMemoryBudget::Grant inner, second;
    {
        const QNMemoryBudget::Prepaid prepaid(budget, 60);
        EXPECT_EQ(budget.admit(50, inner, "inner"), QN_STS_SUCCESS);
        EXPECT_EQ(inner.bytes(), 50u);
        EXPECT_EQ(budget.getHeld(), 100u);
        EXPECT_EQ(budget.admit(5, second, "second"), QN_STS_MEMORY_NOT_GRANTED);
    }
    QNUtilStatusData::clear();
    inner = QNMemoryBudget::Grant();
    EXPECT_EQ(budget.getHeld(), 100u);
    outer = QNMemoryBudget::Grant();
    EXPECT_EQ(budget.admit(50, second, "after"), QN_STS_SUCCESS);
    EXPECT_EQ(budget.getHeld(), 50u);
}

// A wait ends early when its request stops.
TEST(QNMemoryBudget, AdmitStopsWithItsRequest) {
    QNMemoryBudget budget(100);
    budget.setAdmission(admission(milliseconds(600000)));
    QNMemoryBudget::Grant held = budget.take(100, 100);
    QNMemoryBudget::Grant grant;
    int polls = 0;
    EXPECT_EQ(budget.admit(50, grant, "a band", [&] { return ++polls > 1; }),
              QN_STS_MEMORY_NOT_GRANTED);
    EXPECT_EQ(budget.getWaiting(), 0u);
    QNUtilStatusData::clear();
}

}  // namespace
}  // namespace Quenlo::test
