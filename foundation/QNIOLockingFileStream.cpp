/*
 * Adds a whole-file fcntl lock to a file stream, taken after the file opens and released before it
 * closes. A count lets lock calls nest: the first asks the system, later ones only count, and the
 * last unlock releases.
 */
#include "QNIOLockingFileStream.h"

#include <fcntl.h>

#include <cstring>
#include <new>

#include "QNIOStatus.h"
#include "QNUtilRandomNum.h"

namespace Quenlo {

namespace {

constexpr uint32_t kOpenLockSeconds = 10;

}  // namespace

QNIOLockingFileStream::~QNIOLockingFileStream() { close(); }

QNStatus QNIOLockingFileStream::open() {
    const QNStatus status = QNIOFileStream::open();
    if (status != QN_STS_SUCCESS) return status;
    return lock(kOpenLockSeconds) == QN_STS_SUCCESS ? QN_STS_SUCCESS : QN_STS_IO_LOCK_FAILED;
}

QNStatus QNIOLockingFileStream::close() {
    const QNStatus status = unlock();
    if (status != QN_STS_SUCCESS) return status;
    const QNStatus closed = QNIOFileStream::close();
    // Closing the descriptor drops the lock however often it was counted.
    lockCount_ = 0;
    return closed;
}

QNIOStreamInf* QNIOLockingFileStream::duplicate() {
    QNIOLockingFileStream* copy = new (std::nothrow) QNIOLockingFileStream();
    if (copy == nullptr) return nullptr;
    // The copy shares the environment and configuration but is not opened, so it holds no lock
    // until its own open().
    copy->setEnv(getEnv());
    if (copy->initialize(getFileSpec(), getMode()) != QN_STS_SUCCESS) {
        delete copy;
        return nullptr;
    }
    return copy;
}

bool QNIOLockingFileStream::requestLock(short type) {
    struct flock request;
    std::memset(&request, 0, sizeof(request));
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // to the end, however the file grows
    // F_SETLK returns at once instead of waiting, which leaves the timing to the loop in lock().
    return fcntl(fileno(getFile()), F_SETLK, &request) == 0;
}

QNStatus QNIOLockingFileStream::lock(uint32_t seconds) {
    if (getFile() == nullptr) return QN_STS_IO_LOCK_FAILED;
    if (lockCount_ > 0) {
        ++lockCount_;
        return QN_STS_SUCCESS;
    }
    const char* mode = getMode();
    // Mode "rb" gives a shared lock, while "r+b", "wb" and "ab" give an exclusive one.
    const bool shared = strchr(mode, 'r') != nullptr && strchr(mode, 'w') == nullptr &&
                        strchr(mode, '+') == nullptr;
    const short type = shared ? F_RDLCK : F_WRLCK;
    int64_t budget = static_cast<int64_t>(seconds) * 1000;
    QNUtilRandomNum random(10);
    while (!requestLock(type)) {
        // Tested after the attempt, so even 0 seconds try the lock once.
        if (budget <= 0) return QN_STS_IO_LOCK_FAILED;
        const uint32_t wait = static_cast<uint32_t>(random.getNext()) + 1;
        getEnv()->sleepMilliseconds(wait);
        // Charges the full wait even when an interrupted sleep returns early, so an interrupt soon
        // uses up the budget.
        budget -= wait;
    }
    lockCount_ = 1;
    return QN_STS_SUCCESS;
}

QNStatus QNIOLockingFileStream::unlock() {
    if (getFile() == nullptr || lockCount_ == 0) return QN_STS_SUCCESS;
    if (--lockCount_ > 0) return QN_STS_SUCCESS;
    if (!requestLock(F_UNLCK)) {
        // The lock still counts as held, so unlock() can be tried again and close() leaves the
        // file open.
        lockCount_ = 1;
        return QN_STS_IO_UNLOCK_FAILED;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
