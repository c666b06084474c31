// The file IO: open modes, counted opens, sizes, temporary files and error texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FileIO.h"
#include "LidarTestCases.h"
#include "Stream.h"

namespace fileiotest {

using namespace Quenlo;

namespace {

// The result of mkdir is ignored because the folder is normally there from an earlier call. Only
// the last level is made, so QN_TEST_BINARY_DIR must exist. Nothing empties the folder, so tests
// that need a missing file unlink it first.
std::string scratchDir() {
    std::string dir = std::string(QN_TEST_BINARY_DIR) + "/lidar_fileio";
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string scratchPath(const std::string& name) { return scratchDir() + "/" + name; }

// The stream is a temporary that is destroyed at the end of the statement, so the bytes are
// flushed and the file closed before a FileIO opens it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that can't be opened gives nullopt, which keeps it apart from an empty file.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only binds the path and mode: nothing is opened or created until open(), so a missing path is no
// error here. The returned pointer holds the one reference that create() made.
ObjectPtr<FileIO> bound(const std::string& path, const char* mode) {
    ObjectPtr<FileIO> io(FileIO::create());
    io->init(path.c_str(), mode);
    return io;
}

// Sets or unsets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied because the pointer from getenv may no longer be valid once the
        // variable is changed. An optional keeps a variable that was unset apart from one set to
        // an empty value.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // The name is not copied, so it must outlive this object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// The modes differ from those of fopen in two ways: "r+" creates a missing file, and "a" is
// read-only and creates nothing.
struct ModeCase {
    const char* label;
    const char* mode;
    bool createsMissing;
    bool truncates;
    bool readable;
    bool writable;
};
LIDAR_CASE_PRINTS_LABEL(ModeCase)

const ModeCase kModes[] = {
    {"r", "r", false, false, true, false},    {"rb", "rb", false, false, true, false},
    {"rPlus", "r+", true, false, true, true}, {"w", "w", true, true, false, true},
    {"wPlus", "w+", true, true, true, true},  {"a", "a", false, false, true, false},
    {"aPlus", "a+", true, false, true, true},
};

class OpenModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OpenModes, FlagsFollowTheModeText) {
    const ModeCase& c = GetParam();
    // The label names the file, so each mode has files of its own and the cases don't disturb one
    // another, even when run side by side.
    const std::string missing = scratchPath(std::string("missing_") + c.label);
    ::unlink(missing.c_str());
    {
        ObjectPtr<FileIO> io = bound(missing, c.mode);
        if (c.createsMissing) {
            io->open();
            io->close();
        } else {
            EXPECT_THROW(io->open(), Error);
        }
    }
    // Checked for the refused modes as well: a failed open must not leave a new file behind.
    EXPECT_EQ(FileIO::fileExists(missing.c_str()), c.createsMissing);

