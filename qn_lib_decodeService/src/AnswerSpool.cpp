/*
 * Holds one answer as a growing byte range with a single position shared by reading, writing and
 * seeking. Bytes sit in m_block until a write would end past kMemoryBytes; then toFile() moves
 * them to a file, and m_block becomes a window of unwritten bytes beginning at m_blockStart.
 * Reads, close() and writes that don't fit the window go through flushBlock() first, so the file
 * is current before it is used. The first failure sticks: later writes return 0 and close()
 * reports failure.
 */
#include "AnswerSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

namespace {

// Writes the whole range at `offset`, riding out interrupted and partial writes.
bool writeAt(int fd, const uint8_t* bytes, size_t count, uint64_t offset, int& error) {
    while (count > 0) {
        const ssize_t done = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // A return of 0 counts as EIO, since retrying without progress could loop forever.
        if (done <= 0) {
            error = done < 0 ? errno : EIO;
            return false;
        }
        bytes += done;
        count -= size_t(done);
        offset += uint64_t(done);
    }
    return true;
}

// A file of `folder` that no other process can open: without a name where the file system
// allows it, else named and unlinked at once; 0600 either way.
int nameless(const std::string& folder, int& error) {
#if defined(O_TMPFILE)
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
    // A file system without unnamed files says so by one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return -1;
    }
#endif
    std::string path = folder + "/morwick-answer-XXXXXX";
    // mkostemp replaces the X's in place, so `path` then holds the real name to unlink.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    ::unlink(path.c_str());
    return fd;
}

}  // namespace

AnswerSpool::AnswerSpool(std::string folder) : m_folder(std::move(folder)) {}

AnswerSpool::~AnswerSpool() {
    if (m_fd >= 0) ::close(m_fd);
}

QNStatus AnswerSpool::open() {
    m_open = true;
    return QN_STS_SUCCESS;
}

// The descriptor stays open for releaseFile(); an earlier failure is reported even when this flush
// succeeds.
QNStatus AnswerSpool::close() {
    const bool written = flushBlock();
    m_open = false;
    return written && m_failure.empty() ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

// Leaves -1 behind so that the destructor doesn't close a descriptor the caller now owns.
int AnswerSpool::releaseFile() { return std::exchange(m_fd, -1); }

bool AnswerSpool::fail(const char* step, int error) {
    // Keeps the first cause; the constant false lets callers return the failure directly.
    if (m_failure.empty()) {
        m_error = error;
        m_failure = std::string("could not ") + step + " the answer in the spool folder '" +
                    m_folder + "' (spoolfolder): " + std::strerror(error);
    }
    return false;
}

bool AnswerSpool::toFile() {
    int error = 0;
    m_fd = nameless(m_folder, error);
    if (m_fd < 0) return fail("spool", error);
    if (!writeAt(m_fd, m_block.data(), m_block.size(), 0, error)) return fail("write", error);
    m_block.clear();
    m_block.shrink_to_fit();
    // The window never exceeds kBlockBytes, so one reservation avoids regrowth.
    m_block.reserve(kBlockBytes);
    m_blockStart = m_size;
    return true;
}

bool AnswerSpool::flushBlock() {
    if (m_fd < 0 || m_block.empty()) return true;
    int error = 0;
    if (!writeAt(m_fd, m_block.data(), m_block.size(), m_blockStart, error))
        return fail("write", error);
    m_blockStart += m_block.size();
    m_block.clear();
    return true;
}

uint32_t AnswerSpool::write(const void* buffer, uint32_t count) {
    if (!m_open || !m_failure.empty()) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint64_t end = m_position + count;
    if (m_fd < 0 && end > kMemoryBytes && !toFile()) return 0;
    if (m_fd < 0) {
        // After a seek past the end, resize fills the gap with zeros.
        if (m_block.size() < end) m_block.resize(size_t(end));
        std::memcpy(m_block.data() + m_position, bytes, count);
    } else {
        // The window must stay gapless and within 1 MiB. With 1,000,000 bytes from 300,000, a
        // write of 100,000 at 1,300,000 would span 1,100,000, so the window is flushed and
        // restarts at 1,300,000.
        const bool inBlock = m_position >= m_blockStart &&
                             m_position <= m_blockStart + m_block.size() &&
                             end - m_blockStart <= kBlockBytes;
        if (!inBlock) {
            if (!flushBlock()) return 0;
            m_blockStart = m_position;
        }
        if (inBlock || count < kBlockBytes) {
            const size_t at = size_t(m_position - m_blockStart);
            if (m_block.size() < at + count) m_block.resize(at + count);
            std::memcpy(m_block.data() + at, bytes, count);
        } else {
            int error = 0;
            if (!writeAt(m_fd, bytes, count, m_position, error)) {
                fail("write", error);
                return 0;
            }
            // A large write bypasses the window, which is empty here and restarts after it.
            m_blockStart = end;
        }
    }
    m_position = end;
    m_size = std::max(m_size, end);
    return count;
}

uint32_t AnswerSpool::read(void* buffer, uint32_t count) {
    if (!m_open) return 0;
    const uint64_t left = m_position < m_size ? m_size - m_position : 0;
    const uint32_t want = uint32_t(std::min<uint64_t>(count, left));
    uint32_t got = 0;
    if (want > 0 && m_fd < 0) {
        std::memcpy(buffer, m_block.data() + m_position, want);
        // Gathered bytes must reach the file before pread can see them.
        got = want;
    } else if (want > 0 && flushBlock()) {
        while (got < want) {
            const ssize_t done = ::pread(m_fd, static_cast<uint8_t*>(buffer) + got, want - got,
                                         static_cast<off_t>(m_position + got));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                fail("read", done < 0 ? errno : EIO);
                break;
            }
            got += uint32_t(done);
        }
    }
    m_position += got;
    // With 10 bytes left, asking for 10 leaves this false; asking for 16 sets it.
    m_eof = got < count;
    return got;
}

QNStatus AnswerSpool::seek(int64_t offset, QNIOSeekDir direction) {
    int64_t base = 0;
    if (!seekBase<int64_t>(direction, int64_t(m_position), int64_t(m_size), base))
        return QN_STS_FAILURE;
    // Tests the range before adding: base 100 with offset -101 is refused, leaving the position
    // unchanged. Positions past the end are accepted.
    if (offset < 0 ? base < -offset : base > INT64_MAX - offset) return QN_STS_FAILURE;
    m_position = uint64_t(base + offset);
    m_eof = false;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
