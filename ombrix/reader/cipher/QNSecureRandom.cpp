/*
 * Draws kernel random bytes 64 at a time and copies over those that are not 255 until the caller's
 * buffer is full, wiping the pool on both outcomes and the caller's buffer on failure, so no
 * partly filled key is left behind.
 */
#include "QNSecureRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "QNSecureWipe.h"
#include "QNSecurityStatus.h"

namespace Quenlo {

namespace {

// One batch of raw bytes, retried when a signal interrupts the call.
bool drawBytes(uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(bytes + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the next call continues behind those
        // already received.
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

QNStatus QNSecureRandom::fillKeyBytes(uint8_t* bytes, size_t length) {
    uint8_t pool[64];
    size_t filled = 0;
    QNStatus status = QN_STS_SUCCESS;
    while (filled < length) {
        if (!drawBytes(pool, sizeof pool)) {
            status = QN_STS_SEC_INTERNAL;
            break;
        }
        for (size_t i = 0; i < sizeof pool && filled < length; ++i) {
            if (pool[i] != 255) bytes[filled++] = pool[i];
        }
    }
    QNSecureWipe::wipe(pool, sizeof pool);
    if (status != QN_STS_SUCCESS) QNSecureWipe::wipe(bytes, length);
    return status;
}

}  // namespace Quenlo
