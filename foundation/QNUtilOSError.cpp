/*
 * Fetches errno and copies the system's text for an error number into the caller's buffer, cutting
 * it when it does not fit.
 */
#include "QNUtilOSError.h"

#include <cerrno>
#include <cstring>

namespace Quenlo {

int QNUtilOSError::getLastError() { return errno; }

char* QNUtilOSError::getErrMsg(int errorNumber, char* buffer, size_t& length) {
    char text[1024];
    const char* message = strerror_r(errorNumber, text, sizeof text);  // GNU form returns the text
    const size_t need = message ? std::strlen(message) + 1 : 0;
    if (buffer && length != 0) {
        // The terminator counts in need: a text of 10 characters needs 11, and with length 8 it is
        // cut to 7 plus the terminator.
        if (need > length) {
            std::memcpy(buffer, message, length - 1);
            buffer[length - 1] = '\0';
            return buffer;
        }
        if (need) {
            std::memcpy(buffer, message, need);
        } else {
            buffer[0] = '\0';
        }
    }
    length = need;
    return buffer;
}

char* QNUtilOSError::getLastErrMsg(char* buffer, size_t& length) {
    return getErrMsg(errno, buffer, length);
}

}  // namespace Quenlo
