/*
 * Collects GDAL's failure text per thread in one string that the constructor empties and
 * withGDALContext reads, so opening a nested scope drops what was kept.
 */
#include "QNIGDALErrorHandler.h"

#include <cpl_error.h>

#include <new>
#include <string>

#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Per thread, as GDAL's handler stack is.
thread_local std::string t_lastFailure;

void CPL_STDCALL keepFailure(CPLErr level, CPLErrorNum, const char* message) {
    if (level < CE_Failure || message == nullptr) return;
    try {
        t_lastFailure = message;
    } catch (const std::bad_alloc&) {
        // No exception may unwind into GDAL, which calls this; clearing keeps an older failure
        // from being reported instead.
        t_lastFailure.clear();
    }
}

}  // namespace

QNIGDALErrorHandler::QNIGDALErrorHandler() {
    t_lastFailure.clear();
    CPLPushErrorHandler(keepFailure);
}

QNIGDALErrorHandler::~QNIGDALErrorHandler() { CPLPopErrorHandler(); }

QNStatus QNIGDALErrorHandler::withGDALContext(QNStatus status) {
    if (status != QN_STS_SUCCESS && !t_lastFailure.empty())
        QNUtilStatusData::reportContext(status, t_lastFailure.c_str());
    return status;
}

}  // namespace Quenlo
