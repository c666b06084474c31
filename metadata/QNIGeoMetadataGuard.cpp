/*
 * Ties every guard's lock to the one shared module mutex.
 */
#include "QNIGeoMetadataGuard.h"

#include "QNIGeoMetadataUtils.h"

namespace Quenlo {

QNIGeoMetadataGuard::QNIGeoMetadataGuard() : m_lock(&QNIGeoMetadataUtils::mutex()) {}

}  // namespace Quenlo
