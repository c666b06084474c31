/*
 * Tests the file, window and stdio streams, above all how a file stream retries when a reopen or a
 * read fails. The retry tests put a FakeEnv behind the stream: it supplies the clock, the sleeps
 * and the opens, so a retry of several minutes runs at once and leaves a record of delays and
 * attempts to compare. Fault settings in FakeEnv are read at the moment of an open, sleep or read,
 * so a test sets them before the step they should affect. The remaining tests use real temporary
 * files, /dev/full, a memory stream or stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOStatus.h"
#include "QNIOSubStream.h"
#include "QNSTDIOStream.h"
#include "QNStatus.h"
#include "TestTempDir.h"

namespace filestreamtest {

using namespace Quenlo;

namespace {

// A clock that advances only by the sleeps asked of it, and an opener that can fail on demand
// or hand out files whose reads fail with EINVAL.
class FakeEnv : public QNIOFileStreamEnv {
public:
    int64_t nowSeconds() override { return ms / 1000; }
    // Records the delay and moves the clock by it without waiting, so elapsed time as the stream
    // sees it equals the sum of the recorded sleeps.
    void sleepMilliseconds(uint32_t delay) override {
        sleeps.push_back(delay);
        ms += delay;
    }
    // Depends on the number of recorded sleeps, so clearing sleeps also restarts this count. A
    // negative limit means no interruption.
    bool interrupted() override {
        return interruptAfterSleeps >= 0 && int(sleeps.size()) >= interruptAfterSleeps;
    }
    // Counts attempts, including those made to fail, which lets a test check how often the stream
    // tried.
    FILE* openFile(const QNFileSpec& spec, const char* mode) override {
        ++opens;
        // With opensFailFrom 1 and opensFailUntil 3, the first open works, the second and third
        // give null, and the fourth works again.
        if (opensFailFrom >= 0 && opens > opensFailFrom && opens <= opensFailUntil) return nullptr;
        // The kind of file is settled at the open. Once einvalReads has run down to 0, a file
        // handed out earlier keeps its cookie, but the next open gets the real file.
        if (einvalReads > 0 || einvalForever) return openFailing(spec);
        return QNIOFileStreamEnv::openFile(spec, mode);
    }

    int64_t ms = 0;
    std::vector<uint32_t> sleeps;
    int opens = 0;
    int opensFailFrom = -1;        // opens after this many fail ...
    int opensFailUntil = 1 << 30;  // ... up to this one
    int einvalReads = 0;           // reads that fail with EINVAL before the file reads normally
    bool einvalForever = false;
    int interruptAfterSleeps = -1;  // the retries are interrupted after this many sleeps

private:
    // State behind one FILE made by fopencookie. It holds its own copy of the file's bytes and a
    // borrowed pointer to the environment, so the remaining failures are shared by the files that
    // environment opens.
    struct Cookie {
        FakeEnv* env;
        std::string bytes;
        size_t position = 0;
    };
    static ssize_t cookieRead(void* c, char* buf, size_t size) {
        auto* cookie = static_cast<Cookie*>(c);
        // Checked per read, so the failures stop as soon as the count is used up, even on a file
        // that is already open.
        if (cookie->env->einvalForever || cookie->env->einvalReads > 0) {
            --cookie->env->einvalReads;
            // For a cookie stream, -1 is a read error and errno tells the caller why; a return of
            // 0 would mean end of file instead.
            errno = EINVAL;
            return -1;
        }
        // Gives 0 once the position reaches the end, which stdio takes as end of file.
        const size_t n = std::min(size, cookie->bytes.size() - cookie->position);
        std::memcpy(buf, cookie->bytes.data() + cookie->position, n);
        cookie->position += n;
        return static_cast<ssize_t>(n);
    }
    // Follows the fopencookie contract: the new position goes back through offset, and 0 means
    // success. A whence other than SEEK_SET or SEEK_CUR counts from the end.
    static int cookieSeek(void* c, off64_t* offset, int whence) {
        auto* cookie = static_cast<Cookie*>(c);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(cookie->position)
                                                  : static_cast<off64_t>(cookie->bytes.size());
        cookie->position = static_cast<size_t>(base + *offset);
        *offset = static_cast<off64_t>(cookie->position);
        return 0;
    }
    // Runs when the FILE is closed, which is where the cookie allocated in openFailing is
    // released.
    static int cookieClose(void* c) {
        delete static_cast<Cookie*>(c);
        return 0;
    }
    // Reads the whole file up front and serves it from memory, so later changes on disk do not
    // show through this FILE.
    FILE* openFailing(const QNFileSpec& spec) {
        auto* cookie = new Cookie{this, TestTempDir::read(spec.utf8())};
        cookie_io_functions_t io = {cookieRead, nullptr, cookieSeek, cookieClose};
        return fopencookie(cookie, "rb", io);
    }
};

// Delays in milliseconds of a retry that runs to its end. They double from 1 s and add up to 255
// s; with the attempt before the first sleep, eight sleeps make nine attempts.
const std::vector<uint32_t> kFullRetry = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000};

// A file stream whose retries are timed by the fake environment, over a file of the test's own.
class FileStreamRetry : public ::testing::Test {
protected:
    void initialize(const std::string& file) {
        path = file;
        // The environment is set before the first open, so that open is already counted in
        // env.opens.
        s.setEnv(&env);
        s.initialize(path.c_str(), "rb");
    }

    TestTempDir dir;
    std::string path;
    // Declared before s and so destroyed after it, because the stream holds a pointer to this
    // environment. The directory outlives both.
    FakeEnv env;
    QNIOFileStream s;
};

}  // namespace

TEST(FileStream, OpenRules) {
    QNIOFileStream s;
    EXPECT_EQ(s.open(), QN_STS_IO_STREAM_NOT_INITIALIZED);
    // The cast picks the overload for a path string, since initialize also accepts a QNFileSpec.
    EXPECT_EQ(s.initialize(static_cast<const char*>(nullptr), "rb"), QN_STS_IO_INVALID_ARGUMENTS);
    EXPECT_EQ(s.initialize(QNFileSpec(), "rb"), QN_STS_IO_INVALID_ARGUMENTS);
    EXPECT_EQ(s.initialize("x", nullptr), QN_STS_IO_INVALID_ARGUMENTS);
    // An empty path passes initialize but leaves nothing to open, so open() reports the stream as
    // not initialised.
    EXPECT_EQ(s.initialize(QNFileSpec("", QNFileSpec::UTF8), "rb"), 0u);
    EXPECT_EQ(s.open(), QN_STS_IO_STREAM_NOT_INITIALIZED);

    TestTempDir dir;
    const std::string path = dir.write("a.bin", "abc");
    ASSERT_EQ(s.initialize(path.c_str(), "rb"), 0u);
    EXPECT_EQ(s.open(), 0u);
    // A second open without a close is refused rather than treated as a reopen.
    EXPECT_EQ(s.open(), QN_STS_IO_INVALID_STATE);
    EXPECT_EQ(s.seek(0, static_cast<QNIOSeekDir>(1)), QN_STS_IO_INVALID_ARGUMENTS);
    EXPECT_EQ(s.seek(0, static_cast<QNIOSeekDir>(5)), QN_STS_IO_INVALID_ARGUMENTS);
    // The two refused seeks are argument errors and leave no error on the stream.
    EXPECT_EQ(s.getLastError(), 0u);
    EXPECT_EQ(s.close(), 0u);
    // Closing a closed stream succeeds, so cleanup code may call close() without checking first.
    EXPECT_EQ(s.close(), 0u);
    EXPECT_EQ(s.seek(0, QN_IO_SEEK_DIR_BEG), QN_STS_IO_INVALID_STATE);
    EXPECT_EQ(s.tell(), -1);
    EXPECT_TRUE(s.isEOF());
    // Using the closed stream does leave an error behind, unlike the seeks refused for their
    // direction while it was open.
    EXPECT_EQ(s.getLastError(), QN_STS_IO_INVALID_STATE);
    EXPECT_EQ(s.stdio_ferror(), 1);

    // A failed first open names the path and the system's reason.
    const std::string missing = dir.file("missing.bin");
    QNIOFileStream never;
    ASSERT_EQ(never.initialize(missing.c_str(), "rb"), 0u);
    EXPECT_EQ(never.open(), QN_STS_FAILURE);
    EXPECT_STREQ(getLastStatusString(QN_STS_FAILURE),
                 ("Failure [1] (" + missing + ": " + strerror(ENOENT) + ")").c_str());
}

TEST(FileStream, Identifiers) {
    const struct {
        const char* path;
        const char* id;
    } cases[] = {{"a/b.tif", "a/b.tif"}, {"/x/y.tif", "file:///x/y.tif"}, {"\\x", "\\x"}};
    for (const auto& c : cases) {
        QNIOFileStream s;
        ASSERT_EQ(s.initialize(c.path, "rb"), 0u);
        EXPECT_STREQ(s.getID(), c.id);
    }
}

TEST_F(FileStreamRetry, FirstOpenOfMissingFileFailsAtOnce) {
    initialize(dir.file("missing"));
    // The stream has not opened this file before, so the failure is final: one attempt and no
    // sleep. The tests below first open successfully, and that is what makes a later failure worth
    // retrying.
    EXPECT_EQ(s.open(), QN_STS_FAILURE);
    EXPECT_EQ(env.opens, 1);
    EXPECT_TRUE(env.sleeps.empty());
}

TEST_F(FileStreamRetry, ReopenOfRemovedFileRetriesForMinutes) {
    initialize(dir.write("a.bin", "abc"));
    ASSERT_EQ(s.open(), 0u);
    s.close();
    std::remove(path.c_str());
    EXPECT_EQ(s.open(), QN_STS_FAILURE);
    EXPECT_EQ(env.sleeps, kFullRetry);  // last attempt about 255 s after the first
    // One successful open, then nine attempts: one at once and one after each of the eight sleeps.
    EXPECT_EQ(env.opens, 1 + 9);
}

TEST_F(FileStreamRetry, ReopenSucceedsWhenFileReturns) {
    initialize(dir.write("a.bin", "abc"));
    ASSERT_EQ(s.open(), 0u);
    s.close();
    // Set after the first open, which already brought env.opens to 1, so the next attempt is the
    // first to fail.
    env.opensFailFrom = 1;
    env.opensFailUntil = 3;  // the reopen and its first retry fail
    EXPECT_EQ(s.open(), 0u);
    EXPECT_EQ(env.sleeps, (std::vector<uint32_t>{1000, 2000}));
    char buf[3];
    EXPECT_EQ(s.read(buf, 3), 3u);
}

TEST_F(FileStreamRetry, InterruptEndsTheRetries) {
    initialize(dir.write("a.bin", "0123456789"));
    ASSERT_EQ(s.open(), 0u);
    s.close();
    std::remove(path.c_str());
    env.interruptAfterSleeps = 2;
    EXPECT_EQ(s.open(), QN_STS_FAILURE);
    EXPECT_EQ(env.sleeps, (std::vector<uint32_t>{1000, 2000}));
    // The first open, the reopen and one retry after 1000 ms. The interruption shows after the
    // 2000 ms sleep, and no further attempt follows it.
    EXPECT_EQ(env.opens, 1 + 1 + 1);

    dir.write("a.bin", "0123456789");
    ASSERT_EQ(s.initialize(path.c_str(), "rb"), 0u);
    // Two sleeps left over from the first half would already exceed the new limit of 1 and
    // interrupt the read's retry before its first sleep.
    env.sleeps.clear();
    env.interruptAfterSleeps = 1;
    env.einvalForever = true;
    ASSERT_EQ(s.open(), 0u);
    char buf[10];
    EXPECT_EQ(s.read(buf, 10), 0u);
    // The same interruption ends the retries of a read: it gives up after one sleep and returns 0
    // bytes.
    EXPECT_EQ(env.sleeps, (std::vector<uint32_t>{1000}));
}

// The system's sleeps and retries end as soon as the thread's innermost scope says so.
TEST(FileStream, InterruptScopeEndsTheSystemRetries) {
    TestTempDir dir;
    const std::string path = dir.write("a.bin", "abc");
    // No FakeEnv here: the stream uses its default environment, whose sleeps take real time.
    QNIOFileStream s;
    ASSERT_EQ(s.initialize(path.c_str(), "rb"), 0u);
    ASSERT_EQ(s.open(), 0u);
    s.close();
    std::remove(path.c_str());
    EXPECT_FALSE(QNIOFileStreamEnv::InterruptScope::current());
    {
        const QNIOFileStreamEnv::InterruptScope stop([] { return true; });
        {
            // The inner scope hides the outer one, so current() turns false although the outer
            // callback still returns true. When the inner scope ends, the outer one applies again.
            const QNIOFileStreamEnv::InterruptScope goOn([] { return false; });
            EXPECT_FALSE(QNIOFileStreamEnv::InterruptScope::current());
        }
        EXPECT_TRUE(QNIOFileStreamEnv::InterruptScope::current());
        // Without the scope this waits out the whole retry, minutes long.
        EXPECT_EQ(s.open(), QN_STS_FAILURE);
        EXPECT_STREQ(getLastStatusString(QN_STS_FAILURE),
                     ("Failure [1] (" + path + ": " + strerror(ENOENT) + ")").c_str());
    }
    // With both scopes gone there is nothing to ask, and current() is false as it was at the
    // start.
    EXPECT_FALSE(QNIOFileStreamEnv::InterruptScope::current());
}

namespace {

// Writes `text` into the file at `path`, opened with `mode`.
void putText(const std::string& path, const char* mode, const char* text) {
    // The mode decides the kind of change: "r+b" overwrites in place and keeps the length if the
    // text is as long, while "ab" makes the file grow.
    FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// Sets the file's modification time later than the test's own writes.
void touchLater(const std::string& path) {
    // UTIME_OMIT leaves the access time alone, so the modification time is the one being set.
    const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
}

}  // namespace

// A stream that only reads opens the file it first opened or none: another file at the path
// fails the open at once, so a reader that reopens never reads on in another file.
TEST_F(FileStreamRetry, ReopenOfAnotherFileFailsAtOnce) {
    // Each row changes the file between the close and the reopen; same tells whether the reopen
    // should still accept it.
    const struct {
        const char* name;
        void (*change)(const std::string& path, TestTempDir& dir);
        bool same;
    } cases[] = {
        {"unchanged", [](const std::string&, TestTempDir&) {}, true},
        {"renamed over",
         [](const std::string& p, TestTempDir& d) {
             ASSERT_EQ(std::rename(d.write("b.bin", "9876543210").c_str(), p.c_str()), 0);
         },
         false},
        {"rewritten in place, same size",
         [](const std::string& p, TestTempDir&) {
             // Ten bytes replace ten, so the size gives nothing away. The later modification time
             // makes the change visible even if both writes fall within one clock tick.
             putText(p, "r+b", "abcdefghij");
             touchLater(p);
         },
         false},
        {"grown", [](const std::string& p, TestTempDir&) { putText(p, "ab", "x"); }, false},
        {"touched", [](const std::string& p, TestTempDir&) { touchLater(p); }, false},
    };
    for (const auto& c : cases) {
        // Writes the original contents again for this row, undoing what the previous row did to
        // the path.
        const std::string file = dir.write("a.bin", "0123456789");
        QNIOFileStream stream;
        FakeEnv fake;
        stream.setEnv(&fake);
        ASSERT_EQ(stream.initialize(file.c_str(), "rb"), 0u);
        ASSERT_EQ(stream.open(), 0u) << c.name;
        stream.close();
        // A duplicate, first opened after the change, keeps to the same file.
        std::unique_ptr<QNIOStreamInf> twin(stream.duplicate());
        ASSERT_NE(twin, nullptr);
        c.change(file, dir);
        // The duplicate was made before the change but has not been opened yet, so its refusal
        // shows that it took over the identity of the file from the stream it was copied from.
        for (QNIOStreamInf* s : {static_cast<QNIOStreamInf*>(&stream), twin.get()}) {
            const char* which = s == &stream ? " (the stream)" : " (its duplicate)";
            if (c.same) {
                EXPECT_EQ(s->open(), 0u) << c.name << which;
            } else {
                EXPECT_EQ(s->open(), QN_STS_FAILURE) << c.name << which;
                EXPECT_STREQ(
                    getLastStatusString(QN_STS_FAILURE),
                    ("Failure [1] (" + file + ": the file changed since it was first opened)")
                        .c_str())
                    << c.name << which;
            }
            s->close();
        }
        // A changed file is refused without waiting, unlike a missing one, which is retried.
        EXPECT_TRUE(fake.sleeps.empty()) << c.name;
        // A new initialisation takes the path's file as it is now.
        ASSERT_EQ(stream.initialize(file.c_str(), "rb"), 0u);
        EXPECT_EQ(stream.open(), 0u) << c.name;
    }
    // A stream that writes follows what the path holds.
    const std::string written = dir.write("w.bin", "abc");
    QNIOFileStream writer;
    ASSERT_EQ(writer.initialize(written.c_str(), "r+b"), 0u);
    ASSERT_EQ(writer.open(), 0u);
    EXPECT_EQ(writer.write("de", 2), 2u);
    writer.close();
    // Puts a different file with another size at the path, which a stream opened with "rb" would
    // refuse.
    ASSERT_EQ(std::rename(dir.write("x.bin", "12345").c_str(), written.c_str()), 0);
    EXPECT_EQ(writer.open(), 0u);
}

TEST_F(FileStreamRetry, ReadRetriesAfterEinval) {
    initialize(dir.write("a.bin", "0123456789"));
    // Set before the open, because openFile hands out a failing file only if failures are pending
    // at that moment.
    env.einvalReads = 1;
    ASSERT_EQ(s.open(), 0u);
    char buf[10];
    EXPECT_EQ(s.read(buf, 10), 10u);  // failed once, reopened at once, read again
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_TRUE(env.sleeps.empty());
    // The first open gave the file whose read fails. By the reopen the count is back to 0, so the
    // second open gives the real file.
    EXPECT_EQ(env.opens, 2);
}

TEST_F(FileStreamRetry, ReadRetryIsBoundedWhenReopenFails) {
    initialize(dir.write("a.bin", "0123456789"));
    env.einvalReads = 1;
    ASSERT_EQ(s.open(), 0u);
    // From here on the reopens fail, so the read cannot recover and uses up the same schedule of
    // delays as a failed open.
    env.opensFailFrom = 1;
    char buf[10];
    EXPECT_EQ(s.read(buf, 10), 0u);
    EXPECT_EQ(env.sleeps, kFullRetry);
    EXPECT_FALSE(s.isOpen());  // the last reopen gave no file
}

TEST_F(FileStreamRetry, ReadRetryIsBoundedWhenEinvalPersists) {
    initialize(dir.write("a.bin", "0123456789"));
    env.einvalForever = true;
    ASSERT_EQ(s.open(), 0u);
    char buf[10];
    EXPECT_EQ(s.read(buf, 10), 0u);
    EXPECT_EQ(env.sleeps, kFullRetry);
    // Here the reopens succeed and the reads keep failing, so the stream still holds a file when
    // it gives up, unlike in the test above.
    EXPECT_TRUE(s.isOpen());
}

TEST_F(FileStreamRetry, NoReadRetryForOrdinaryShortRead) {
    initialize(dir.write("a.bin", "abc"));
    ASSERT_EQ(s.open(), 0u);
    char buf[10];
    // Fewer bytes than asked without an error is plain end of file: the three bytes are returned
    // and the file is not reopened.
    EXPECT_EQ(s.read(buf, 10), 3u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(env.opens, 1);
}

TEST(FileStream, WriteReadWriteWithoutSeek) {
    TestTempDir dir;
    const std::string path = dir.write("a.bin", "0123456789");
    QNIOFileStream s;
    s.initialize(path.c_str(), "r+b");
    ASSERT_EQ(s.open(), 0u);
    // C stdio requires a flush or a seek between writing and reading on one FILE. The caller does
    // neither here, so the stream has to see to it when the direction changes.
    EXPECT_EQ(s.write("ab", 2), 2u);
    char buf[2];
    EXPECT_EQ(s.read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_EQ(s.write("cd", 2), 2u);
    // Three transfers of two bytes share one position: the write covers 0 and 1, the read 2 and 3,
    // the second write 4 and 5.
    EXPECT_EQ(s.tell(), 6);
    s.close();
    EXPECT_EQ(TestTempDir::read(path), "ab23cd6789");
}

// A full disk shows where stdio hands the data on: in a write larger than its buffer, in the
// seek or the close after small ones. The stream keeps the first errno for the caller's text.
TEST(FileStream, KeepsTheErrnoOfAFailedWrite) {
    const struct {
        const char* name;
        size_t bytes;  // written at once
        bool seek;     // a seek before the close
    } cases[] = {{"large write", 1 << 20, false}, {"seek", 10, true}, {"close", 10, false}};
    const std::vector<char> data(1 << 20, 'x');
    for (const auto& c : cases) {
        QNIOFileStream s;
        // On Linux, writes to /dev/full fail with ENOSPC, which stands in for a full disk.
        ASSERT_EQ(s.initialize("/dev/full", "wb"), 0u);
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(s.getSystemError(), 0) << c.name;
        const uint32_t written = s.write(data.data(), uint32_t(c.bytes));
        // The 10-byte writes stay in the stdio buffer, so at this point they have not failed yet
        // and there is nothing to check.
        if (c.bytes > 4096) {
            EXPECT_LT(written, c.bytes) << c.name;
            EXPECT_EQ(s.getSystemError(), ENOSPC) << c.name;
        }
        if (c.seek) {
            // Seeking forces the buffered bytes out, so the failed write surfaces as a failed
            // seek.
            EXPECT_NE(s.seek(0, QN_IO_SEEK_DIR_BEG), 0u) << c.name;
            EXPECT_EQ(s.getSystemError(), ENOSPC) << c.name;
        }
        s.close();
        // Read after close(), which must keep the errno so that the caller can still report the
        // cause.
        EXPECT_EQ(s.getSystemError(), ENOSPC) << c.name;
    }
}

TEST(FileStream, LargeOffsets) {
    TestTempDir dir;
    QNIOFileStream s;
    s.initialize(dir.file("sparse.bin").c_str(), "w+b");
    ASSERT_EQ(s.open(), 0u);
    // 4294967301, which cut to 32 bits would be 5, so a narrowed offset in seek or tell shows up
    // at once. The gap before the written byte need not take up disk space.
    const int64_t far = (int64_t{1} << 32) + 5;
    ASSERT_EQ(s.seek(far, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(s.write("z", 1), 1u);
    EXPECT_EQ(s.tell(), far + 1);
    EXPECT_EQ(s.seek(-1, QN_IO_SEEK_DIR_END), 0u);
    EXPECT_EQ(s.tell(), far);
}

TEST(FileStream, DuplicateIsClosedOnSameFile) {
    TestTempDir dir;
    const std::string path = dir.write("a.bin", "abc");
    QNIOFileStream s;
    s.initialize(path.c_str(), "rb");
    s.open();
    // duplicate() hands the new stream to the caller, who must delete it; the unique_ptr does that
    // here.
    std::unique_ptr<QNIOFileStream> d(static_cast<QNIOFileStream*>(s.duplicate()));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isOpen());
    EXPECT_STREQ(d->getMode(), "rb");
    EXPECT_EQ(d->getFileSpec(), s.getFileSpec());
}

TEST(SubStream, WindowBounds) {
    auto* source = new QNIODynamicMemStream();
    source->initialize(1000, 2.0f);
    source->open();
    std::string bytes(1000, 0);
    // Makes the position visible in the data: bytes 100 to 199 hold 100 to 199, whereas reading
    // from the source's start would give 0 to 99.
    for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>(i % 251);
    source->write(bytes.data(), 1000);
    QNIOSubStream s;
    // The window is [100, 200) in the source, with the end excluded, so it holds 100 bytes. The
    // last argument hands the source over to s, which is why the test does not delete it.
    ASSERT_EQ(s.initialize(source, 100, 200, true), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.tell(), 0);
    std::string buf(150, 0);
    EXPECT_EQ(s.read(buf.data(), 150), 100u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(buf.substr(0, 100), bytes.substr(100, 100));
    // At the window's end a read gives nothing, although the source itself has 800 more bytes.
    EXPECT_EQ(s.read(buf.data(), 1), 0u);

    // The rows run in order, each starting where the one before left the source. Offsets are
    // relative to the window, sourcePosition to the source: from 190, moving by 5 gives 195, and a
    // further 6 would reach 201, past the end at 200. Refused seeks leave the position alone.
    // INT64_MAX from the end must be refused without the sum wrapping round into the window.
    const struct {
        int64_t offset;
        QNIOSeekDir dir;
        QNStatus status;
        int64_t sourcePosition;
    } cases[] = {
        {100, QN_IO_SEEK_DIR_BEG, 0, 200},
        {101, QN_IO_SEEK_DIR_BEG, QN_STS_IO_INVALID_ARGUMENTS, 200},
        {-1, QN_IO_SEEK_DIR_BEG, QN_STS_IO_INVALID_ARGUMENTS, 200},
        {-10, QN_IO_SEEK_DIR_END, 0, 190},
        {5, QN_IO_SEEK_DIR_CUR, 0, 195},
        {6, QN_IO_SEEK_DIR_CUR, QN_STS_IO_INVALID_ARGUMENTS, 195},
        {INT64_MAX, QN_IO_SEEK_DIR_END, QN_STS_IO_INVALID_ARGUMENTS, 195},
        {0, static_cast<QNIOSeekDir>(9), QN_STS_FAILURE, 195},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.seek(c.offset, c.dir), c.status) << c.offset;
        EXPECT_EQ(source->tell(), c.sourcePosition) << c.offset;
    }
    EXPECT_FALSE(s.isEOF());
    // Writes are cut at the window's end.
    EXPECT_EQ(s.write("0123456789", 10), 5u);
    EXPECT_EQ(source->tell(), 200);
    EXPECT_EQ(s.write("x", 1), 0u);
    EXPECT_EQ(s.getLastError(), 1u);
}

TEST(SubStream, InitializeAndDestructionRules) {
    QNIODynamicMemStream source;
    source.initialize(16, 2.0f);
    source.open();
    {
        QNIOSubStream s;
        // The start lies beyond the end, so the call fails. Had s taken ownership all the same, it
        // would later delete an object that lives on the stack.
        EXPECT_EQ(s.initialize(&source, 10, 5, true), QN_STS_FAILURE);  // not taken over
        // Initialising again lets go of the earlier source: closed, not deleted.
        EXPECT_EQ(s.initialize(&source, 0, 5, false), 0u);
        EXPECT_FALSE(source.isOpen());
        // Opened through the source itself, yet s reports open too, since its state follows that
        // of the source.
        source.open();
        EXPECT_TRUE(s.isOpen());
    }
    EXPECT_FALSE(source.isOpen());  // closed although not owned
    QNIOSubStream empty;
    // After this failure s has no source, and the calls below must report errors or empty results
    // instead of reaching through a null pointer.
    EXPECT_EQ(empty.initialize(nullptr, 0, 1, false), QN_STS_FAILURE);
    EXPECT_FALSE(empty.isOpen());
    EXPECT_NE(empty.open(), 0u);
    char c;
    EXPECT_EQ(empty.read(&c, 1), 0u);
    EXPECT_EQ(empty.tell(), -1);
}

TEST(StdioStream, CloseFlushesAndKeepsHandle) {
    QNSTDIOStream s;
    // A null handle is refused, and from then on the stream behaves as closed: transfers give 0,
    // tell gives -1 and isEOF is true.
    EXPECT_EQ(s.initialize(nullptr), QN_STS_FAILURE);
    EXPECT_FALSE(s.isOpen());
    EXPECT_NE(s.open(), 0u);
    EXPECT_EQ(s.duplicate(), nullptr);
    char c;
    EXPECT_EQ(s.read(&c, 1), 0u);
    EXPECT_EQ(s.write(&c, 1), 0u);
    EXPECT_NE(s.seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(s.tell(), -1);
    EXPECT_TRUE(s.isEOF());
    EXPECT_NE(s.getLastError(), 0u);

    ASSERT_EQ(s.initialize(stderr), 0u);
    EXPECT_EQ(s.open(), 0u);
    // close() succeeds without closing stderr, which the rest of the process still uses, so the
    // stream counts as open afterwards.
    EXPECT_EQ(s.close(), 0u);
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.write("", 0), 0u);
    EXPECT_EQ(s.stdio_fflush(), 0);
    EXPECT_GE(fputs("", stderr), 0);  // the handle is still usable
}

}  // namespace filestreamtest
