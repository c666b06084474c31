#pragma once

#include "QNSecurityStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

class KeyProvider;

// Thrown by the content cipher and the key providers; callers that catch QNUtilException read
// its status like any other.
class SecurityException : public QNUtilException {
public:
    explicit SecurityException(QNStatus status) : QNUtilException(status) {}
    // A provider's report that its key does not match the lock: 4012.
    explicit SecurityException(const KeyProvider&) : QNUtilException(QN_STS_SEC_UNLOCK_WRONG_KEY) {}
};

}  // namespace Quenlo
