/*
 * Implements a counted-reference byte range and a POSIX file store that keeps one descriptor
 * behind nested open and close calls. Binding to a path records just the path and its open flags,
 * and the first open() then obtains the descriptor; binding to a directory creates and opens a
 * uniquely named file at once. Reads and writes go through that descriptor at the caller's offsets
 * until the last matching close(). A failed system call becomes an exception built from errno and
 * the path.
 */
#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Mutex.h"

namespace Quenlo {

IO::Location::Location(IO* io, int64_t offset, int64_t length)
    : m_io(io), m_offset(offset), m_length(length) {
    if (m_io) m_io->retain();
}

// Delegates so that the copy takes a reference of its own, which its destructor gives back.
IO::Location::Location(const Location& other)
    : Location(other.m_io, other.m_offset, other.m_length) {}

IO::Location& IO::Location::operator=(const Location& other) {
    set(other.m_io, other.m_offset, other.m_length);
    return *this;
}

IO::Location::~Location() {
    if (m_io) m_io->release();
    m_io = nullptr;
}

void IO::Location::set(IO* io, int64_t offset, int64_t length) {
    if (io != m_io) {
        // The new store is retained before the old one is released, so a release that destroys the
        // old store cannot take the new one with it.
        if (io) io->retain();
        if (m_io) m_io->release();
        m_io = io;
    }
    m_offset = offset;
    m_length = length;
}

// The system failure of a call on a path: errno as code, its text and the path as message.
#define QN_PATH_ERROR(function, path) \
    ::Quenlo::OSError(__FILE__, function, __LINE__)(" path = %s", (path) ? (path) : "")

class FileIO::Imp : public FileIO {
public:
    ~Imp() override;

    void init(const char* path, const char* mode) override;
    void init(const char* directory) override;
    const char* getPath() const override { return m_path; }

    void open() override;
    void close() override;
    size_t pread(int64_t offset, void* buffer, size_t length) const override;
    size_t pwrite(int64_t offset, const void* data, size_t length) const override;
    int64_t size() const override;
    void truncate(int64_t length) override;
    void unlink() override { m_deleteOnDestroy = true; }

private:
    void impInit(const char* directory);
    void setPath(char* path);

    Mutex m_mutex;  // guards the open count and the descriptor
    int32_t m_openCount = 0;
    bool m_deleteOnDestroy = false;
    char* m_path = nullptr;
    int m_flags = O_RDONLY;
    // -1 while closed; open(), close(), size() and the destructor all test for it.
    int m_fd = -1;
};

namespace {

// Examples: "r" gives O_RDONLY, "r+" gives O_RDWR | O_CREAT, and "w" gives O_WRONLY | O_CREAT |
// O_TRUNC. An 'r' takes precedence over a 'w', so "rw" is read-only, and an empty mode is
// read-only too. Other letters, such as 'b', have no effect.
int flagsForMode(const char* mode) {
    const bool hasR = std::strchr(mode, 'r') != nullptr;
    const bool hasW = std::strchr(mode, 'w') != nullptr;
    const bool hasPlus = std::strchr(mode, '+') != nullptr;
    const bool readable = hasR || hasPlus;
    const bool writable = hasR ? hasPlus : (hasPlus || hasW);
    const bool truncate = hasW && !hasR;
    int flags = readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY;
    if (writable) flags |= O_CREAT;
    if (truncate) flags |= O_TRUNC;
    return flags;
}

}  // namespace

FileIO* FileIO::create() { return new Imp(); }

FileIO::Imp::~Imp() {
    // Closes the descriptor even when some open() was never matched by a close().
    if (m_fd != -1) ::close(m_fd);
    if (m_deleteOnDestroy && m_path) ::unlink(m_path);
    XDEALLOC(m_path);
}

// Takes ownership of `path`, a heap string that the next call or the destructor frees.
void FileIO::Imp::setPath(char* path) {
    XDEALLOC(m_path);
    m_path = path;
}

void FileIO::Imp::init(const char* path, const char* mode) {
    setPath(STRDUP(path));
    m_flags = flagsForMode(mode ? mode : "");
}

void FileIO::Imp::init(const char* directory) { impInit(directory); }

void FileIO::Imp::impInit(const char* directory) {
    if (!directory) directory = std::getenv("TMPDIR");
    if (!directory) directory = "/tmp";
    const std::string name = std::string(directory) + "/qniXXXXXX";
    // mkostemp overwrites the six X's in place, so it needs a writable copy, which then holds the
    // unique name.
    char* path = STRDUP(name.c_str());
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd == -1) {
        // The error is built before the path is freed, because it reads errno and freeing could
        // change that.
        Error error = QN_PATH_ERROR("impInit", directory);
        XDEALLOC(path);
        throw error;
    }
    setPath(path);
    std::lock_guard<Mutex> hold(m_mutex);
    m_fd = fd;
    // The descriptor from mkostemp counts as one open(), so the caller owes one close(). A later
    // open() finds the file by its stored name.
    m_openCount = 1;
    m_flags = O_RDWR;
    m_deleteOnDestroy = true;
}

