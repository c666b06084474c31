#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QNIOLockingFileStream.h"
#include "QNIOStatus.h"
#include "TestTempDir.h"

namespace lockingfilestreamtest {

using namespace Quenlo;

namespace {

// Sleeps only on paper, so a lock wait of seconds takes no time.
class NoSleepEnv : public QNIOFileStreamEnv {
public:
    void sleepMilliseconds(uint32_t ms) override {
        slept += ms;
        ++waits;
        EXPECT_GE(ms, 1u);
        EXPECT_LE(ms, 10u);
    }
    uint64_t slept = 0;
    int waits = 0;
};

// The lock that stands in the way of `wanted`, F_UNLCK when none does. Closing the probe's
// descriptor drops this process's own locks on the file, so only probe another's.
short conflictingLock(const std::string& path, short wanted) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe;
    std::memset(&probe, 0, sizeof(probe));
    probe.l_type = wanted;
    probe.l_whence = SEEK_SET;
    fcntl(fd, F_GETLK, &probe);
    ::close(fd);
    return probe.l_type;
}

// Runs `hold` in a child process that keeps its stream open until told to finish.
class LockHolder {
public:
    LockHolder(const std::string& path, const char* mode) {
        if (pipe(ready_) != 0 || pipe(finish_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            NoSleepEnv env;
            QNIOLockingFileStream s;
            s.setEnv(&env);
            s.initialize(path.c_str(), mode);
            const char ok = s.open() == 0 ? 'L' : 'F';
            if (write(ready_[1], &ok, 1) != 1) _exit(2);
            char c;
            if (read(finish_[0], &c, 1) != 1) _exit(3);
            s.close();
            _exit(0);
        }
        char c = 0;
        if (read(ready_[0], &c, 1) == 1) locked_ = c == 'L';
    }
    ~LockHolder() { finish(); }
    bool locked() const { return locked_; }
    void finish() {
        if (pid_ <= 0) return;
        const char c = 'x';
        if (write(finish_[1], &c, 1) == 1) waitpid(pid_, nullptr, 0);
        for (int fd : {ready_[0], ready_[1], finish_[0], finish_[1]}) ::close(fd);
        pid_ = -1;
    }

private:
    int ready_[2] = {-1, -1};
    int finish_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace

TEST(LockingFileStream, LockKindFollowsMode) {
    TestTempDir dir;
    const std::string path = dir.write("f", "abc");
    const struct {
        const char* mode;
        short lock;
    } cases[] = {{"rb", F_RDLCK}, {"r+b", F_WRLCK}, {"wb", F_WRLCK}, {"ab", F_WRLCK}};
    for (const auto& c : cases) {
        LockHolder holder(path, c.mode);
        ASSERT_TRUE(holder.locked()) << c.mode;
        // A shared lock blocks only writers; an exclusive one blocks readers too.
        EXPECT_EQ(conflictingLock(path, F_WRLCK), c.lock) << c.mode;
        EXPECT_EQ(conflictingLock(path, F_RDLCK), c.lock == F_RDLCK ? F_UNLCK : F_WRLCK) << c.mode;
    }
}

TEST(LockingFileStream, SecondProcessWaitsThenFails) {
    TestTempDir dir;
    const std::string path = dir.write("f", "abc");
    LockHolder holder(path, "r+b");
    ASSERT_TRUE(holder.locked());

    NoSleepEnv env;
    QNIOLockingFileStream s;
    s.setEnv(&env);
    s.initialize(path.c_str(), "rb");
    EXPECT_EQ(s.open(), QN_STS_IO_LOCK_FAILED);
    EXPECT_TRUE(s.isOpen());       // the file is left open
    EXPECT_GE(env.slept, 10000u);  // the whole budget of 10 s was waited
    EXPECT_LT(env.slept, 10010u);
    env.slept = 0;
    EXPECT_EQ(s.lock(0), QN_STS_IO_LOCK_FAILED);
    EXPECT_EQ(env.slept, 0u);

    holder.finish();
    EXPECT_EQ(s.lock(0), 0u);
    EXPECT_EQ(s.getLockCount(), 1u);
    EXPECT_EQ(s.close(), 0u);
}

TEST(LockingFileStream, SharedLocksCoexist) {
    TestTempDir dir;
    const std::string path = dir.write("f", "abc");
    LockHolder holder(path, "rb");
    ASSERT_TRUE(holder.locked());
    NoSleepEnv env;
    QNIOLockingFileStream reader;
    reader.setEnv(&env);
    reader.initialize(path.c_str(), "rb");
    EXPECT_EQ(reader.open(), 0u);
    EXPECT_EQ(env.waits, 0);
    QNIOLockingFileStream writer;
    writer.setEnv(&env);
    writer.initialize(path.c_str(), "r+b");
    EXPECT_EQ(writer.open(), QN_STS_IO_LOCK_FAILED);
}

TEST(LockingFileStream, CountsLocks) {
    TestTempDir dir;
    const std::string path = dir.write("f", "abc");
    QNIOLockingFileStream s;
    EXPECT_EQ(s.lock(1), QN_STS_IO_LOCK_FAILED);  // no file
    EXPECT_EQ(s.unlock(), 0u);
    s.initialize(path.c_str(), "r+b");
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.lock(0), 0u);
    EXPECT_EQ(s.getLockCount(), 2u);
    EXPECT_EQ(s.unlock(), 0u);
    {
        LockHolder other(path, "rb");
        EXPECT_FALSE(other.locked());  // still held after one unlock of two
    }
    EXPECT_EQ(s.unlock(), 0u);
    EXPECT_EQ(s.getLockCount(), 0u);
    {
        LockHolder other(path, "rb");
        EXPECT_TRUE(other.locked());
    }
    // Closing with the lock counted twice drops it; a reopen locks afresh.
    EXPECT_EQ(s.lock(0), 0u);
    EXPECT_EQ(s.lock(0), 0u);
    EXPECT_EQ(s.close(), 0u);
    EXPECT_EQ(s.getLockCount(), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.getLockCount(), 1u);
    std::unique_ptr<QNIOStreamInf> dup(s.duplicate());
    ASSERT_NE(dup, nullptr);
    EXPECT_NE(dynamic_cast<QNIOLockingFileStream*>(dup.get()), nullptr);
    EXPECT_FALSE(dup->isOpen());
}

}  // namespace lockingfilestreamtest
