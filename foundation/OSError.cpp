#include "OSError.h"

#include <cerrno>
#include <cstring>

namespace Quenlo {

namespace {

// Read before anything else can change errno.
int32_t takeErrno() { return errno; }

}  // namespace

OSError::OSError(const char* path, const char* function, int32_t line)
    : Error(path, function, line, takeErrno()) {
    char text[kMessageSize];
    const char* msg = strerror_r(error_, text, sizeof text);  // GNU form returns the text
    std::strncpy(message_, msg, kMessageSize - 1);
    message_[kMessageSize - 1] = '\0';
}

}  // namespace Quenlo
