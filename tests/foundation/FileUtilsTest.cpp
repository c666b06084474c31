/*
 * Runs the QNFileUtils calls against the real file system and checks three things: the status, the
 * output parameters and what is left on disk. Scratch trees are built through TestTempDir, and
 * paths pass through spec() on their way into the calls. Within a test the steps build on each
 * other: a file written, copied or deleted early on is the input of later lines, so their order
 * matters. Environment variables and the working directory belong to the whole process, so tests
 * that change them put them back before they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QNFileUtils.h"
#include "QNFileUtilsStatus.h"
#include "TestTempDir.h"

namespace fileutilstest {

using namespace Quenlo;

namespace {

QNFileSpec spec(const std::string& path) { return QNFileSpec(path.c_str(), QNFileSpec::UTF8); }

// Sorted, so that a listing can be compared without relying on the order in which the directory
// yields its entries.
std::vector<std::string> names(const std::vector<QNFileSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.basename());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets an environment variable for one scope (unset when value is null) and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        // The old value is copied because a later setenv may invalidate the pointer from getenv.
        // hadOld_ tells a variable that was unset from one that was set but empty.
        if (old != nullptr) old_ = old, hadOld_ = true;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace

TEST(FileUtils, QuestionsAboutPaths) {
    TestTempDir dir;
    const std::string file = dir.write("f.txt", "12345");
    EXPECT_TRUE(QNFileUtils::fileExists(spec(file)));
    EXPECT_TRUE(QNFileUtils::fileExists(file.c_str()));
    // The cast selects the overload that takes a C string.
    EXPECT_FALSE(QNFileUtils::fileExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(QNFileUtils::fileExists(QNFileSpec()));
    EXPECT_TRUE(QNFileUtils::isDirectory(spec(dir.path())));
    EXPECT_FALSE(QNFileUtils::isDirectory(spec(file)));
    EXPECT_EQ(QNFileUtils::getFileSize(spec(file)), 5);
    // A missing file reports -1, which keeps it apart from an empty one, whose size is 0.
    EXPECT_EQ(QNFileUtils::getFileSize(spec(dir.file("missing"))), -1);
    EXPECT_EQ(QNFileUtils::getAccessTime(spec(dir.file("missing"))), 0);
    EXPECT_GT(QNFileUtils::getAccessTime(spec(file)), 0);
    EXPECT_FALSE(QNFileUtils::isValidPath(QNFileSpec("", QNFileSpec::UTF8)));
    EXPECT_TRUE(QNFileUtils::isValidPath(spec("x")));

    QNFileStat st;
    // A marker value: a failed getStats must leave the caller's structure as it was, so 77 has to
    // survive the first call and give way to 5 in the second.
    st.size = 77;
    EXPECT_EQ(QNFileUtils::getStats(spec(dir.file("missing")), st), QN_STS_UTIL_FILE_NOT_FOUND);
    EXPECT_EQ(st.size, 77);
    EXPECT_EQ(QNFileUtils::getStats(spec(file), st), 0u);
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_GT(st.modificationTime, 0);
}

TEST(FileUtils, TouchDeleteCopyMove) {
    TestTempDir dir;
    const QNFileSpec a = spec(dir.file("a"));
    // The file does not exist yet, so touch creates it empty; on the existing file below it must
    // leave the contents alone.
    EXPECT_EQ(QNFileUtils::touch(a), 0u);
    EXPECT_EQ(QNFileUtils::getFileSize(a), 0);
    dir.write("a", "abc");
    EXPECT_EQ(QNFileUtils::touch(a), 0u);
    EXPECT_EQ(TestTempDir::read(dir.file("a")), "abc");
    EXPECT_EQ(QNFileUtils::touch(spec(dir.file("no/such"))), QN_STS_FAILURE);

    std::string big(5000, 'q');
    // One odd byte deep in the data: in a run of equal bytes, blocks written in the wrong order
    // would go unnoticed.
    big[4321] = 'Z';
    dir.write("big", big);
    EXPECT_EQ(QNFileUtils::copyFile(spec(dir.file("big")), spec(dir.file("big2"))), 0u);
    EXPECT_EQ(TestTempDir::read(dir.file("big2")), big);
    EXPECT_EQ(QNFileUtils::copyFile(spec(dir.file("missing")), spec(dir.file("x"))),
              QN_STS_FAILURE);
    // The source exists here, so the failure comes from the destination, whose directory is
    // missing.
    EXPECT_EQ(QNFileUtils::copyFile(a, spec(dir.file("no/such"))), QN_STS_FAILURE);

    EXPECT_EQ(QNFileUtils::moveFile(spec(dir.file("big2")), spec(dir.file("big3"))), 0u);
    EXPECT_FALSE(QNFileUtils::fileExists(spec(dir.file("big2"))));
    EXPECT_EQ(TestTempDir::read(dir.file("big3")), big);

    EXPECT_EQ(QNFileUtils::deleteFile(a), 0u);
    // The file is already gone, and deleting a missing file counts as an error.
    EXPECT_EQ(QNFileUtils::deleteFile(a), QN_STS_UTIL_DELETE_ERROR);
    EXPECT_EQ(QNFileUtils::deleteFile(static_cast<const char*>(nullptr)), QN_STS_UTIL_DELETE_ERROR);

    EXPECT_EQ(QNFileUtils::open(a, nullptr), nullptr);
    FILE* f = QNFileUtils::open(spec(dir.file("big")), "rb");
    ASSERT_NE(f, nullptr);
    f = QNFileUtils::reopen(spec(dir.file("big3")), "rb", f);
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST(FileUtils, DirectoriesCreateListDelete) {
    TestTempDir dir;
    const QNFileSpec abc = spec(dir.file("a/b/c"));
    // Without the recursive flag the missing parents a and a/b are not made, so the call fails.
    // Once the directory exists, both forms succeed.
    EXPECT_EQ(QNFileUtils::createDirectory(abc, false), QN_STS_UTIL_CREATEDIR_ERROR);
    EXPECT_EQ(QNFileUtils::createDirectory(abc, true), 0u);
    EXPECT_TRUE(QNFileUtils::isDirectory(abc));
    EXPECT_EQ(QNFileUtils::createDirectory(abc, false), 0u);
    EXPECT_EQ(QNFileUtils::createDirectory(abc, true), 0u);
    EXPECT_EQ(QNFileUtils::createDirectory(QNFileSpec(), true), QN_STS_UTIL_CREATEDIR_ERROR);
    // A backslash is a separator to a spec but a name to the system; a path made only of
    // separators is its own parent, and making it must not recurse forever.
    char old[2048];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // An EXPECT rather than an ASSERT, so that a failure still reaches the chdir back.
    EXPECT_EQ(QNFileUtils::createDirectory(spec("\\\\"), true), 0u);
    ASSERT_EQ(chdir(old), 0);

    dir.write("a/f1", "1");
    dir.write("a/b/f2", "2");
    // A link to nothing is neither file nor directory, and the listing below must leave it out of
    // both vectors.
    ASSERT_EQ(symlink("nowhere", dir.file("a/dangling").c_str()), 0);
    std::vector<QNFileSpec> files, dirs;
    EXPECT_EQ(QNFileUtils::getContents(spec(dir.file("a")), files, dirs), 0u);
    // The listing covers one level: f2 lies in a/b and does not appear.
    EXPECT_EQ(names(files), (std::vector<std::string>{"f1"}));
    EXPECT_EQ(names(dirs), (std::vector<std::string>{"b"}));
    EXPECT_EQ(QNFileUtils::getContents(spec(dir.file("a/f1")), files, dirs),
              QN_STS_UTIL_INVALID_FILESPEC);
    EXPECT_EQ(files.size(), 1u);  // kept, not cleared

    // Emptied by hand, since the f1 left from the listing would otherwise spoil the count of two.
    files.clear();
    EXPECT_EQ(QNFileUtils::RecurseFiles(spec(dir.file("a")), files), 0u);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[0].basename(), "f1");  // own files before the subtrees
    EXPECT_STREQ(files[1].basename(), "f2");

    // A directory with contents is refused unless the recursive flag is set.
    EXPECT_EQ(QNFileUtils::deleteDir(spec(dir.file("a")), false), QN_STS_UTIL_DELETE_ERROR);
    EXPECT_EQ(QNFileUtils::deleteDir(spec(dir.file("a")), true), 0u);
    EXPECT_FALSE(QNFileUtils::fileExists(spec(dir.file("a"))));
}

TEST(FileUtils, LinksInTreesAreNotFollowedForever) {
    TestTempDir dir;
    dir.write("keep/precious", "x");
    dir.write("t/f", "1");
    ASSERT_EQ(symlink(dir.file("keep").c_str(), dir.file("t/link").c_str()), 0);
    // The link points back at the tree that holds it, so a walk that followed it blindly would
    // never end.
    ASSERT_EQ(symlink(dir.file("t").c_str(), dir.file("t/loop").c_str()), 0);
    std::vector<QNFileSpec> files;
    EXPECT_EQ(QNFileUtils::RecurseFiles(spec(dir.file("t")), files), 0u);
    // Links to directories are entered, which is how precious is found, yet f shows up just once
    // in spite of the loop.
    EXPECT_EQ(names(files), (std::vector<std::string>{"f", "precious"}));
    EXPECT_EQ(QNFileUtils::deleteDir(spec(dir.file("t")), true), 0u);
    EXPECT_EQ(TestTempDir::read(dir.file("keep/precious")), "x");  // link removed, not entered
}

TEST(FileUtils, CopyAndMoveDirectory) {
    TestTempDir dir;
    dir.write("src/f", "1");
    dir.write("src/sub/g", "2");
    // Neither dst nor dst/deep exists, so the copy has to make both. The contents of src land
    // directly in deep, with no src level between.
    EXPECT_EQ(QNFileUtils::copyDirectory(spec(dir.file("src")), spec(dir.file("dst/deep"))), 0u);
    EXPECT_EQ(TestTempDir::read(dir.file("dst/deep/sub/g")), "2");
    EXPECT_EQ(QNFileUtils::copyDirectory(spec(dir.file("nope")), spec(dir.file("x"))),
              QN_STS_UTIL_INVALID_FILESPEC);
    EXPECT_EQ(QNFileUtils::moveDirectory(spec(dir.file("src")), spec(dir.file("moved"))), 0u);
    EXPECT_FALSE(QNFileUtils::fileExists(spec(dir.file("src"))));
    EXPECT_EQ(TestTempDir::read(dir.file("moved/f")), "1");
    // The move above took src away, so it is now an invalid source.
    EXPECT_EQ(QNFileUtils::moveDirectory(spec(dir.file("src")), spec(dir.file("x"))),
              QN_STS_UTIL_INVALID_FILESPEC);
}

TEST(FileUtils, FailedCopyRemovesOnlyWhatItMade) {
    TestTempDir dir;
    dir.write("src/a", "1");
    // A regular file whose reading fails at once: its copy fails.
    ASSERT_EQ(symlink("/proc/self/mem", dir.file("src/z").c_str()), 0);
    dir.write("existing/old", "keep");
    // The destination was there before the call, so the cleanup may take back the copy of a but
    // must spare the directory and its old file.
    EXPECT_EQ(QNFileUtils::copyDirectory(spec(dir.file("src")), spec(dir.file("existing"))),
              QN_STS_FAILURE);
    EXPECT_EQ(TestTempDir::read(dir.file("existing/old")), "keep");
    EXPECT_FALSE(QNFileUtils::fileExists(spec(dir.file("existing/a"))));
    // Here the call makes the destination itself, so the failure must remove the whole directory.
    EXPECT_EQ(QNFileUtils::copyDirectory(spec(dir.file("src")), spec(dir.file("fresh"))),
              QN_STS_FAILURE);
    EXPECT_FALSE(QNFileUtils::fileExists(spec(dir.file("fresh"))));
}

TEST(FileUtils, TempDirAndTempFiles) {
    TestTempDir dir;
    {
        // TMPDIR wins over TEMP even when it names a missing directory: the answer is the current
        // directory, not the good path in TEMP. setenv copies the string, so the temporary may die
        // after this line.
        ScopedEnv tmpdir("TMPDIR", dir.file("missing").c_str());
        ScopedEnv temp("TEMP", dir.path().c_str());
        EXPECT_STREQ(QNFileUtils::getTempDir().utf8(), ".");
    }
    {
        ScopedEnv tmpdir("TMPDIR", nullptr);
        ScopedEnv temp("TEMP", nullptr);
        EXPECT_STREQ(QNFileUtils::getTempDir().utf8(), "/tmp");
    }
    {
        ScopedEnv tmpdir("TMPDIR", (dir.path() + "/").c_str());
        // The trailing slash is kept as given.
        EXPECT_EQ(QNFileUtils::getTempDir().utf8(), dir.path() + "/");
    }
    QNFileSpec s;
    QNFileUtils::setupTempDir(s);
    EXPECT_FALSE(s.empty());
    // A spec that names a missing directory is replaced, not created.
    s = spec(dir.file("missing"));
    QNFileUtils::setupTempDir(s);
    EXPECT_STREQ(s.utf8(), ".");

    QNFileSpec first, second;
    EXPECT_EQ(QNFileUtils::createTempFile(spec(dir.path()), nullptr, first), 0u);
    EXPECT_EQ(QNFileUtils::createTempFile(spec(dir.path()), nullptr, second), 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::string(first.basename()).substr(0, 3), "qni");
    // The three letters of the default prefix plus six more characters.
    EXPECT_EQ(strlen(first.basename()), 9u);
    EXPECT_TRUE(QNFileUtils::fileExists(first));
    QNFileSpec named;
    EXPECT_EQ(QNFileUtils::createTempFile(spec(dir.path()), "img", named), 0u);
    EXPECT_EQ(std::string(named.basename()).substr(0, 3), "img");
}

TEST(FileUtils, ProcessPathAndProgramSearch) {
    QNFileSpec out;
    EXPECT_EQ(QNFileUtils::getProcessFullPath(out, nullptr), 0u);
    EXPECT_TRUE(out.absolute());
    // The name of the test executable; renaming that program means changing this line.
    EXPECT_STREQ(out.basename(), "test_foundation");

    // out still holds the process path, so the check below shows that a failed search empties it.
    EXPECT_EQ(QNFileUtils::locateProgram(out, nullptr), QN_STS_BAD_PARAMETER);
    EXPECT_TRUE(out.empty());
    {
        // A missing directory and empty entries come before and after the good one; the search
        // must get past them to /usr/bin.
        ScopedEnv path("PATH", "/nonexistent::/usr/bin:");
        EXPECT_EQ(QNFileUtils::locateProgram(out, "ls"), 0u);
        EXPECT_STREQ(out.utf8(), "/usr/bin/ls");
        EXPECT_EQ(QNFileUtils::locateProgram(out, "no-such-program-here"), QN_STS_FAILURE);
        EXPECT_TRUE(out.empty());
    }
    {
        ScopedEnv path("PATH", nullptr);
        EXPECT_EQ(QNFileUtils::locateProgram(out, "ls"), QN_STS_FAILURE);
    }
    // A name with a slash is not looked up in PATH; it is checked as it stands.
    EXPECT_EQ(QNFileUtils::locateProgram(out, "/usr/bin/ls"), 0u);
    EXPECT_STREQ(out.utf8(), "/usr/bin/ls");
    TestTempDir dir;
    dir.write("tool", "");
    char old[2048];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(QNFileUtils::locateProgram(out, "./tool"), 0u);
    // The relative name is joined to the working directory without tidying, so the "/./" stays.
    // The prefix comes from cwd() because the system may report the directory under another name
    // than dir.path().
    EXPECT_EQ(out.utf8(), std::string(QNFileUtils::cwd().utf8()) + "/./tool");
    EXPECT_EQ(QNFileUtils::locateProgram(out, "./missing"), QN_STS_FAILURE);
    ASSERT_EQ(chdir(old), 0);
}

TEST(FileUtils, RelativePaths) {
    // The start counts as a directory when it does not exist. From /qn-none/a/b to /qn-none/a/c/d
    // the shared part is /qn-none/a; one ".." leaves b, then c/d follows. Dots, doubled slashes
    // and trailing slashes are resolved first, so /qn-none/a/./x/.. equals /qn-none/a.
    const struct {
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"/qn-none/a/b", "/qn-none/a/c/d", "../c/d"},
        {"/qn-none/a", "/qn-none/a", "."},
        {"/qn-none/a", "/qn-none/a/b/c", "b/c"},
        {"/qn-none/a/", "/qn-none/a/b//c/", "b/c"},
        {"/qn-none/a/./x/..", "/qn-none/a/b", "b"},
        {"a/b", "a", ".."},
        {"", "/x", "x"},
    };
    for (const auto& c : cases) {
        QNFileSpec out;
        EXPECT_EQ(QNFileUtils::getRelativePathTo(out, spec(c.from), spec(c.to)), 0u) << c.from;
        EXPECT_STREQ(out.utf8(), c.result) << c.from << " -> " << c.to;
    }
    QNFileSpec out;
    // The start climbs above the root, which is an error. A relative path may climb: a/../.. comes
    // down to "..", the same as the target, hence ".".
    EXPECT_EQ(QNFileUtils::getRelativePathTo(out, spec("/a/../.."), spec("/a")),
              QN_STS_UTIL_INVALID_FILESPEC);
    EXPECT_EQ(QNFileUtils::getRelativePathTo(out, spec("a/../.."), spec("..")), 0u);
    EXPECT_STREQ(out.utf8(), ".");

    TestTempDir dir;
    dir.write("a/f.txt", "");
    dir.write("a/g/h", "");
    // f.txt exists as a file, so its directory a is the starting point; counted as a directory
    // itself it would give ../g/h.
    EXPECT_EQ(
        QNFileUtils::getRelativePathTo(out, spec(dir.file("a/f.txt")), spec(dir.file("a/g/h"))),
        0u);
    EXPECT_STREQ(out.utf8(), "g/h");
}

}  // namespace fileutilstest
