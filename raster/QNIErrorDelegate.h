#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Callback for failure reports; declared beside the other delegates, nothing calls it yet.
class QNIErrorDelegate {
public:
    virtual ~QNIErrorDelegate() = default;
    virtual void reportError(QNStatus status, const char* text) = 0;
};

}  // namespace Quenlo
