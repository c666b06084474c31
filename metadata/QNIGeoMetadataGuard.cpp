#include "QNIGeoMetadataGuard.h"

#include "QNIGeoMetadataUtils.h"
#include "QNUtilMutex.h"

namespace Quenlo {

// A recursive pthread mutex of the process cannot fail to lock short of corruption, so the
// status is not kept.
QNIGeoMetadataGuard::Lock::Lock() { QNIGeoMetadataUtils::mutex().lock(); }

QNIGeoMetadataGuard::Lock::~Lock() { QNIGeoMetadataUtils::mutex().unlock(); }

}  // namespace Quenlo
