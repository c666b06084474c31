#pragma once

#include "QNCNumericLocaleMonitor.h"
#include "QNIGDALErrorHandler.h"
#include "QNUtilMutexMonitor.h"

namespace Quenlo {

// The discipline every GDAL, OGR and libgeotiff call of the georeferencing code runs under:
// holds the module mutex (QNIGeoMetadataUtils::mutex()), sets the numeric locale to "C" and
// silences GDAL, and undoes the three in reverse order when the scope ends. The mutex is
// recursive, so guards nest on one thread.
class QNIGeoMetadataGuard {
public:
    QNIGeoMetadataGuard();
    QNIGeoMetadataGuard(const QNIGeoMetadataGuard&) = delete;
    QNIGeoMetadataGuard& operator=(const QNIGeoMetadataGuard&) = delete;

private:
    // Declared first: the lock is taken before, and released after, the other two.
    QNUtilMutexMonitor m_lock;
    QNCNumericLocaleMonitor m_locale;
    QNIGDALErrorHandler m_errors;
};

}  // namespace Quenlo
