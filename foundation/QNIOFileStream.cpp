#include "QNIOFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

namespace {

constexpr int64_t kRetrySeconds = 180;
constexpr uint32_t kFirstDelayMs = 500;

}  // namespace

QNIOFileStream::~QNIOFileStream() {
    close();
    free(mode_);
    free(id_);
}

QNStatus QNIOFileStream::initialize(const QNFileSpec& spec, const char* mode) {
    if (mode == nullptr || spec.utf8() == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    close();
    free(mode_);
    free(id_);
    mode_ = nullptr;
    id_ = nullptr;
    spec_ = spec;
    if (spec_.utf8() == nullptr) return QN_STS_OUT_OF_MEMORY;
    mode_ = strdup(mode);
    if (mode_ == nullptr) return QN_STS_OUT_OF_MEMORY;
    if (spec_.absolute()) {
        if (asprintf(&id_, "file://%s", spec_.utf8()) < 0) {
            id_ = nullptr;
            return QN_STS_OUT_OF_MEMORY;
        }
    } else {
        id_ = strdup(spec_.utf8());
        if (id_ == nullptr) return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOFileStream::initialize(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    return initialize(QNFileSpec(path, QNFileSpec::NATIVE), mode);
}

QNStatus QNIOFileStream::open() {
    if (file_ != nullptr) return QN_STS_IO_INVALID_STATE;
    if (spec_.empty() || mode_ == nullptr) return QN_STS_IO_STREAM_NOT_INITIALIZED;
    file_ = env_->openFile(spec_, mode_);
    // A stream that never opened its file fails at once; one that did rides out the outage.
    if (file_ == nullptr && openedOnce_) {
        const int64_t start = env_->nowSeconds();
        uint32_t delay = kFirstDelayMs;
        while (file_ == nullptr && env_->nowSeconds() - start < kRetrySeconds) {
            delay *= 2;
            env_->sleepMilliseconds(delay);
            file_ = env_->openFile(spec_, mode_);
        }
    }
    if (file_ == nullptr) return QN_STS_FAILURE;
    openedOnce_ = true;
    lastOperation_ = kPositioned;
    return QN_STS_SUCCESS;
}

QNStatus QNIOFileStream::close() {
    if (file_ == nullptr) return QN_STS_SUCCESS;
    const int result = fclose(file_);
    file_ = nullptr;
    return result != 0 ? QN_STS_FAILURE : QN_STS_SUCCESS;
}

bool QNIOFileStream::isEOF() { return file_ == nullptr || feof(file_) != 0; }

void QNIOFileStream::switchTo(LastOperation operation) {
    if (lastOperation_ != kPositioned && lastOperation_ != operation) fseeko(file_, 0, SEEK_CUR);
    lastOperation_ = operation;
}

bool QNIOFileStream::reopenAt(int64_t position) {
    if (file_ != nullptr) fclose(file_);
    file_ = env_->openFile(spec_, mode_);
    return file_ != nullptr && fseeko(file_, position, SEEK_SET) == 0;
}

uint32_t QNIOFileStream::read(void* buffer, uint32_t count) {
    if (file_ == nullptr) return 0;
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
        done += static_cast<uint32_t>(fread(bytes + done, 1, count - done, file_));
        if (done == count) return count;
        const bool transient = openedOnce_ && !feof(file_) && ferror(file_) != 0 && errno == EINVAL;
        if (!transient) return done;
        const int64_t position = ftello(file_);
        for (;;) {
            if (!retrying) {
                retrying = true;
                start = env_->nowSeconds();
            } else {
                if (env_->nowSeconds() - start >= kRetrySeconds) return done;
                delay *= 2;
                env_->sleepMilliseconds(delay);
            }
            if (reopenAt(position)) break;
        }
        lastOperation_ = kReading;
    }
}

uint32_t QNIOFileStream::write(const void* buffer, uint32_t count) {
    if (file_ == nullptr) return 0;
    switchTo(kWriting);
    return static_cast<uint32_t>(fwrite(buffer, 1, count, file_));
}

QNStatus QNIOFileStream::seek(int64_t offset, QNIOSeekDir direction) {
    int whence;
    if (!stdioWhence(direction, whence)) return QN_STS_IO_INVALID_ARGUMENTS;
    lastOperation_ = kPositioned;
    if (file_ == nullptr) return QN_STS_IO_INVALID_STATE;
    return fseeko(file_, offset, whence) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

int64_t QNIOFileStream::tell() {
    if (file_ == nullptr) return -1;
    return ftello(file_);
}

QNIOStreamInf* QNIOFileStream::duplicate() {
    QNIOFileStream* copy = new (std::nothrow) QNIOFileStream();
    if (copy == nullptr) return nullptr;
    copy->env_ = env_;
    if (copy->initialize(spec_, mode_) != QN_STS_SUCCESS) {
        delete copy;
        return nullptr;
    }
    return copy;
}

uint32_t QNIOFileStream::getLastError() const {
    if (file_ == nullptr) return QN_STS_IO_INVALID_STATE;
    if (ferror(file_) != 0) return static_cast<uint32_t>(errno);
    return 0;
}

const char* QNIOFileStream::getID() const { return id_ != nullptr ? id_ : spec_.utf8(); }

int QNIOFileStream::stdio_setvbuf(char* buffer, int mode, size_t size) {
    if (file_ == nullptr) return 0;
    return setvbuf(file_, buffer, mode, size);
}

int QNIOFileStream::stdio_ferror() const { return file_ == nullptr ? 1 : ferror(file_); }

void QNIOFileStream::stdio_clearerr() {
    if (file_ != nullptr) clearerr(file_);
}

}  // namespace Quenlo