void FileIO::Imp::open() {
    std::lock_guard<Mutex> hold(m_mutex);
    if (m_fd == -1) {
        const int fd = ::open(m_path ? m_path : "", m_flags | O_CLOEXEC, 0644);
        if (fd == -1) throw QN_PATH_ERROR("open", m_path);
        m_fd = fd;
        // A file opened again after its last close is not emptied a second time.
        m_flags &= ~O_TRUNC;
    }
    // Reached only once a descriptor exists, so an open() that throws leaves the count as it was.
    ++m_openCount;
}

void FileIO::Imp::close() {
    std::lock_guard<Mutex> hold(m_mutex);
    --m_openCount;
    // After two opens, the first close() just lowers the count from 2 to 1, and the second reaches
    // 0 and closes the descriptor.
    if (m_openCount == 0 && m_fd != -1) {
        if (::close(m_fd) != 0) throw QN_PATH_ERROR("close", m_path);
        m_fd = -1;
    }
}

namespace {

// The progress delegate's signal handlers are installed without SA_RESTART, so an interrupted
// call is retried here rather than surfacing as an I/O error. Short counts are the caller's.
template <class Call>
size_t retried(Call call, const char* function, const char* path) {
    ssize_t count;
    do {
        count = call();
    } while (count < 0 && errno == EINTR);
    // Tested before the cast, since -1 as a size_t would look like a huge byte count.
    if (count < 0) throw QN_PATH_ERROR(function, path);
    return size_t(count);
}

}  // namespace

size_t FileIO::Imp::pread(int64_t offset, void* buffer, size_t length) const {
    return retried([&] { return ::pread(m_fd, buffer, length, offset); }, "pread", m_path);
}

size_t FileIO::Imp::pwrite(int64_t offset, const void* data, size_t length) const {
    return retried([&] { return ::pwrite(m_fd, data, length, offset); }, "pwrite", m_path);
}

int64_t FileIO::Imp::size() const {
    struct stat status;
    // Works on a closed store as well, by asking for the path instead of the descriptor.
    const int result = m_fd != -1 ? ::fstat(m_fd, &status) : ::stat(m_path ? m_path : "", &status);
    if (result != 0) throw QN_PATH_ERROR("size", m_path);
    return int64_t(status.st_size);
}

void FileIO::Imp::truncate(int64_t length) {
    if (::ftruncate(m_fd, length) != 0) throw QN_PATH_ERROR("truncate", m_path);
}

bool FileIO::fileExists(const char* path) {
    struct stat status;
    return path && ::stat(path, &status) == 0;
}

void FileIO::deleteFile(const char* path) {
    if (::unlink(path ? path : "") != 0) throw QN_PATH_ERROR("deleteFile", path);
}

}  // namespace Quenlo
