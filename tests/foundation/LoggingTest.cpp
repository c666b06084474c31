/*
 * Checks how log entries are filtered by priority, given their prefixes and turned into lines of
 * text. The usual path is a CapturedLog, filled through a QNIOLogger or directly through its
 * writer, whose collected text is compared as a whole with the expected lines. An entry whose
 * level is above the priority must leave no text, so an empty result is a check too. The zone and
 * system error tests set process or thread state just before the call that reads it. Further tests
 * use a logger without a writer, a writer over a caller's FILE and one writer shared by several
 * threads.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOLogger.h"
#include "QNIOStreamLogWriter.h"
#include "QNSTDIOStream.h"
#include "QNUtilStatusData.h"
#include "QNUtilThread.h"

namespace loggingtest {

using namespace Quenlo;

namespace {

// A writer over a growable stream whose text the test reads back.
class CapturedLog {
public:
    // The stream is initialized and opened before it is handed over, since a closed stream takes
    // no bytes. After takeStream the writer owns it, so stream_ is valid only as long as writer is
    // and must not be deleted here.
    explicit CapturedLog(uint32_t flags, uint32_t priority) : writer(flags) {
        stream_ = new QNIODynamicMemStream();
        stream_->initialize(256, 2.0f);
        stream_->open();
        writer.takeStream(stream_);
        writer.setPriority(priority);
    }
    // Uses pointer and length, so it relies on no terminating NUL. The result is a copy that later
    // entries do not change.
    std::string text() const {
        return std::string(reinterpret_cast<const char*>(stream_->getBuffer()),
                           stream_->getLength());
    }
    QNIOStreamLogWriter writer;

private:
    QNIODynamicMemStream* stream_;  // owned by the writer
};

// True when the text starts with a time stamp "dd/Mon/yyyy:hh:mm:ss".
bool startsWithStamp(const std::string& text) {
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string shape = "00/Mon/0000:00:00:00";
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast keeps isdigit defined for bytes above 127. The letters of "Mon" in the shape
        // match anything in this loop and are checked below.
        if (shape[i] == '0' && !isdigit(static_cast<unsigned char>(text[i]))) return false;
        if ((shape[i] == '/' || shape[i] == ':') && text[i] != shape[i]) return false;
    }
    // A hit counts only at a multiple of 3: "Mar" is found at 6 and passes, while "anF", which
    // straddles two names, is found at 1 and fails. npos is itself a multiple of 3 and so needs
    // its own test.
    const size_t month = months.find(text.substr(3, 3));
    return month != std::string::npos && month % 3 == 0;
}

// Sets TZ for the object's lifetime, then puts back the earlier value or its absence. The change
// holds for the whole process, so other threads must not be using the time zone meanwhile.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone) {
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; not every time function does so by itself.
        tzset();
    }
    ~ScopedTZ() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old_;
    // Keeps a TZ that was not set apart from one set to an empty string.
    bool hadOld_ = false;
};

}  // namespace

// An entry is written when its level is at most the priority: priority 40 lets level 20 through,
// 39 stops level 40. Lower levels are the more urgent ones, and level 0 passes even at priority 0.
TEST(Logging, PriorityRule) {
    const struct {
        uint32_t priority;
        uint32_t level;
        bool written;
    } cases[] = {
        {0, 0, true},    {0, 1, false},  {7, 7, true},   {7, 40, false},
        {39, 40, false}, {40, 40, true}, {40, 20, true}, {3, 4, false},
    };
    for (const auto& c : cases) {
        CapturedLog log(0, c.priority);
        QNIOLogger(&log.writer).logEntryF(c.level, "x");
        EXPECT_EQ(log.text(), c.written ? "x\n" : "") << c.priority << " " << c.level;
    }
}

// Levels 0 to 7 and 40 have names of five letters. The other levels tried give "dbg" and two
// digits, so 9 becomes dbg09 and the labels keep one width. Priority 100 is above each level in
// the table.
TEST(Logging, LevelLabels) {
    const struct {
        uint32_t level;
        const char* label;
    } cases[] = {{0, "[emerg] "},  {1, "[alert] "},  {2, "[criti] "}, {3, "[error] "},
                 {4, "[warni] "},  {5, "[notic] "},  {6, "[infor] "}, {7, "[debug] "},
                 {40, "[trace] "}, {12, "[dbg12] "}, {9, "[dbg09] "}, {20, "[dbg20] "}};
    for (const auto& c : cases) {
        CapturedLog log(QNIOStreamLogWriter::FLAG_LEVEL, 100);
        log.writer.logEntry(c.level, "t");
        EXPECT_EQ(log.text(), std::string(c.label) + "t\n") << c.level;
    }
}

// The number logged by each call is the level its label must show. Priority 7 is just enough for
// the debug entry.
TEST(Logging, FixedLevelCalls) {
    CapturedLog log(QNIOStreamLogWriter::FLAG_LEVEL, 7);
    QNIOLogger logger(&log.writer);
    logger.logEmergencyF("%d", 0);
    logger.logAlertF("%d", 1);
    logger.logCriticalF("%d", 2);
    logger.logErrorF("%d", 3);
    logger.logWarningF("%d", 4);
    logger.logNoticeF("%d", 5);
    logger.logInfoF("%d", 6);
    logger.logDebugF("%d", 7);
    EXPECT_EQ(log.text(),
              "[emerg] 0\n[alert] 1\n[criti] 2\n[error] 3\n[warni] 4\n[notic] 5\n[infor] 6\n"
              "[debug] 7\n");
}

TEST(Logging, TimeStampAndZone) {
    ScopedTZ zone("QNT-1");  // one hour east of UTC
    CapturedLog log(QNIOStreamLogWriter::FLAG_TIMESTAMP | QNIOStreamLogWriter::FLAG_TIMEZONE |
                        QNIOStreamLogWriter::FLAG_LEVEL,
                    7);
    EXPECT_STREQ(log.writer.getZoneText(), "+0100");
    QNIOLogger(&log.writer).logInfoF("port: %d", 8888);
    const std::string text = log.text();
    EXPECT_TRUE(startsWithStamp(text)) << text;
    // The stamp fills positions 0 to 19, so the rest starts at 20 with the space before the zone.
    EXPECT_EQ(text.substr(20), " +0100 [infor] port: 8888\n");

    // A POSIX TZ offset is what must be added to local time to reach UTC, so its sign is the
    // reverse of the printed one: +5 gives -0500. At the end west is destroyed before zone, which
    // restores QNT-1 first and then the original TZ.
    ScopedTZ west("QNT+5");
    QNIOStreamLogWriter writer(0);
    EXPECT_STREQ(writer.getZoneText(), "-0500");
    // Room for the 20 characters and the terminating NUL.
    char stamp[21];
    QNIOStreamLogWriter::getTimestamp(stamp);
    EXPECT_EQ(strlen(stamp), 20u);
}

// The entry is logged on this same thread, so the id asked for afterwards is the one the writer
// must have printed.
TEST(Logging, ThreadIdBeforeLabel) {
    CapturedLog log(QNIOStreamLogWriter::FLAG_THREAD | QNIOStreamLogWriter::FLAG_LEVEL, 7);
    QNIOLogger(&log.writer).logErrorF("boom");
    EXPECT_EQ(log.text(),
              "[" + std::to_string(QNUtilThread::getCurrentThreadID()) + "] [error] boom\n");
}

// Status 0 logs the bare message at trace level 40. Another status logs an error entry at level 3,
// with the code in front and the text belonging to the code behind.
TEST(Logging, StatusEntries) {
    QNUtilStatusData::clear();
    {
        CapturedLog log(QNIOStreamLogWriter::FLAG_LEVEL, 40);
        QNIOLogger(&log.writer).logStatus(0, "done");
        EXPECT_EQ(log.text(), "[trace] done\n");
    }
    {
        CapturedLog log(0, 3);
        QNIOLogger(&log.writer).logStatus(50008, "decode");
        EXPECT_EQ(log.text(), "[50008] decode (memory allocation failed [50008])\n");
    }
    {
        CapturedLog log(0, 2);  // an error entry needs priority 3
        QNIOLogger(&log.writer).logStatus(50008, "decode");
        EXPECT_EQ(log.text(), "");
    }
    {
        CapturedLog log(0, 30);
        QNIOLogger logger(&log.writer);
        logger.logStatusF(0, "step %d", 1);
        EXPECT_EQ(log.text(), "");
        // A new priority holds from the next entry on: "step 1" was dropped at 30, "step 2" passes
        // at 40.
        log.writer.setPriority(40);
        logger.logStatusF(0, "step %d", 2);
        logger.logStatusF(8, "%s", "");  // an empty message logs nothing
        logger.logStatusF(8, "alloc %s", "x");
        EXPECT_EQ(log.text(), "step 2\n[8] alloc x (out of memory [8])\n");
    }
}

// A negative code is logged in hexadecimal. 0x80040008, with facility 4 and code 8, also gets the
// text of status 8, while 0x80070005, with facility 7, gets none. Code 0 logs the message alone.
TEST(Logging, ResultCodes) {
    CapturedLog log(0, 40);
    QNIOLogger logger(&log.writer);
    logger.logHRESULT(static_cast<int32_t>(0x80040008u), "x");
    logger.logHRESULT(static_cast<int32_t>(0x80070005u), "x");
    logger.logHRESULT(0, "fine");
    logger.logHRESULTF(static_cast<int32_t>(0x80070005u), "n=%d", 3);
    EXPECT_EQ(log.text(), "[80040008] x (out of memory [8])\n[80070005] x\nfine\n[80070005] n=3\n");

    // Code 1 is positive and thus no failure, so its entry must be held back at priority 19.
    CapturedLog quiet(0, 19);
    QNIOLogger(&quiet.writer).logHRESULTF(1, "ok %d", 1);
    EXPECT_EQ(quiet.text(), "");
}

// errno is set right before each call, because the previous log call or check may have changed it.
// The third message is empty after formatting and must leave no line, even though errno is set.
TEST(Logging, SystemErrors) {
    CapturedLog log(0, 3);
    QNIOLogger logger(&log.writer);
    errno = ENOENT;
    logger.logLastOSErr("open");
    errno = EACCES;
    logger.logLastOSErrF("open %s", "a.tif");
    errno = EACCES;
    logger.logLastOSErrF("%s", "");
    EXPECT_EQ(log.text(),
              "[2] open (No such file or directory)\n[13] open a.tif (Permission denied)\n");
}

// Without a writer, each kind of entry must be dropped quietly; the calls pass by returning.
TEST(Logging, NullSinkAcceptsEverything) {
    QNIOLogger logger;
    logger.logEntryF(0, "x");
    logger.logErrorF("x");
    logger.logStatus(1, "x");
    logger.logStatusF(1, "x");
    logger.logHRESULT(-1, "x");
    logger.logHRESULTF(-1, "x");
    logger.logLastOSErr("x");
    logger.logLastOSErrF("x");
    EXPECT_EQ(logger.getWriter(), nullptr);

    // A writer that never got a stream must also accept an entry that its priority lets through.
    // Below, a null message must write nothing, not even a line end.
    QNIOStreamLogWriter noStream(QNIOStreamLogWriter::FLAG_LEVEL);
    noStream.setPriority(40);
    noStream.logEntry(0, "x");
    CapturedLog log(0, 7);
    log.writer.logEntry(0, nullptr);
    EXPECT_EQ(log.text(), "");
}

// The writer logs through its own duplicate of the stream, so the end of the inner block destroys
// the writer and the duplicate but leaves the caller's stream open.
TEST(Logging, SetStreamLogsToDuplicate) {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    QNSTDIOStream mine;
    mine.initialize(file);
    {
        QNIOStreamLogWriter writer(0);
        EXPECT_EQ(writer.setStream(&mine), 0u);
        // A refused null leaves the earlier stream in place, as the entry that still reaches the
        // file shows.
        EXPECT_EQ(writer.setStream(nullptr), QN_STS_FAILURE);
        writer.setPriority(7);
        writer.logEntry(6, "to file");
    }
    EXPECT_TRUE(mine.isOpen());  // the caller's stream and FILE stay
    rewind(file);
    // Larger than the 8 bytes expected and filled with zeros, so the read would show extra text
    // and the string comparison finds a NUL.
    char buf[32] = {};
    EXPECT_EQ(fread(buf, 1, sizeof(buf), file), 8u);
    EXPECT_STREQ(buf, "to file\n");
    fclose(file);
}

// Each thread has its own logger, but all share one writer, and FLAG_LOCK must keep their lines
// whole.
TEST(Logging, OneLineAtATimeFromSeveralThreads) {
    CapturedLog log(QNIOStreamLogWriter::FLAG_LOCK | QNIOStreamLogWriter::FLAG_THREAD |
                        QNIOStreamLogWriter::FLAG_LEVEL | QNIOStreamLogWriter::FLAG_TIMESTAMP,
                    7);
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            QNIOLogger logger(&log.writer);
            for (int i = 0; i < kLines; ++i) logger.logInfoF("thread %d line %d", t, i);
        });
    }
    // The stream may be read only after all the writing threads have ended.
    for (auto& thread : threads) thread.join();

    std::istringstream in(log.text());
    std::string line;
    std::set<std::pair<int, int>> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(startsWithStamp(line)) << line;
        unsigned id = 0;
        int t = -1;
        int i = -1;
        char end = 0;
        // The last %c must find nothing. A result of 3 means that the line ends after the second
        // number; text of another thread behind it would give 4.
        ASSERT_EQ(sscanf(line.c_str() + 20, " [%u] [infor] thread %d line %d%c", &id, &t, &i, &end),
                  3)
            << line;
        seen.insert({t, i});
        ++count;
    }
    // 6 * 300 = 1800 lines are due. The count alone would miss a lost line made up for by a
    // doubled one, which the set of distinct pairs below reveals.
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace loggingtest
