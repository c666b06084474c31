#pragma once

namespace Quenlo {

// Silences GDAL for the lifetime of a scope: pushes a handler that drops every message onto the
// calling thread's GDAL error-handler stack and pops it again. Scopes nest.
class QNIGDALErrorHandler {
public:
    QNIGDALErrorHandler();
    ~QNIGDALErrorHandler();
    QNIGDALErrorHandler(const QNIGDALErrorHandler&) = delete;
    QNIGDALErrorHandler& operator=(const QNIGDALErrorHandler&) = delete;
};

}  // namespace Quenlo
