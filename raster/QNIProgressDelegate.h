#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Told how far a read or write has come (0 at the start, 1 at the end); a non-zero status ends
// the operation with that status. Never owned by the stages that hold it.
class QNIProgressDelegate {
public:
    virtual ~QNIProgressDelegate() = default;
    virtual QNStatus setProgressStatus(float fraction) = 0;
};

}  // namespace Quenlo
