/*
 * Checks the process-wide log writer from configuration to closing. A starter turns a bag's level
 * and file into an installed writer, and the writer is gone again once the starter's block ends.
 * The tests share the static LogWriter pointer and ownlog flag, so a test that installs a writer
 * must also take it down, or the next one starts with a log already running.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LoggerService.h"
#include "ParameterBag.h"

namespace loggerservicetest {
using namespace Quenlo;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string testPath(const char* name) { return std::string(QN_TEST_BINARY_DIR) + "/" + name; }

}  // namespace

TEST(LoggerService, Levels) {
    const struct {
        const char* text;
        unsigned level;
    } cases[] = {{"error", 3},   {"WARNING", 4}, {"info", 6},    {"DEBUG", 7},
                 {"debug2", 20}, {"Debug3", 30}, {"verbose", 4}, {nullptr, 4}};
    // Case is ignored, and an unknown word such as "verbose" gives 4, the same level as a missing
    // key.
    for (const auto& c : cases) {
        ParameterBag config;
        if (c.text) config.insert("loglevel", c.text);
        EXPECT_EQ(LogStarter::levelOf(config), c.level) << (c.text ? c.text : "(absent)");
    }
}

TEST(LoggerService, AppendsWholeLinesAtTheLevel) {
    const std::string path = testPath("worker.log");
    { std::ofstream(path) << "earlier line\n"; }
    ParameterBag config;
    config.insert("logfile", path);
    config.insert("loglevel", "warning");
    {
        // The inner block limits the starter's life; the checks after it rely on the log having
        // been stopped by then.
        LogStarter starter(config);
        QNIOLogWriterInf* writer = LoggerService::LogWriter;
        ASSERT_NE(writer, nullptr);
        // Larger numbers are less severe: at "warning" (4) the entry of level 7 is dropped and
        // that of level 3 is written.
        writer->logEntry(7, "not at warning");
        writer->logEntry(3, "an error entry");
        // The line is on disk once it ends, before the log is stopped.
        const std::string text = contents(path);
        // Searching backwards from position 0 can match only at the start, so this shows the old
        // text was kept and not truncated.
        EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
        EXPECT_NE(text.find("an error entry\n"), std::string::npos);
        EXPECT_EQ(text.find("not at warning"), std::string::npos);
    }
    EXPECT_EQ(LoggerService::LogWriter.load(), nullptr);
    EXPECT_FALSE(LoggerService::ownlog);
}

TEST(LoggerService, NoLogWithoutAFile) {
    ParameterBag levelOnly;
    levelOnly.insert("loglevel", "debug");
    {
        LogStarter starter(levelOnly);
        EXPECT_EQ(LoggerService::LogWriter.load(), nullptr);
    }

    ParameterBag unopenable;
    unopenable.insert("logfile", "/nonexistent/dir/worker.log");
    testing::internal::CaptureStderr();
    {
        LogStarter starter(unopenable);
        EXPECT_EQ(LoggerService::LogWriter.load(), nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "could not open log file '/nonexistent/dir/worker.log'\n");

    // Called directly, start() throws for the file that the starter only reported on stderr.
    try {
        LoggerService::start(QNFileSpec("/nonexistent/dir/worker.log"), 4);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "unable to initialize LoggerService");
        EXPECT_NE(e.error(), 0);
    }
    EXPECT_EQ(LoggerService::LogWriter.load(), nullptr);
}

TEST(LoggerService, ReplacesWriters) {
    const std::string path = testPath("replaced.log");
    // Writers append, so lines left by an earlier run could satisfy the searches at the end.
    std::remove(path.c_str());
    LoggerService::start(QNFileSpec(path.c_str()), 6);
    EXPECT_TRUE(LoggerService::ownlog);
    LoggerService::LogWriter.load()->logEntry(6, "first");
    // What another thread read before the writer is replaced.
    const QNIOLogWriterInf* held = LoggerService::LogWriter.load();
    struct Counting : QNIOLogWriterInf {
        void setPriority(uint32_t) override {}
        uint32_t getPriority() const override { return 99; }
        void logEntry(uint32_t, const char*) const override { ++entries; }
        mutable int entries = 0;
    } own;
    LoggerService::start(&own);
    EXPECT_FALSE(LoggerService::ownlog);
    // The replaced writer still works for a thread that holds it.
    held->logEntry(6, "after the change");
    LoggerService::LogWriter.load()->logEntry(1, "x");
    EXPECT_EQ(own.entries, 1);
    // LogWriter was given the address of a local object, so the log has to be stopped before the
    // test returns.
    LoggerService::stop();
    EXPECT_NE(contents(path).find("first\n"), std::string::npos);
    EXPECT_NE(contents(path).find("after the change\n"), std::string::npos);
}

}  // namespace loggerservicetest
