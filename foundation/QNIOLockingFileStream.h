#pragma once

#include <cstdint>

#include "QNIOFileStream.h"

namespace Quenlo {

// A file stream that holds a whole-file advisory lock while open: shared for a read-only mode,
// exclusive otherwise. Locks coordinate processes; within one process they only count.
class QNIOLockingFileStream : public QNIOFileStream {
public:
    QNIOLockingFileStream() = default;
    ~QNIOLockingFileStream() override;

    // Opens, then waits up to 10 s for the lock; QN_STS_IO_LOCK_FAILED without it (the file stays
    // open).
    QNStatus open() override;
    // Unlocks first; when that fails its status is returned and the file stays open.
    QNStatus close() override;
    QNIOStreamInf* duplicate() override;

    // Takes the lock, or counts once more when held; waits in random steps of 1 to 10 ms for
    // up to `seconds`. QN_STS_IO_LOCK_FAILED when no file is open or the lock cannot be had.
    virtual QNStatus lock(uint32_t seconds);
    // Counts down and releases the lock at 0; QN_STS_IO_UNLOCK_FAILED when the release fails.
    virtual QNStatus unlock();

    uint32_t getLockCount() const { return lockCount_; }

private:
    bool requestLock(short type);

    uint32_t lockCount_ = 0;
};

}  // namespace Quenlo