    const std::string existing = scratchPath(std::string("existing_") + c.label);
    writeFile(existing, "hello");
    ObjectPtr<FileIO> io = bound(existing, c.mode);
    io->open();
    // The file holds the 5 bytes of "hello" unless the mode truncates. Reading a truncated file
    // then gives 0 bytes rather than an error, while reading in a write-only mode throws.
    EXPECT_EQ(io->size(), c.truncates ? 0 : 5);
    char buf[5];
    if (c.readable) {
        EXPECT_EQ(io->pread(0, buf, 5), c.truncates ? 0u : 5u);
    } else {
        EXPECT_THROW(io->pread(0, buf, 5), Error);
    }
    if (c.writable) {
        EXPECT_EQ(io->pwrite(0, "HE", 2), 2u);
    } else {
        EXPECT_THROW(io->pwrite(0, "HE", 2), Error);
    }
    io->close();
}

INSTANTIATE_TEST_SUITE_P(Lidar, OpenModes, ::testing::ValuesIn(kModes), lidartest::CaseName());

// Opens are counted: only the first one opens the descriptor and only the close that brings the
// count to zero closes it. The mode "w+" makes a wrongly repeated truncation visible as lost
// bytes.
TEST(FileIO, NestedOpensShareOneDescriptorAndTruncateOnce) {
    const std::string path = scratchPath("nested");
    writeFile(path, "old contents");
    ObjectPtr<FileIO> io = bound(path, "w+");
    io->open();
    EXPECT_EQ(io->size(), 0);
    EXPECT_EQ(io->pwrite(0, "abc", 3), 3u);
    // Raises the count to 2 and must leave the file alone; the close that follows brings it back
    // to 1, so the "abc" just written is still readable.
    io->open();
    io->close();
    // Still open: the descriptor answers, not the path.
    char buf[3];
    EXPECT_EQ(io->pread(0, buf, 3), 3u);
    io->close();
    EXPECT_THROW(io->pread(0, buf, 3), Error);  // closed
    // Reopened with the same flags minus the truncation.
    io->open();
    // A second truncation would make this 0. An IO that is closed and opened again therefore keeps
    // what was written through it.
    EXPECT_EQ(io->size(), 3);
    EXPECT_EQ(io->pread(0, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    io->close();
}

TEST(FileIO, SizeOfUnopenedOpenAndMissingPaths) {
    const std::string path = scratchPath("sized");
    writeFile(path, "0123456789");
    ObjectPtr<FileIO> io = bound(path, "r");
    // Before the open the size comes from the path, and afterwards from the descriptor; both must
    // agree.
    EXPECT_EQ(io->size(), 10);
    io->open();
    EXPECT_EQ(io->size(), 10);
    char buf[4];
    // Reads are clipped at the end of the file: at offset 8 of 10 bytes only 2 of the 4 asked for
    // are left. At or past the end the result is 0, not an error.
    EXPECT_EQ(io->pread(8, buf, 4), 2u);
    EXPECT_EQ(io->pread(10, buf, 4), 0u);
    EXPECT_EQ(io->pread(100, buf, 4), 0u);
    io->close();

    const std::string missing = scratchPath("no_such_file");
    ::unlink(missing.c_str());
    ObjectPtr<FileIO> gone = bound(missing, "r");
    try {
        gone->size();
        // FAIL returns from the test and throws nothing, so the handler below can't swallow it.
        FAIL() << "size of a missing path";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), ENOENT);
        EXPECT_STREQ(error.function(), "size");
        EXPECT_EQ(std::string(error.what()),
                  std::string(std::strerror(ENOENT)) + " path = " + missing);
    }
}

TEST(FileIO, ErrorsNameTheCallAndThePath) {
    const std::string missing = scratchPath("missing_for_open");
    ::unlink(missing.c_str());
    ObjectPtr<FileIO> io = bound(missing, "r");
    try {
        io->open();
        FAIL() << "open of a missing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), ENOENT);
        EXPECT_STREQ(error.function(), "open");
        EXPECT_EQ(std::string(error.what()),
                  std::string(std::strerror(ENOENT)) + " path = " + missing);
    }
    // A failed open leaves the count alone: one later close of a good open still closes.
    try {
        // Static, so it needs no bound IO, and it reports a missing file as an error instead of
        // ignoring it.
        FileIO::deleteFile(missing.c_str());
        FAIL() << "delete of a missing file";
    } catch (const Error& error) {
        EXPECT_STREQ(error.function(), "deleteFile");
        EXPECT_NE(std::string(error.what()).find(" path = " + missing), std::string::npos);
    }
}

TEST(FileIO, TruncateAndDeleteFile) {
    const std::string path = scratchPath("truncated");
    writeFile(path, "0123456789");
    {
        // "r+" is used because it can write but keeps the ten bytes on open; "w+" would have
        // emptied the file before truncate(4) was reached.
        ObjectPtr<FileIO> io = bound(path, "r+");
        io->open();
        io->truncate(4);
        EXPECT_EQ(io->size(), 4);
        io->close();
    }
    EXPECT_EQ(readFile(path), "0123");
    FileIO::deleteFile(path.c_str());
    EXPECT_FALSE(FileIO::fileExists(path.c_str()));
    EXPECT_FALSE(FileIO::fileExists(nullptr));
}

TEST(FileIO, UnlinkRemovesAPathFileAtDestruction) {
    const std::string path = scratchPath("unlinked");
    writeFile(path, "x");
    {
        ObjectPtr<FileIO> io = bound(path, "r");
        io->open();
        // Only marks the file for removal. The path is still there after the close and goes when
        // the last reference to the IO does, at the end of this block.
        io->unlink();
        io->close();
        EXPECT_TRUE(FileIO::fileExists(path.c_str()));
    }
    EXPECT_FALSE(FileIO::fileExists(path.c_str()));
}

TEST(FileIO, DescriptorsAreCloseOnExec) {
    const std::string path = scratchPath("cloexec");
    writeFile(path, "x");
    ObjectPtr<FileIO> io = bound(path, "r");
    io->open();
    // The descriptor is the lowest free one above those already open; find it by its file.
    bool found = false;
    // Starts at 3 to pass over the standard input, output and error descriptors. The search relies
    // on /proc, so this test needs Linux.
    for (int fd = 3; fd < 1024 && !found; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink adds no terminator, so one byte of the buffer is held back for the NUL written
        // below. A number with no open descriptor gives -1 and is passed over.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        // The kernel gives the resolved absolute path, so the match needs QN_TEST_BINARY_DIR to be
        // absolute and free of symbolic links.
        if (path == target) {
            found = true;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    EXPECT_TRUE(found);
    io->close();
}

// Each row sets where the temporary file should go. A directory given to init wins over TMPDIR,
// which is why DirectoryGiven can point TMPDIR at a folder that isn't usable.
struct TempCase {
    const char* label;
    const char* tmpdir;             // TMPDIR, null for unset
    bool useScratch;                // pass the scratch folder as directory
    const char* expectedDirectory;  // null: the scratch folder
};
LIDAR_CASE_PRINTS_LABEL(TempCase)

const TempCase kTemps[] = {
    {"TmpdirUnset", nullptr, false, "/tmp"},
    {"TmpdirSet", "SCRATCH", false, nullptr},
    {"DirectoryGiven", "/nonexistent", true, nullptr},
};

class TempFiles : public ::testing::TestWithParam<TempCase> {};

TEST_P(TempFiles, LiveWhileTheObjectLives) {
    const TempCase& c = GetParam();
    const std::string scratch = scratchDir();
    // The scratch path is built at run time, so the table holds the word SCRATCH and it is swapped
    // for the real path here.
    const char* env =
        c.tmpdir && std::strcmp(c.tmpdir, "SCRATCH") == 0 ? scratch.c_str() : c.tmpdir;
    // Set before init, which reads it, and declared outside the block so that it is restored only
    // after the IO has gone.
    ScopedEnv tmpdir("TMPDIR", env);
    std::string path;
    {
        ObjectPtr<FileIO> io(FileIO::create());
        // Without a mode, init creates a new temporary file, in the given folder or, for null, in
        // the one TMPDIR names, with /tmp when that is unset.
        io->init(c.useScratch ? scratch.c_str() : nullptr);
        path = io->getPath();
        const std::string dir = c.expectedDirectory ? c.expectedDirectory : scratch;
        EXPECT_EQ(path.substr(0, dir.size() + 4), dir + "/qni");
        // The name adds 10 characters to the folder: "/qni" and six that vary. In /tmp the whole
        // path has 14.
        EXPECT_EQ(path.size(), dir.size() + 10);
        EXPECT_TRUE(FileIO::fileExists(path.c_str()));
        // Open once by its creation: usable now, and one more open only raises the count.
        EXPECT_EQ(io->pwrite(0, "abc", 3), 3u);
        io->open();
        io->close();
        char buf[3];
        EXPECT_EQ(io->pread(0, buf, 3), 3u);
    }
    // The file goes with the object, without any call to unlink() or a last close().
    EXPECT_FALSE(FileIO::fileExists(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Lidar, TempFiles, ::testing::ValuesIn(kTemps), lidartest::CaseName());

TEST(FileIO, EmptyTmpdirIsUsedUnchanged) {
    ScopedEnv tmpdir("TMPDIR", "");
    ObjectPtr<FileIO> io(FileIO::create());
    // The template is then "/qniXXXXXX" in the root folder, which a test cannot create in
    // unless it runs as root.
    try {
        io->init(nullptr);
        const std::string path = io->getPath();
        EXPECT_EQ(path.substr(0, 4), "/qni");
        EXPECT_EQ(path.size(), 10u);
    } catch (const Error& error) {
        EXPECT_STREQ(error.function(), "impInit");
        EXPECT_EQ(std::string(error.what()),
                  std::string(std::strerror(error.error())) + " path = ");
    }
}

TEST(FileIO, TemporaryFileInAMissingFolderNamesTheFolder) {
    ObjectPtr<FileIO> io(FileIO::create());
    const std::string dir = scratchPath("no_such_folder");
    try {
        io->init(dir.c_str());
        FAIL() << "temporary file in a missing folder";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), ENOENT);
        EXPECT_STREQ(error.function(), "impInit");
        EXPECT_EQ(std::string(error.what()), std::string(std::strerror(ENOENT)) + " path = " + dir);
    }
}

// Four readers share one FileIO while its open count goes up and down on all threads. The reads
// must stay correct whichever thread happens to make the first open or the last close.
TEST(FileIO, ReadersOnSeveralThreadsShareOneFile) {
    const std::string path = scratchPath("shared");
    std::string bytes;
    // The letters repeat every 26 bytes, so a read from a wrong offset shows unless it is off by a
    // multiple of 26. The furthest read, by thread 3 in round 49, covers bytes 3049 to 3148, well
    // inside the 5000.
    for (int i = 0; i < 5000; ++i) bytes += char('a' + i % 26);
    writeFile(path, bytes);
    ObjectPtr<FileIO> io = bound(path, "r");
    std::vector<std::thread> threads;
    // Each thread counts in an element of its own, so no lock is needed, and the vector is
    // compared only after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                StreamReader reader;  // each open and close is counted under the IO's mutex
                // A new reader in each round makes 4 * 50 = 200 pairs of open and close on the
                // shared IO.
                reader.init(io.get(), true, 512);
                reader.seek(t * 1000 + round);
                char got[100];
                if (reader.read(got, sizeof got) != sizeof got ||
                    std::string(got, sizeof got) != bytes.substr(size_t(t * 1000 + round), 100))
                    ++mismatches[size_t(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    char c;
    EXPECT_THROW(io->pread(0, &c, 1), Error);  // the last close closed it
}

TEST(Location, HoldsOneReferenceToItsIO) {
    ObjectPtr<FileIO> a(FileIO::create());
    ObjectPtr<FileIO> b(FileIO::create());
    // Reads the count without a getter: retain returns the raised count, release undoes it, and
    // one is taken off. An IO held only by its ObjectPtr gives 2 - 1 = 1.
    auto count = [](const IO* io) {
        const int32_t n = io->retain();
        io->release();
        return n - 1;
    };
    {
        IO::Location first(a.get(), 10, 20);
        EXPECT_EQ(count(a.get()), 2);
        IO::Location copy(first);
        EXPECT_EQ(count(a.get()), 3);
        copy = first;  // the same IO: no change
        EXPECT_EQ(count(a.get()), 3);
        // set lets go of the old IO and takes a reference to the new one, so a falls from 3 to 2
        // while b rises from 1 to 2.
        copy.set(b.get(), 1, 2);
        EXPECT_EQ(count(a.get()), 2);
        EXPECT_EQ(count(b.get()), 2);
        EXPECT_EQ(copy.getOffset(), 1);
        EXPECT_EQ(copy.getLength(), 2);
        // A Location may have no IO at all; assigning over it has nothing to release and only adds
        // a reference to b.
        IO::Location none(nullptr, 0, 0);
        none = copy;
        EXPECT_EQ(count(b.get()), 3);
    }
    // The block's end destroyed all three Locations, so just the two ObjectPtrs still hold
    // references.
    EXPECT_EQ(count(a.get()), 1);
    EXPECT_EQ(count(b.get()), 1);
}

}  // namespace

}  // namespace fileiotest
