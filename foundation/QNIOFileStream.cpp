#include "QNIOFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr int64_t kRetrySeconds = 180;
constexpr uint32_t kFirstDelayMs = 500;
constexpr uint32_t kAheadMin = 512;
constexpr uint32_t kAheadMax = 64 * 1024;

}  // namespace

QNIOFileStream::~QNIOFileStream() {
    close();
    free(m_mode);
    free(m_id);
}

QNStatus QNIOFileStream::initialize(const QNFileSpec& spec, const char* mode) {
    if (mode == nullptr || spec.utf8() == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    close();
    free(m_mode);
    free(m_id);
    m_mode = nullptr;
    m_id = nullptr;
    m_spec = spec;
    m_identityKnown = false;
    if (m_spec.utf8() == nullptr) return QN_STS_OUT_OF_MEMORY;
    m_mode = strdup(mode);
    if (m_mode == nullptr) return QN_STS_OUT_OF_MEMORY;
    if (m_spec.absolute()) {
        if (asprintf(&m_id, "file://%s", m_spec.utf8()) < 0) {
            m_id = nullptr;
            return QN_STS_OUT_OF_MEMORY;
        }
    } else {
        m_id = strdup(m_spec.utf8());
        if (m_id == nullptr) return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOFileStream::initialize(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    return initialize(QNFileSpec(path, QNFileSpec::NATIVE), mode);
}

bool QNIOFileStream::sameFile(FILE* file) {
    // Only a stream that never writes keeps to one file; one that cannot be examined (a file of
    // a test's opener) is taken as it is.
    if (std::strpbrk(m_mode, "wa+") != nullptr) return true;
    QNFileIdentity seen;
    if (!QNFileUtils::getIdentity(fileno(file), seen)) return true;
    if (!m_identityKnown) {
        m_identityKnown = true;
        m_identity = seen;
        return true;
    }
    // A file moved away and back is still the one opened.
    return seen.sameBytes(m_identity);
}

FILE* QNIOFileStream::openChecked(bool& changed) {
    FILE* file = m_env->openFile(m_spec, m_mode);
    if (file == nullptr || sameFile(file)) return file;
    fclose(file);
    changed = true;
    return nullptr;
}

QNStatus QNIOFileStream::open() {
    if (m_file != nullptr) return QN_STS_IO_INVALID_STATE;
    if (m_spec.empty() || m_mode == nullptr) return QN_STS_IO_STREAM_NOT_INITIALIZED;
    errno = 0;
    bool changed = false;
    m_file = openChecked(changed);
    // A stream that never opened its file fails at once; one that did rides out the outage,
    // unless another file stands at the path or the thread's work was interrupted.
    if (m_file == nullptr && m_openedOnce && !changed) {
        const int64_t start = m_env->nowSeconds();
        uint32_t delay = kFirstDelayMs;
        while (m_file == nullptr && !changed && m_env->nowSeconds() - start < kRetrySeconds &&
               !interruptedRetry()) {
            delay *= 2;
            m_env->sleepMilliseconds(delay);
            if (interruptedRetry()) break;
            errno = 0;
            m_file = openChecked(changed);
        }
    }
    if (m_file == nullptr) {
        // The path and the system's reason, for the caller's status text.
        const int error = errno;
        std::string context = m_spec.utf8();
        context += ": ";
        if (changed)
            context += "the file changed since it was first opened";
        else if (error != 0)
            context += strerror(error);
        else
            context += "cannot be opened";
        return QNUtilStatusData::reportContext(QN_STS_FAILURE, context.c_str());
    }
    m_openedOnce = true;
    m_lastOperation = kPositioned;
    return QN_STS_SUCCESS;
}

QNStatus QNIOFileStream::close() {
    m_window.clear();
    m_aheadSize = 0;
    if (m_file == nullptr) return QN_STS_SUCCESS;
    errno = 0;
    const int result = fclose(m_file);
    m_file = nullptr;
    // The data that stdio held until now may be what the disk refused.
    if (result != 0 && m_systemError == 0) m_systemError = errno != 0 ? errno : EIO;
    return result != 0 ? QN_STS_FAILURE : QN_STS_SUCCESS;
}

bool QNIOFileStream::isEOF() {
    if (m_window.available() > 0) return false;
    giveBack();
    return m_file == nullptr || feof(m_file) != 0;
}

void QNIOFileStream::giveBack() {
    if (!m_window.active()) return;
    const int64_t left = static_cast<int64_t>(m_window.available());
    m_window.clear();
    // Seeking also clears the end-of-file flag that reading ahead may have set.
    fseeko(m_file, -left, SEEK_CUR);
    m_lastOperation = kPositioned;
}

bool QNIOFileStream::fillReadWindow() {
    if (m_file == nullptr) return false;
    giveBack();
    // Bytes read ahead from a pipe could not be given back.
    if (ftello(m_file) < 0) return false;
    if (!m_ahead) {
        m_ahead.reset(new (std::nothrow) uint8_t[kAheadMax]);
        if (!m_ahead) return false;
    }
    const uint32_t size = m_aheadSize == 0 ? kAheadMin : std::min(2 * m_aheadSize, kAheadMax);
    const uint32_t n = read(m_ahead.get(), size);
    m_aheadSize = size;
    if (n == 0) return false;
    const int64_t end = ftello(m_file);
    // An error met while reading ahead is left for the reader to meet where it happened.
    if (end < 0 || ferror(m_file) != 0) {
        fseeko(m_file, -static_cast<int64_t>(n), SEEK_CUR);
        return false;
    }
    m_aheadEnd = end;
    m_window.m_cursor = m_ahead.get();
    m_window.m_limit = m_ahead.get() + n;
    return true;
}

void QNIOFileStream::switchTo(LastOperation operation) {
    if (m_lastOperation != kPositioned && m_lastOperation != operation) fseeko(m_file, 0, SEEK_CUR);
    m_lastOperation = operation;
}

bool QNIOFileStream::reopenAt(int64_t position, bool& changed) {
    if (m_file != nullptr) fclose(m_file);
    m_file = openChecked(changed);
    return m_file != nullptr && fseeko(m_file, position, SEEK_SET) == 0;
}

uint32_t QNIOFileStream::read(void* buffer, uint32_t count) {
    if (m_file == nullptr) return 0;
    giveBack();
    switchTo(kReading);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // The deadline runs from the first EINVAL of this call and every reopen after the first
    // waits, so a file that keeps failing this way cannot spin or hold the caller for longer
    // than one retry period.
    int64_t start = 0;
    bool retrying = false;
    uint32_t delay = kFirstDelayMs;
    for (;;) {
        done += static_cast<uint32_t>(fread(bytes + done, 1, count - done, m_file));
        if (done == count) return count;
        const bool transient =
            m_openedOnce && !feof(m_file) && ferror(m_file) != 0 && errno == EINVAL;
        if (!transient) return done;
        const int64_t position = ftello(m_file);
        for (;;) {
            if (!retrying) {
                retrying = true;
                start = m_env->nowSeconds();
            } else {
                if (m_env->nowSeconds() - start >= kRetrySeconds || interruptedRetry()) return done;
                delay *= 2;
                m_env->sleepMilliseconds(delay);
                if (interruptedRetry()) return done;
            }
            bool changed = false;
            if (reopenAt(position, changed)) break;
            if (changed) return done;
        }
        m_lastOperation = kReading;
    }
}

uint32_t QNIOFileStream::write(const void* buffer, uint32_t count) {
    if (m_file == nullptr) return 0;
    giveBack();
    m_aheadSize = 0;
    switchTo(kWriting);
    errno = 0;
    const size_t written = fwrite(buffer, 1, count, m_file);
    if (written != count && m_systemError == 0) m_systemError = errno != 0 ? errno : EIO;
    return static_cast<uint32_t>(written);
}

QNStatus QNIOFileStream::seek(int64_t offset, QNIOSeekDir direction) {
    int whence;
    if (!stdioWhence(direction, whence)) return QN_STS_IO_INVALID_ARGUMENTS;
    if (m_file != nullptr) giveBack();
    m_lastOperation = kPositioned;
    m_aheadSize = 0;
    if (m_file == nullptr) return QN_STS_IO_INVALID_STATE;
    // A seek writes out what stdio holds, so it may be where a full disk shows.
    errno = 0;
    if (fseeko(m_file, offset, whence) == 0) return QN_STS_SUCCESS;
    if (ferror(m_file) != 0 && m_systemError == 0) m_systemError = errno != 0 ? errno : EIO;
    return QN_STS_FAILURE;
}

int64_t QNIOFileStream::tell() {
    if (m_file == nullptr) return -1;
    if (m_window.active()) return m_aheadEnd - static_cast<int64_t>(m_window.available());
    return ftello(m_file);
}

QNIOStreamInf* QNIOFileStream::duplicate() {
    QNIOFileStream* copy = new (std::nothrow) QNIOFileStream();
    if (copy == nullptr) return nullptr;
    copy->m_env = m_env;
    if (copy->initialize(m_spec, m_mode) != QN_STS_SUCCESS) {
        delete copy;
        return nullptr;
    }
    // The copy reads the file this stream opened, as a reopen of this stream would: another
    // file at the path is refused, and an outage of this one is ridden out.
    copy->m_identityKnown = m_identityKnown;
    copy->m_identity = m_identity;
    copy->m_openedOnce = m_openedOnce;
    return copy;
}

uint32_t QNIOFileStream::getLastError() const {
    if (m_file == nullptr) return QN_STS_IO_INVALID_STATE;
    if (ferror(m_file) != 0) return static_cast<uint32_t>(errno);
    return 0;
}

const char* QNIOFileStream::getID() const { return m_id != nullptr ? m_id : m_spec.utf8(); }

int QNIOFileStream::stdio_setvbuf(char* buffer, int mode, size_t size) {
    if (m_file == nullptr) return 0;
    giveBack();
    return setvbuf(m_file, buffer, mode, size);
}

int QNIOFileStream::stdio_ferror() const { return m_file == nullptr ? 1 : ferror(m_file); }

void QNIOFileStream::stdio_clearerr() {
    if (m_file != nullptr) clearerr(m_file);
}

}  // namespace Quenlo
