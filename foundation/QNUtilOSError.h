#pragma once

#include <cstddef>

namespace Quenlo {

// The last operating-system error number and its text. Never instantiated.
class QNUtilOSError {
public:
    QNUtilOSError() = delete;

    // The calling thread's current errno.
    static int getLastError();

    // The system's text for an error number. With a buffer and a length that is not 0: a text
    // longer than length - 1 is cut to length - 1 bytes and terminated, and length is left
    // unchanged; otherwise the whole text is copied. In every other case length is set to the
    // text's length plus one (0 when the system has no text). Returns the buffer.
    static char* getErrMsg(int errorNumber, char* buffer, size_t& length);
    static char* getLastErrMsg(char* buffer, size_t& length);
};

}  // namespace Quenlo
