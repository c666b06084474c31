#include "QNIGDALErrorHandler.h"

#include <cpl_error.h>

namespace Quenlo {

namespace {

void CPL_STDCALL ignoreMessage(CPLErr, CPLErrorNum, const char*) {}

}  // namespace

QNIGDALErrorHandler::QNIGDALErrorHandler() { CPLPushErrorHandler(ignoreMessage); }

QNIGDALErrorHandler::~QNIGDALErrorHandler() { CPLPopErrorHandler(); }

}  // namespace Quenlo
