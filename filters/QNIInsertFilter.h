#pragma once

#include "QNIImageStage.h"
#include "QNStatus.h"

namespace Quenlo {

// The end of a filter's push: when the set-up succeeded the caller's reference to `stage` is
// released (the filter holds its own) and the caller holds the filter instead; otherwise the
// filter is released and the caller's stage is left as it was. Returns the set-up's status.
inline QNStatus qniInsertFilter(QNIImageStage*& stage, QNIImageStage* filter, QNStatus status) {
    if (status != QN_STS_SUCCESS) {
        filter->release();
        return status;
    }
    stage->release();
    stage = filter;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
