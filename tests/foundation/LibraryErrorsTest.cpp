// The record of a C library's errors and warnings on one handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNIOLogWriterInf.h"
#include "QNUtilLibraryErrors.h"
#include "QNUtilStatusData.h"

namespace libraryerrorstest {

using namespace Quenlo;

namespace {

// Keeps each log entry in memory as its level, a space and its text, so the test can count and
// compare them.
class Lines : public QNIOLogWriterInf {
public:
    void setPriority(uint32_t) override {}
    uint32_t getPriority() const override { return QN_LOG_TRACE; }
    void logEntry(uint32_t level, const char* text) const override {
        lines.push_back(std::to_string(level) + " " + text);
    }
    // Mutable because logEntry is const in the interface.
    mutable std::vector<std::string> lines;
};

// One step to replay on a record: noteError when error is true, noteWarning otherwise.
struct Event {
    bool error;
    const char* text;
};

}  // namespace

TEST(LibraryErrors, FirstErrorKeptWarningsApartAndLogged) {
    const QNStatus code = QN_STS_FAILURE;
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool fired;
        const char* reported;  // the report's text with the fallback "none"
        // Counts warnings past the logging cap too: the last case notes kMaxLoggedWarnings + 5 and
        // expects that full number here, but only kMaxLoggedWarnings log lines.
        unsigned warnings;
        const char* firstWarning;
        size_t logged;
    } const cases[] = {
        {"Nothing", {}, false, "none", 0, "", 0},
        {"OneError", {{true, "bad Huffman table"}}, true, "bad Huffman table", 0, "", 0},
        {"FirstErrorKept", {{true, "first"}, {true, "second"}}, true, "first", 0, "", 0},
        {"WarningIsNoError", {{false, "premature end"}}, false, "none", 1, "premature end", 1},
        {"WarningsBesideError",
         {{false, "w1"}, {true, "e1"}, {false, "w2"}},
         true,
         "e1",
         2,
         "w1",
         2},
        {"LoggedWarningsCapped",
         std::vector<Event>(QNUtilLibraryErrors::kMaxLoggedWarnings + 5, Event{false, "again"}),
         false, "none", QNUtilLibraryErrors::kMaxLoggedWarnings + 5, "again",
         QNUtilLibraryErrors::kMaxLoggedWarnings},
    };
    Lines log;
    // The log is set for the class, not for one record, so it serves the records of all cases.
    QNUtilLibraryErrors::setWarningLog(&log);
    for (const Case& c : cases) {
        // The log outlives a case, and old lines would add to the next count.
        log.lines.clear();
        QNUtilLibraryErrors record("libtest");
        for (const Event& e : c.events) {
            if (e.error)
                record.noteError("%s", e.text);
            else
                record.noteWarning("%s", e.text);
        }
        EXPECT_EQ(record.fired(), c.fired) << c.name;
        // The report returns the code it was given even when no error fired; only the text falls
        // back to "none".
        EXPECT_EQ(record.report(code, "none"), code) << c.name;
        QNStatus reported = 0;
        // The status comes off first, then its text.
        ASSERT_EQ(QNUtilStatusData::popBegin(reported), QN_STS_SUCCESS) << c.name;
        EXPECT_EQ(reported, code) << c.name;
        char* value = nullptr;
        ASSERT_EQ(QNUtilStatusData::popString(value), QN_STS_SUCCESS) << c.name;
        EXPECT_STREQ(value, c.reported) << c.name;
        // popString hands over an array that the caller must free.
        delete[] value;
        EXPECT_EQ(record.warnings(), c.warnings) << c.name;
        // With no warning this is an empty string, not null, which EXPECT_STREQ tells apart.
        EXPECT_STREQ(record.firstWarning(), c.firstWarning) << c.name;
        ASSERT_EQ(log.lines.size(), c.logged) << c.name;
        if (c.logged > 0) {
            // The level comes first, then the name given to the record: w1 is logged as "4 libtest
            // warning: w1".
            EXPECT_EQ(log.lines[0], "4 libtest warning: " + std::string(c.firstWarning)) << c.name;
        }
        record.clear();
        EXPECT_FALSE(record.fired()) << c.name;
        EXPECT_EQ(record.warnings(), 0u) << c.name;
    }
    // log is a local variable, so the class must drop its pointer before the test returns.
    QNUtilLibraryErrors::setWarningLog(nullptr);
}

}  // namespace libraryerrorstest
