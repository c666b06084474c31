#pragma once

#include "QNStatus.h"

namespace Quenlo {

// Silences GDAL for the lifetime of a scope: pushes a handler that keeps GDAL's messages from
// the console onto the calling thread's GDAL error-handler stack and pops it again. Scopes nest.
// The text of the last failure GDAL reported on the thread since the scope began is kept, so
// the status that follows can carry it.
class QNIGDALErrorHandler {
public:
    QNIGDALErrorHandler();
    ~QNIGDALErrorHandler();
    // The status, with GDAL's last failure text pushed as its context when there is one.
    static QNStatus withGDALContext(QNStatus status);
    QNIGDALErrorHandler(const QNIGDALErrorHandler&) = delete;
    QNIGDALErrorHandler& operator=(const QNIGDALErrorHandler&) = delete;
};

}  // namespace Quenlo
